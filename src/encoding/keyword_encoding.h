#pragma once

#include <QString>
#include <QStringView>

namespace Encoding {

// Percent-encodes the non-ASCII characters of a search keyword as UTF-8 with uppercase hex
// digits; ASCII characters pass through unchanged. A surrogate pair becomes its four-byte
// form and a lone surrogate the replacement character %EF%BF%BD.
QString GBtoUTF8(QStringView szInput);

// The keyword as a search request carries it: the characters that would change what the query
// says ('%', '&', '=', '+', '#', '?' and the space) percent-encoded first, then GBtoUTF8, so the
// server reads back exactly what the user typed.
QString encodeKeyword(QStringView keyword);

} // namespace Encoding
