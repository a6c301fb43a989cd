#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <stdexcept>

namespace Encoding {

// Raised when a charset name is not known to the converter; what() names the charset.
class UnknownCharset : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Decodes bytes in a named character set ("gbk", "big5", "utf-8", "unicode" for UTF-16LE, ...;
// letter case does not matter). Throws UnknownCharset for a name the converter does not know.
QString CharsetToUnicode(QByteArrayView bytes, QStringView charset);

} // namespace Encoding
