#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace CatalogueServer {

// One request as the routes see it: the method and the request target exactly as the client
// sent it (path and query, still percent-encoded).
struct HttpRequest
{
    std::string_view method;
    std::string_view target;
};

// What the routes answer; the server adds framing headers (length, date, connection).
struct HttpAnswer
{
    int status = 200;
    std::string contentType;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

} // namespace CatalogueServer
