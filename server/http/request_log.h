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
};

// One line per request in the Common Log Format, so standard log tools read it. Only the
// request line is written, never headers, which is where credentials and cookies travel.
class RequestLog
{
public:
    explicit RequestLog(std::FILE *out)
        : m_out(out)
    {}

    void write(const RequestLogEntry &entry) const;

    // host - - [day/Mon/year:HH:MM:SS +0000] "request line" status bytes, with a newline; the
    // status is - for a request whose answer was not wholly sent.
    // Quotes, backslashes and bytes outside printable ASCII in the request line are escaped.
    static std::string commonLogLine(const RequestLogEntry &entry);

private:
    std::FILE *m_out;
};

} // namespace CatalogueServer
