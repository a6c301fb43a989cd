#include "catalogue/catalogue_protocol.h"

#include <bit>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Catalogue {

namespace {

// Calls onSeparator with the position of every U+0001 and U+0002 in [p, end), in order.
template <typename Handler>
void forEachSeparator(const char16_t *p, const char16_t *end, Handler onSeparator)
{
    static_assert(RecordSeparator.unicode() == 1 && FieldSeparator.unicode() == 2);
#if defined(__SSE2__)
    const __m128i one = _mm_set1_epi16(1);
    const auto separators = [&](const char16_t *at) {
        const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i *>(at));
        // Subtracting 1, wrapping, and then 1, saturating, leaves zero exactly for 1 and 2.
        return _mm_cmpeq_epi16(_mm_subs_epu16(_mm_sub_epi16(units, one), one), _mm_setzero_si128());
    };
    for (; end - p >= 16; p += 16) {
        // One mask bit per code unit.
        auto mask = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_packs_epi16(separators(p), separators(p + 8))));
        for (; mask; mask &= mask - 1)
            onSeparator(p + std::countr_zero(mask));
    }
#endif
    for (; p < end; ++p) {
        if (*p == RecordSeparator.unicode() || *p == FieldSeparator.unicode())
            onSeparator(p);
    }
}

static_assert(TailMarker[0] == u'?');

bool markerAt(const char16_t *at, const char16_t *end)
{
    return end - at >= TailMarker.size() && QStringView(at, TailMarker.size()) == TailMarker;
}

// Where the first tail marker starts, or -1.
qsizetype indexOfMarker(QStringView text)
{
    const char16_t *const begin = text.utf16();
    const char16_t *const end = begin + text.size();
    const char16_t *p = begin;
#if defined(__SSE2__)
    // Looks for the marker's first character several at a time; a "?" elsewhere, as in a
    // download address, costs one comparison.
    const __m128i first = _mm_set1_epi16(short(TailMarker[0].unicode()));
    const auto starts = [&](const char16_t *at) {
        const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i *>(at));
        return _mm_cmpeq_epi16(units, first);
    };
    for (; end - p >= 16; p += 16) {
        // One mask bit per code unit.
        auto mask =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(starts(p), starts(p + 8))));
        for (; mask; mask &= mask - 1) {
            const char16_t *const at = p + std::countr_zero(mask);
            if (markerAt(at, end))
                return at - begin;
        }
    }
#endif
    for (; p < end; ++p) {
        if (*p == TailMarker[0].unicode() && markerAt(p, end))
            return p - begin;
    }
    return -1;
}

// Reads a page count: optional surrounding ASCII white space (a server may end its answer
// with a line break), an optional sign and decimal digits. A negative count is passed on as
// it is; anything else, or a value past 32 bits, reads as 0.
qint32 readPageCount(QStringView text)
{
    const auto isAsciiSpace = [](QChar c) {
        return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n';
    };
    while (!text.isEmpty() && isAsciiSpace(text.front()))
        text = text.sliced(1);
    while (!text.isEmpty() && isAsciiSpace(text.back()))
        text.chop(1);
    bool negative = false;
    if (!text.isEmpty() && (text.front() == u'-' || text.front() == u'+')) {
        negative = text.front() == u'-';
        text = text.sliced(1);
    }
    if (text.isEmpty())
        return 0;
    // Accumulate as a negative number so that the lowest value fits.
    qint64 value = 0;
    for (const QChar c : text) {
        if (c.unicode() < u'0' || c.unicode() > u'9')
            return 0;
        value = value * 10 - (c.unicode() - u'0');
        if (value < std::numeric_limits<qint32>::min())
            return 0;
    }
    if (!negative) {
        value = -value;
        if (value > std::numeric_limits<qint32>::max())
            return 0;
    }
    return static_cast<qint32>(value);
}

// The summary of the tail that follows the marker at the given index (-1: no marker).
ListingSummary summaryAt(QStringView body, qsizetype marker)
{
    QStringView tail = body;
    if (marker >= 0) {
        tail = body.sliced(marker + TailMarker.size());
        if (const qsizetype second = tail.indexOf(TailMarker); second >= 0)
            tail.truncate(second);
    }

    ListingSummary summary;
    if (tail.isEmpty())
        return summary;
    const qsizetype countEnd = tail.indexOf(u'?');
    summary.countText = tail.first(countEnd < 0 ? tail.size() : countEnd).toString();
    if (countEnd >= 0) {
        QStringView pages = tail.sliced(countEnd + 1);
        if (const qsizetype pagesEnd = pages.indexOf(u'?'); pagesEnd >= 0)
            pages.truncate(pagesEnd);
        summary.pageCount = readPageCount(pages);
    }
    return summary;
}

} // namespace

QList<CatalogueRecord> readRecords(QStringView body)
{
    QList<CatalogueRecord> records;
    // Whatever follows the last record separator is the tail, never a record.
    const qsizetype lastIndex = body.lastIndexOf(RecordSeparator);
    if (lastIndex < 0)
        return records;
    const char16_t *const begin = body.utf16();
    const char16_t *const last = begin + lastIndex;

    // Each record is filled in where it sits in the list; the state of the scan is kept in
    // locals so that it stays in registers.
    CatalogueRecord *record = &records.emplaceBack();
    int fieldCount = 0;
    const char16_t *pieceStart = begin;
    const char16_t *fieldStart = begin;
    const auto endField = [&](const char16_t *at) {
        if (fieldCount < FieldCount)
            record->fields[fieldCount++] = QStringView(fieldStart, at);
        fieldStart = at + 1;
    };
    forEachSeparator(begin, last + 1, [&](const char16_t *at) {
        if (*at == FieldSeparator.unicode()) {
            endField(at);
            return;
        }
        // An empty piece is a record without any field, not one with an empty field.
        if (at != pieceStart)
            endField(at);
        record->fieldCount = fieldCount;
        fieldCount = 0;
        pieceStart = fieldStart = at + 1;
        if (at != last)
            record = &records.emplaceBack();
    });
    return records;
}

ListingSummary readSummary(QStringView body)
{
    return summaryAt(body, indexOfMarker(body));
}

QList<DownloadChoice> readDownloadChoices(QStringView field)
{
    QList<DownloadChoice> choices;
    qsizetype from = 0;
    // Only a piece followed by the terminator is a choice.
    for (qsizetype end; (end = field.indexOf(ChoiceTerminator, from)) >= 0;
         from = end + ChoiceTerminator.size()) {
        const QStringView choice = field.sliced(from, end - from);
        const qsizetype separator = choice.indexOf(ChoiceSeparator);
        if (separator < 0) {
            choices.append({choice.toString(), std::nullopt});
            continue;
        }
        QStringView url = choice.sliced(separator + ChoiceSeparator.size());
        if (const qsizetype further = url.indexOf(ChoiceSeparator); further >= 0)
            url.truncate(further);
        choices.append({choice.first(separator).toString(), url.toString()});
    }
    return choices;
}

} // namespace Catalogue
