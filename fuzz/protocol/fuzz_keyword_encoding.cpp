// Any UTF-16 text as a keyword: the result is ASCII with uppercase escapes, and decoding the
// escapes gives back the UTF-8 of the text; the request's form of it also keeps its own '%'.

#include "encoding/keyword_encoding.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QString keyword(qsizetype(size / 2), Qt::Uninitialized);
    std::memcpy(keyword.data(), data, size / 2 * 2);

    const QString encoded = Encoding::GBtoUTF8(keyword);
    for (qsizetype i = 0; i < encoded.size(); ++i) {
        check(encoded[i].unicode() < 0x80);
        if (encoded[i] == u'%' && !keyword.contains(u'%')) {
            check(i + 2 < encoded.size());
            for (const QChar digit : {encoded[i + 1], encoded[i + 2]})
                check((digit >= u'0' && digit <= u'9') || (digit >= u'A' && digit <= u'F'));
        }
    }
    // Without percent signs of its own, the result decodes to the text's UTF-8.
    if (!keyword.contains(u'%') && keyword.isValidUtf16())
        check(QByteArray::fromPercentEncoding(encoded.toLatin1()) == keyword.toUtf8());

    // As a search request carries it: nothing that a query reserves is left bare, and decoding
    // gives back exactly what was typed, percent signs included.
    const QString request = Encoding::encodeKeyword(keyword);
    for (const QChar c : request)
        check(c.unicode() < 0x80 && c != u'&' && c != u'=' && c != u'+' && c != u'#' &&
              c != u'?' && c != u' ');
    if (keyword.isValidUtf16())
        check(QByteArray::fromPercentEncoding(request.toLatin1()) == keyword.toUtf8());
    return 0;
}
