#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace CatalogueServer {

using HeaderFields = std::vector<std::pair<std::string_view, std::string_view>>;

// One request as the routes see it: the method and the request target exactly as the client
// sent it (path and query, still percent-encoded), the peer's address as text (the socket's,
// never a header's) and whether it came over TLS.
struct HttpRequest
{
    std::string_view method;
    std::string_view target;
    std::string_view peer = {};
    bool secure = false;
    HeaderFields headers{};  // as received
    std::string_view body{}; // kept for form posts only

    // The first field of that name, compared ASCII case-insensitively; empty when there is none.
    std::string_view header(std::string_view name) const
    {
        for (const auto &[fieldName, value] : headers) {
            if (fieldName.size() == name.size() &&
                std::equal(fieldName.begin(), fieldName.end(), name.begin(), [](char a, char b) {
                    const auto lower = [](char c) {
                        return c >= 'A' && c <= 'Z' ? char(c + 32) : c;
                    };
                    return lower(a) == lower(b);
                }))
                return value;
        }
        return {};
    }
};

// Whether a numeric address is a loopback one: 127.0.0.0/8, ::1, or 127.0.0.0/8 mapped into
// IPv6. Anything that does not parse is not.
bool isLoopbackAddress(std::string_view address);

// What the routes answer; the server adds framing headers (length, date, connection).
struct HttpAnswer
{
    int status = 200;
    std::string contentType;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

} // namespace CatalogueServer
