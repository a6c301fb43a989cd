#pragma once

// The characters that give a catalogue body its structure, spelled once. Plain C++: the server
// writes bodies in UTF-8 and the client reads them as UTF-16, and both take them from here.

#include <array>
#include <cstddef>
#include <string_view>

namespace Protocol::Wire {

// An ASCII text readable as UTF-8 and as UTF-16.
template <std::size_t N> struct AsciiText
{
    std::array<char, N - 1> utf8{};
    std::array<char16_t, N - 1> utf16{};

    consteval AsciiText(const char (&text)[N])
    {
        for (std::size_t i = 0; i + 1 < N; ++i) {
            if (static_cast<unsigned char>(text[i]) > 0x7F)
                throw "AsciiText holds ASCII only"; // fails the constant evaluation
            utf8[i] = text[i];
            utf16[i] = char16_t(text[i]);
        }
    }

    constexpr std::string_view asUtf8() const { return {utf8.data(), utf8.size()}; }
    constexpr std::u16string_view asUtf16() const { return {utf16.data(), utf16.size()}; }
};

inline constexpr char RecordSeparator = '\x01';
inline constexpr char FieldSeparator = '\x02';
// What follows the last record: the count text, then the page count, separated by FieldSeparator.
inline constexpr AsciiText TailMarker{"?TtbBa?"};
// A download-address field is "label/*/url/**/" once per method.
inline constexpr AsciiText ChoiceSeparator{"/*/"};
inline constexpr AsciiText ChoiceTerminator{"/**/"};

} // namespace Protocol::Wire
