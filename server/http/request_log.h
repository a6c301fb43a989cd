#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace CatalogueServer {

// What is known of one answered request when it ends.
struct RequestLogEntry
{
    std::string_view client;
    std::string_view method;
    std::string_view target;
    std::string_view version;
    std::optional<int> status;              // absent when no answer was wholly sent
    std::optional<std::uint64_t> bodyBytes; // absent when no body was sent
    std::chrono::system_clock::time_point time;
    std::string_view userAgent;          // empty when the client sent none
    std::chrono::nanoseconds duration{}; // from the request line in to the answer's end
};

// One line per request in the Combined Log Format followed by the duration, so standard log
// tools read it. Of the headers only the user agent is written, never the others, which is
// where credentials and cookies travel; the referrer is always "-" for the same reason.
class RequestLog
{
public:
    explicit RequestLog(std::FILE *out)
        : m_out(out)
    {}

    void write(const RequestLogEntry &entry) const;

    // host - - [day/Mon/year:HH:MM:SS +0000] "request line" status bytes "-" "user agent"
    // seconds, with a newline; the status is - for a request whose answer was not wholly sent,
    // and seconds have six decimals.
    // Quotes, backslashes and bytes outside printable ASCII in the request line and the user
    // agent are escaped, so neither can end its field or the line.
    static std::string logLine(const RequestLogEntry &entry);

private:
    std::FILE *m_out;
};

} // namespace CatalogueServer
