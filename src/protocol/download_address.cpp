/*
 * Judges whether a UTF-16 or UTF-8 address may be used for a download, and returns a verdict that
 * describe turns into words. Each public checker trims ASCII whitespace from both ends, then
 * passes a reader that yields one code point at a time to a single check template, so both
 * encodings follow the same rules. check refuses broken encoding and hidden characters anywhere in
 * the text. It reads the scheme up to the first colon and allows the address only when that scheme
 * is listed in DownloadSchemes and something follows the colon.
 */
#include "protocol/download_address.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace Protocol {

namespace {

// An inclusive span of code points; first equals last for a single character.
struct Range
{
    char32_t first;
    char32_t last;
};

// Controls (Cc), format characters (Cf), line and paragraph separators, default-ignorable
// characters, surrogates and the noncharacter block, sorted by first code point.
constexpr Range HiddenRanges[] = {
    {0x0000, 0x001F},   {0x007F, 0x009F},   {0x00AD, 0x00AD},   {0x034F, 0x034F},
    {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},
    {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x115F, 0x1160},   {0x17B4, 0x17B5},
    {0x180B, 0x180F},   {0x200B, 0x200F},   {0x2028, 0x202E},   {0x2060, 0x206F},
    {0x3164, 0x3164},   {0xD800, 0xDFFF},   {0xFDD0, 0xFDEF},   {0xFE00, 0xFE0F},
    {0xFEFF, 0xFEFF},   {0xFFA0, 0xFFA0},   {0xFFF0, 0xFFFB},   {0x110BD, 0x110BD},
    {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A},
    {0xE0000, 0xE0FFF},
};

// Only these six ASCII characters are trimmed; a leading no-break space stays and later fails as a
// scheme character.
constexpr bool isAsciiSpace(char32_t c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f' || c == u'\v';
}

constexpr bool isAsciiLetter(char32_t c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

constexpr char32_t asciiLower(char32_t c)
{
    return c >= u'A' && c <= u'Z' ? c + (u'a' - u'A') : c;
}

// Returns a narrower view into the caller's text and copies nothing, so that text must outlive the
// result.
template <typename Char> std::basic_string_view<Char> trimmed(std::basic_string_view<Char> text)
{
    while (!text.empty() && isAsciiSpace(char32_t(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && isAsciiSpace(char32_t(text.back())))
        text.remove_suffix(1);
    return text;
}

// Reads code points one at a time; nullopt at the end, U+FFFFFFFF for a broken sequence.
constexpr char32_t Broken = 0xFFFFFFFF;

class Utf16Reader
{
public:
    explicit Utf16Reader(std::u16string_view text)
        : m_text(text)
    {}
    std::optional<char32_t> next()
    {
        if (m_at == m_text.size())
            return std::nullopt;
        const char16_t unit = m_text[m_at++];
        if (unit < 0xD800 || unit > 0xDFFF)
            return unit;
        // A high surrogate must be followed directly by a low one; a lone low surrogate, or a high
        // one at the end of the text, is broken.
        if (unit > 0xDBFF || m_at == m_text.size() || m_text[m_at] < 0xDC00 ||
            m_text[m_at] > 0xDFFF)
            return Broken;
        const char16_t low = m_text[m_at++];
        // For example, D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        return 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (char32_t(low) - 0xDC00);
    }

private:
    std::u16string_view m_text;
    std::size_t m_at = 0;
};

class Utf8Reader
{
public:
    explicit Utf8Reader(std::string_view text)
        : m_text(text)
    {}
    std::optional<char32_t> next()
    {
        if (m_at == m_text.size())
            return std::nullopt;
        const auto lead = static_cast<unsigned char>(m_text[m_at++]);
        if (lead < 0x80)
            return lead;
        int more = 0;
        char32_t c = 0;
        char32_t lowest = 0;
        // The lead byte sets how many continuation bytes follow and which payload bits it carries;
        // lowest is the smallest value that length may encode, so that overlong forms such as C0
        // 80 can be caught.
        if ((lead & 0xE0) == 0xC0) {
            more = 1;
            c = lead & 0x1F;
            lowest = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            more = 2;
            c = lead & 0x0F;
            lowest = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            more = 3;
            c = lead & 0x07;
            lowest = 0x10000;
        } else {
            // A stray continuation byte (10xxxxxx), or a byte from 0xF8 up, cannot start a
            // sequence.
            return Broken;
        }
        for (; more > 0; --more) {
            if (m_at == m_text.size())
                return Broken;
            // A byte is consumed only after it proves to be a continuation; C3 A9 gives (0x03 <<
            // 6) | 0x29 = 0xE9.
            const auto unit = static_cast<unsigned char>(m_text[m_at]);
            if ((unit & 0xC0) != 0x80)
                return Broken;
            c = (c << 6) | (unit & 0x3F);
            ++m_at;
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        if (c < lowest || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            return Broken;
        return c;
    }

private:
    std::string_view m_text;
    std::size_t m_at = 0;
};

template <typename Reader> AddressVerdict check(Reader reader)
{
    // The scheme: an ASCII letter, then letters, digits, '+', '-' or '.', up to the first ':'.
    // One letter before the colon is a drive letter, not a scheme.
    char32_t scheme[16];
    std::size_t schemeLength = 0;
    bool schemeTooLong = false;
    bool inScheme = true;
    bool afterScheme = false;
    bool sawAnything = false;
    // Broken and hidden characters are tested before the scheme state is looked at, so they are
    // refused anywhere in the address, not only in the scheme.
    while (const std::optional<char32_t> c = reader.next()) {
        sawAnything = true;
        if (*c == Broken)
            return AddressVerdict::BadEncoding;
        if (isHiddenCharacter(*c))
            return AddressVerdict::HiddenCharacter;
        if (!inScheme) {
            afterScheme = true;
            continue;
        }
        if (*c == u':') {
            // Zero or one character before the colon is refused, so ":x" and "C:\x" both give
            // NoScheme.
            if (schemeLength < 2)
                return AddressVerdict::NoScheme;
            inScheme = false;
            continue;
        }
        // The first character must be a letter, so "1http:x" gives NoScheme.
        const bool schemeChar = schemeLength == 0
                                    ? isAsciiLetter(*c)
                                    : isAsciiLetter(*c) || (*c >= u'0' && *c <= u'9') ||
                                          *c == u'+' || *c == u'-' || *c == u'.';
        if (!schemeChar)
            return AddressVerdict::NoScheme;
        // Only the first 16 characters are kept, and lowercased; a longer scheme sets
        // schemeTooLong and then matches no entry.
        if (schemeLength < std::size(scheme))
            scheme[schemeLength++] = asciiLower(*c);
        else
            schemeTooLong = true;
    }
    // Text that trimming left empty never entered the loop.
    if (!sawAnything)
        return AddressVerdict::Empty;
    // No colon was found, e.g. "example".
    if (inScheme)
        return AddressVerdict::NoScheme;
    // Matching uses the lowercased buffer, so "HTTP" and "http" both match the same entry.
    const bool listed =
        !schemeTooLong &&
        std::any_of(DownloadSchemes.begin(), DownloadSchemes.end(), [&](std::string_view known) {
            return known.size() == schemeLength &&
                   std::equal(known.begin(), known.end(), scheme,
                              [](char k, char32_t s) { return char32_t(k) == s; });
        });
    if (!listed)
        return AddressVerdict::SchemeNotAllowed;
    // One character after the colon, as in "http:x", counts; "http:" alone does not.
    return afterScheme ? AddressVerdict::Allowed : AddressVerdict::NothingAfterScheme;
}

} // namespace

bool isHiddenCharacter(char32_t c)
{
    // Every plane ends in two noncharacters.
    if ((c & 0xFFFE) == 0xFFFE)
        return true;
    // Ranges are sorted and do not overlap, so only the range before the first one starting above
    // c can hold it; 0x200D lands before {0x2028, …} and falls in {0x200B, 0x200F}.
    const auto after =
        std::upper_bound(std::begin(HiddenRanges), std::end(HiddenRanges), c,
                         [](char32_t value, const Range &range) { return value < range.first; });
    return after != std::begin(HiddenRanges) && c <= std::prev(after)->last;
}

std::u16string_view trimmedAddress(std::u16string_view address)
{
    return trimmed(address);
}

std::string_view trimmedAddress(std::string_view utf8Address)
{
    return trimmed(utf8Address);
}

AddressVerdict checkDownloadAddress(std::u16string_view address)
{
    return check(Utf16Reader(trimmed(address)));
}

AddressVerdict checkDownloadAddress(std::string_view utf8Address)
{
    return check(Utf8Reader(trimmed(utf8Address)));
}

std::string_view describe(AddressVerdict verdict)
{
    switch (verdict) {
    case AddressVerdict::Allowed:
        return "allowed";
    case AddressVerdict::Empty:
        return "empty address";
    case AddressVerdict::NoScheme:
        return "not an absolute address";
    case AddressVerdict::SchemeNotAllowed:
        return "scheme does not serve downloads";
    case AddressVerdict::NothingAfterScheme:
        return "nothing after the scheme";
    case AddressVerdict::HiddenCharacter:
        return "holds a control or invisible character";
    case AddressVerdict::BadEncoding:
        return "broken text encoding";
    }
    // Reached only for a value outside the enumerators, such as one cast from an integer.
    return "unknown";
}

} // namespace Protocol
