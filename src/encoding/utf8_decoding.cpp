#include "encoding/utf8_decoding.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Encoding {

namespace {

constexpr char16_t ReplacementCharacter = 0xFFFD;

// Widens the run of ASCII bytes starting at src and returns its length. dst has room for one
// code unit per byte up to end; units written past the run are overwritten by the caller.
qsizetype copyAscii(const uchar *src, const uchar *end, char16_t *dst)
{
    const uchar *const begin = src;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    while (end - src >= 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src));
        char16_t *const at = dst + (src - begin);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(at), _mm_unpacklo_epi8(bytes, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(at + 8), _mm_unpackhi_epi8(bytes, zero));
        if (const int highBits = _mm_movemask_epi8(bytes))
            return (src - begin) + __builtin_ctz(static_cast<unsigned>(highBits));
        src += 16;
    }
#endif
    while (src < end && *src < 0x80) {
        dst[src - begin] = *src;
        ++src;
    }
    return src - begin;
}

} // namespace

QString Utf8ToUnicode(QByteArrayView Utf)
{
    const qsizetype size = Utf.size();
    if (size <= 0)
        return QString();

    // Every byte yields at most one code unit: a four-byte sequence yields two.
    QString text(size, Qt::Uninitialized);
    char16_t *const begin = reinterpret_cast<char16_t *>(text.data());
    char16_t *out = begin;
    const uchar *in = reinterpret_cast<const uchar *>(Utf.data());
    const uchar *const end = in + size;

    while (in < end) {
        if (*in < 0x80) {
            const qsizetype copied = copyAscii(in, end, out);
            in += copied;
            out += copied;
            continue;
        }

        // Most of a Chinese text is runs of three-byte forms: take the well-formed ones
        // directly, one after the other.
        while (end - in >= 3 && (*in & 0xF0) == 0xE0) {
            const uchar second = in[1];
            const uchar third = in[2];
            const auto c = static_cast<char16_t>(((*in & 0x0F) << 12) | ((second & 0x3F) << 6) |
                                                 (third & 0x3F));
            if ((second & 0xC0) != 0x80 || (third & 0xC0) != 0x80 || c < 0x800 ||
                (c >= 0xD800 && c <= 0xDFFF))
                break;
            *out++ = c;
            in += 3;
        }
        if (in == end || *in < 0x80)
            continue;
        const uchar lead = *in;

        // Bounds of the first continuation byte rule out overlong forms, surrogates and
        // values past U+10FFFF, so that a malformed sequence ends at its longest valid prefix.
        int needed;
        uchar lower = 0x80;
        uchar upper = 0xBF;
        char32_t c;
        if (lead >= 0xC2 && lead <= 0xDF) {
            needed = 1;
            c = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            needed = 2;
            c = lead & 0x0F;
            if (lead == 0xE0)
                lower = 0xA0;
            else if (lead == 0xED)
                upper = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            needed = 3;
            c = lead & 0x07;
            if (lead == 0xF0)
                lower = 0x90;
            else if (lead == 0xF4)
                upper = 0x8F;
        } else {
            *out++ = ReplacementCharacter;
            ++in;
            continue;
        }

        const uchar *next = in + 1;
        bool complete = true;
        for (int i = 0; i < needed; ++i, ++next) {
            if (next == end || *next < lower || *next > upper) {
                complete = false;
                break;
            }
            c = (c << 6) | (*next & 0x3F);
            lower = 0x80;
            upper = 0xBF;
        }
        // A broken sequence is replaced once; the byte that broke it starts afresh.
        in = next;
        if (!complete) {
            *out++ = ReplacementCharacter;
        } else if (c < 0x10000) {
            *out++ = static_cast<char16_t>(c);
        } else {
            *out++ = static_cast<char16_t>(0xD7C0 + (c >> 10));
            *out++ = static_cast<char16_t>(0xDC00 | (c & 0x3FF));
        }
    }

    text.truncate(out - begin);
    return text;
}

} // namespace Encoding
