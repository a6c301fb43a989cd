/*
 * Builds the query form of a search keyword. encodeKeyword first percent-encodes the query's
 * reserved ASCII characters, then GBtoUTF8 percent-encodes every non-ASCII character as its UTF-8
 * bytes. The escapes made in the first step are plain ASCII, so the second step passes them
 * through unchanged.
 */
#include "encoding/keyword_encoding.h"

namespace Encoding {

namespace {

constexpr char16_t ReplacementCharacter = 0xFFFD;

void appendEscaped(QString &out, unsigned byte)
{
    static constexpr char16_t Digits[] = u"0123456789ABCDEF";
    const QChar escape[3] = {QLatin1Char('%'), QChar(Digits[(byte >> 4) & 0xF]),
                             QChar(Digits[byte & 0xF])};
    out.append(escape, 3);
}

void appendUtf8(QString &out, char32_t c)
{
    // Only called for code points of 0x80 and above, so there is no one-byte case. U+4E2D gives E4
    // B8 AD, written as %E4%B8%AD.
    if (c < 0x800) {
        appendEscaped(out, 0xC0 | (c >> 6));
    } else if (c < 0x10000) {
        appendEscaped(out, 0xE0 | (c >> 12));
        appendEscaped(out, 0x80 | ((c >> 6) & 0x3F));
    } else {
        appendEscaped(out, 0xF0 | (c >> 18));
        appendEscaped(out, 0x80 | ((c >> 12) & 0x3F));
        appendEscaped(out, 0x80 | ((c >> 6) & 0x3F));
    }
    appendEscaped(out, 0x80 | (c & 0x3F));
}

} // namespace

QString GBtoUTF8(QStringView szInput)
{
    QString out;
    // A lower bound: each non-ASCII unit grows to six or more characters.
    out.reserve(szInput.size());
    const qsizetype size = szInput.size();
    for (qsizetype i = 0; i < size; ++i) {
        const QChar unit = szInput[i];
        if (unit.unicode() < 0x80) {
            out.append(unit);
        } else if (!unit.isSurrogate()) {
            appendUtf8(out, unit.unicode());
        } else if (unit.isHighSurrogate() && i + 1 < size && szInput[i + 1].isLowSurrogate()) {
            // The server expects UTF-8, which has one four-byte form for the whole pair.
            appendUtf8(out, QChar::surrogateToUcs4(unit, szInput[i + 1]));
            ++i;
        } else {
            // A half pair is not a character and has no UTF-8 form of its own.
            appendUtf8(out, ReplacementCharacter);
        }
    }
    return out;
}

QString encodeKeyword(QStringView keyword)
{
    QString escaped;
    escaped.reserve(keyword.size());
    for (const QChar c : keyword) {
        // A space becomes %20 and a literal '%' becomes %25, so "a b" is written as "a%20b".
        if (QStringView(u"%&=+#? ").contains(c))
            appendEscaped(escaped, c.unicode());
        else
            escaped += c;
    }
    return GBtoUTF8(escaped);
}

} // namespace Encoding
