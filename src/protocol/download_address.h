#pragma once

// Which download addresses may go to the desktop. Plain C++ on purpose: the client checks what a
// server sent before handing it over, and the catalogue server checks what it is asked to store,
// by this one rule.

#include <array>
#include <string>
#include <string_view>

namespace Protocol {

// Schemes whose addresses fetch a download: web and FTP addresses and the links of the
// download managers such catalogues list. Everything else (file:, wrappers such as view-source:
// or jar:, blob:, data:, javascript:, program paths) is refused.
inline constexpr std::array<std::string_view, 8> DownloadSchemes{
    "http", "https", "ftp", "magnet", "ed2k", "thunder", "flashget", "qqdl"};

enum class AddressVerdict
{
    Allowed,
    Empty,              // nothing but white space
    NoScheme,           // a path, a drive letter or a relative text
    SchemeNotAllowed,   // a well-formed scheme that is not on the list
    NothingAfterScheme, // "magnet:" alone
    HiddenCharacter,    // a control, invisible or direction-changing character
    BadEncoding         // not valid UTF-8 or UTF-16
};

// True for characters that have no place in an address a user is shown and picks: controls, line
// and paragraph separators, format and other default-ignorable characters (zero-width, bidi
// overrides, ...), surrogates and noncharacters.
bool isHiddenCharacter(char32_t c);

// Checks an address as a server wrote it. Surrounding ASCII white space is allowed and is not
// part of the address (see trimmedAddress).
AddressVerdict checkDownloadAddress(std::u16string_view address);
AddressVerdict checkDownloadAddress(std::string_view utf8Address);

// The address without surrounding ASCII white space.
std::u16string_view trimmedAddress(std::u16string_view address);
std::string_view trimmedAddress(std::string_view utf8Address);
// The result views into the argument, so a temporary is refused.
std::u16string_view trimmedAddress(std::u16string &&address) = delete;
std::string_view trimmedAddress(std::string &&utf8Address) = delete;

// A short English reason, for logs and error reports.
std::string_view describe(AddressVerdict verdict);

} // namespace Protocol
