#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace CatalogueServer {

// What decides whether the admin area may be served on a request.
struct GateInput
{
    bool secure = false;             // the connection is TLS
    std::string_view peer;           // the connection's other end
    std::string_view trustedProxy;   // --trusted-proxy, empty when none
    std::string_view forwardedProto; // X-Forwarded-Proto as received
};

// Whether both are the same IP address, however written; false when either is not one.
bool sameAddress(std::string_view a, std::string_view b);

// Nothing when the area may be served; else why not, to be shown to the visitor. Passwords and
// session cookies may only travel encrypted, or not leave this machine: over TLS, to a loopback
// peer, or through the trusted proxy when it says its client came over https.
std::optional<std::string> gateRefusal(const GateInput &input);

} // namespace CatalogueServer
