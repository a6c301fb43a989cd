#pragma once

#include <QByteArrayView>
#include <QString>

namespace Encoding {

// Decodes a whole byte array as UTF-8 in one pass. A leading byte-order mark is kept as
// U+FEFF and each malformed sequence becomes one U+FFFD.
QString Utf8ToUnicode(QByteArrayView Utf);

} // namespace Encoding
