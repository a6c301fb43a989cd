#include "encoding/charset_decoding.h"

#include <QByteArray>

#include <unicode/ucnv.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <string>

namespace Encoding {

namespace {

struct CharsetName
{
    QStringView name;
    const char *converter;
};

// The names callers usually pass, each tied to one converter by its canonical name so that the
// converter's loose alias matching never lets an unknown name through. "gb2312" reads the
// GBK superset, as desktop software does, since text labelled so is usually GBK.
constexpr CharsetName KnownCharsets[] = {
    {u"gb2312", "windows-936-2000"},
    {u"gbk", "windows-936-2000"},
    {u"gb18030", "gb18030"},
    {u"big5", "windows-950-2000"},
    {u"utf-8", "UTF-8"},
    {u"iso-8859-1", "ISO-8859-1"},
    {u"windows-1252", "ibm-5348_P100-1997"},
    {u"shift_jis", "ibm-943_P15A-2003"},
    {u"unicode", "UTF-16LE"},
};

// Other names registered for a charset (IANA, MIME, Windows), matched exactly, letter case
// aside: the converter's own lookup would also take "g-b-k" or " gbk".
const char *registeredConverterName(const std::string &name)
{
    for (const char *standard : {"IANA", "MIME", "WINDOWS"}) {
        UErrorCode status = U_ZERO_ERROR;
        const char *converter = ucnv_getCanonicalName(name.c_str(), standard, &status);
        if (U_FAILURE(status) || !converter)
            continue;
        const uint16_t aliasCount = ucnv_countAliases(converter, &status);
        for (uint16_t i = 0; U_SUCCESS(status) && i < aliasCount; ++i) {
            const char *alias = ucnv_getAlias(converter, i, &status);
            if (U_SUCCESS(status) && alias && qstricmp(alias, name.c_str()) == 0)
                return converter;
        }
    }
    return nullptr;
}

const char *converterName(QStringView charset)
{
    for (const CharsetName &known : KnownCharsets) {
        if (charset.compare(known.name, Qt::CaseInsensitive) == 0)
            return known.converter;
    }
    const auto isNameCharacter = [](QChar c) {
        return c.unicode() < 0x80 && (c.isLetterOrNumber() || QStringView(u"-_.:").contains(c));
    };
    const bool plainName =
        !charset.isEmpty() && std::all_of(charset.begin(), charset.end(), isNameCharacter);
    return plainName ? registeredConverterName(charset.toString().toStdString()) : nullptr;
}

struct ConverterCloser
{
    void operator()(UConverter *converter) const { ucnv_close(converter); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

[[noreturn]] void fail(const char *what)
{
    throw std::runtime_error(std::string("charset conversion failed: ") + what);
}

} // namespace

QString CharsetToUnicode(QByteArrayView bytes, QStringView charset)
{
    const char *const name = converterName(charset);
    if (!name)
        throw UnknownCharset("unknown charset \"" + charset.toString().toStdString() + '"');

    UErrorCode status = U_ZERO_ERROR;
    const Converter converter(ucnv_open(name, &status));
    if (U_FAILURE(status))
        fail(u_errorName(status));

    if (bytes.isEmpty())
        return QString();
    if (bytes.size() >= std::numeric_limits<int32_t>::max())
        fail("input too large");
    const auto size = static_cast<int32_t>(bytes.size());

    // These charsets never yield more code units than bytes; should a converter need more,
    // it says so and the conversion runs again with the size it asked for.
    QString text(size, Qt::Uninitialized);
    int32_t length = ucnv_toUChars(converter.get(), reinterpret_cast<UChar *>(text.data()), size,
                                   bytes.data(), size, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        status = U_ZERO_ERROR;
        text.resize(length);
        length = ucnv_toUChars(converter.get(), reinterpret_cast<UChar *>(text.data()), length,
                               bytes.data(), size, &status);
    }
    if (U_FAILURE(status))
        fail(u_errorName(status));
    text.truncate(length);
    return text;
}

} // namespace Encoding
