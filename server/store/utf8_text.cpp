/*
 * Checks that text is well-formed UTF-8 and repairs it by replacing each byte that starts no
 * well-formed sequence.
 */
#include "store/utf8_text.h"

#include <cstddef>
#include <cstdint>

namespace CatalogueServer {

namespace {

constexpr std::string_view ReplacementCharacter = "\xEF\xBF\xBD";

// Length of the well-formed sequence starting at `at`, or 0 when there is none.
std::size_t sequenceLength(std::string_view text, std::size_t at)
{
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[at + i]); };
    const auto isContinuation = [&](std::size_t i) {
        // The bound is tested before the byte is read, and the range tests below run only after
        // every continuation has passed, so no read goes past the end.
        return at + i < text.size() && (byte(i) & 0xC0) == 0x80;
    };
    const std::uint8_t lead = byte(0);
    if (lead < 0x80)
        return 1;
    // C0 and C1 could only encode ASCII in two bytes, so two-byte leads start at C2.
    if (lead >= 0xC2 && lead <= 0xDF)
        return isContinuation(1) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        if (!isContinuation(1) || !isContinuation(2))
            return 0;
        // An E0 lead needs a second byte of at least A0, or the form is overlong; ED caps it at
        // 9F, which keeps out surrogates.
        if ((lead == 0xE0 && byte(1) < 0xA0) || (lead == 0xED && byte(1) > 0x9F))
            return 0;
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        if (!isContinuation(1) || !isContinuation(2) || !isContinuation(3))
            return 0;
        // F0 needs at least 90 against overlong forms, and F4 at most 8F, which keeps out code
        // points above U+10FFFF.
        if ((lead == 0xF0 && byte(1) < 0x90) || (lead == 0xF4 && byte(1) > 0x8F))
            return 0;
        return 4;
    }
    return 0;
}

} // namespace

bool isValidUtf8(std::string_view text)
{
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = sequenceLength(text, at);
        if (length == 0)
            return false;
        at += length;
    }
    return true;
}

std::string toValidUtf8(std::string_view text)
{
    if (isValidUtf8(text))
        return std::string(text);
    std::string result;
    result.reserve(text.size() + 8);
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = sequenceLength(text, at);
        // Only one byte is skipped per replacement, so a cut three-byte sequence E2 82 becomes two
        // U+FFFD: one for the lead, one for the lone continuation.
        if (length == 0) {
            result += ReplacementCharacter;
            ++at;
        } else {
            result.append(text.substr(at, length));
            at += length;
        }
    }
    return result;
}

} // namespace CatalogueServer
