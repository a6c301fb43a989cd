#pragma once

#include "http/http_exchange.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace CatalogueServer {

// What the server refuses before a request reaches the routes, and why. Plain functions, so
// they are tested and fuzzed without sockets.
struct HeadRefusal
{
    int status = 0; // 0: the request may go on
    std::string_view reason;

    bool refused() const { return status != 0; }
};

struct RequestHeadLimits
{
    static constexpr std::size_t MaxTarget = 8 * 1024;
    // The routes read three parameters; a few dozen leave room for tracking tags and the like.
    static constexpr std::size_t MaxQueryParameters = 64;
    static constexpr std::size_t MaxFields = 100;
    static constexpr std::size_t MaxHeadBytes = 16 * 1024;
    static constexpr std::uint64_t MaxBody = 64 * 1024;
    // Form posts carry descriptions, which percent-encoding may triple.
    static constexpr std::uint64_t MaxFormBody = 256 * 1024;
};

// The request target as soon as the request line is in: 414 when it is too long or names too
// many query parameters.
HeadRefusal checkRequestTarget(std::string_view target);

// The header fields (names and values as received) once the head is in. 400 for a name that
// is not a token (white space before the colon), a framing field with a folded line run into its
// name, or framing that two parsers could read two ways; 411 for a body of unknown length; 413 for
// one over maxBody; 431 for a head over MaxHeadBytes or MaxFields. requestLineBytes counts the
// request line with its line end.
HeadRefusal checkHeaderFields(const HeaderFields &fields, std::size_t requestLineBytes,
                              std::uint64_t maxBody = RequestHeadLimits::MaxBody);

} // namespace CatalogueServer
