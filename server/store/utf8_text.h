#pragma once

#include <string>
#include <string_view>

namespace CatalogueServer {

// Well-formed UTF-8: shortest forms only, no surrogates, nothing above U+10FFFF.
bool isValidUtf8(std::string_view text);

// The text with each malformed sequence replaced by U+FFFD.
std::string toValidUtf8(std::string_view text);

} // namespace CatalogueServer
