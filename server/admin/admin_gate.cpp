#include "admin/admin_gate.h"

#include <arpa/inet.h>

#include <array>
#include <cstring>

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

bool isLoopbackPeer(std::string_view address)
{
    const auto parsed = addressBytes(address);
    if (!parsed)
        return false;
    const auto &bytes = *parsed;
    constexpr std::array<unsigned char, 16> loopback{0, 0, 0, 0, 0, 0, 0, 0,
                                                     0, 0, 0, 0, 0, 0, 0, 1};
    constexpr std::array<unsigned char, 12> mappedV4{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (bytes == loopback)
        return true;
    return std::memcmp(bytes.data(), mappedV4.data(), mappedV4.size()) == 0 && bytes[12] == 127;
}

std::optional<std::string> gateRefusal(const GateInput &input)
{
    if (input.secure || isLoopbackPeer(input.peer))
        return std::nullopt;
    if (sameAddress(input.peer, input.trustedProxy)) {
        if (input.forwardedProto == "https")
            return std::nullopt;
        return "管理页面只能通过 HTTPS 访问：代理转发的请求不是 HTTPS。";
    }
    return "管理页面只能通过 HTTPS、本机或受信任的代理访问，以免密码和会话以明文传输。";
}

} // namespace CatalogueServer
