/*
 * Decides whether a request may reach the admin area. It compares the peer with the trusted proxy
 * as 16-byte addresses, so IPv4 and IPv4-mapped IPv6 spellings of one address match.
 */
#include "admin/admin_gate.h"

#include "http/http_exchange.h"

#include <arpa/inet.h>

#include <array>

namespace CatalogueServer {

namespace {

// IPv4 as an IPv4-mapped IPv6 address, so that both spellings compare equal.
std::optional<std::array<unsigned char, 16>> addressBytes(std::string_view address)
{
    const std::string text(address);
    std::array<unsigned char, 16> bytes{};
    if (inet_pton(AF_INET, text.c_str(), bytes.data() + 12) == 1) {
        bytes[10] = bytes[11] = 0xff;
        return bytes;
    }
    if (inet_pton(AF_INET6, text.c_str(), bytes.data()) == 1)
        return bytes;
    return std::nullopt;
}

} // namespace

bool sameAddress(std::string_view a, std::string_view b)
{
    const auto first = addressBytes(a);
    return first && first == addressBytes(b);
}

std::optional<std::string> gateRefusal(const GateInput &input)
{
    if (input.secure || isLoopbackAddress(input.peer))
        return std::nullopt;
    // An empty or unparsable trusted proxy never matches. The proxy's header must read exactly
    // "https".
    if (sameAddress(input.peer, input.trustedProxy)) {
        if (input.forwardedProto == "https")
            return std::nullopt;
        return "管理页面只能通过 HTTPS 访问：代理转发的请求不是 HTTPS。";
    }
    return "管理页面只能通过 HTTPS、本机或受信任的代理访问，以免密码和会话以明文传输。";
}

} // namespace CatalogueServer
