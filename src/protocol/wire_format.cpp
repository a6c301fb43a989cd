#include "protocol/wire_format.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
// AVX2 code is built alongside and chosen at run time; the build itself targets any x86-64.
#define CATALOGUE_SCAN_AVX2 1
#include <immintrin.h>
#endif
#endif

namespace Protocol {

namespace {

static_assert(RecordSeparator.unicode() == 1 && FieldSeparator.unicode() == 2);
static_assert(TailMarker[0] == u'?');

// What a scan of the body looks for.
enum ScanFor : unsigned
{
    Separators = 1,
    MarkerStarts = 2,
    // Only records with fields, and no more than a page holds: a body of empty records or of
    // more records than a list shows costs nothing to skip.
    PageRecords = 4
};

bool markerAt(const char16_t *at, const char16_t *end)
{
    return end - at >= TailMarker.size() &&
           std::memcmp(at, TailMarker.utf16(), TailMarker.size() * sizeof(char16_t)) == 0;
}

#if defined(__SSE2__)
// Block masks with one bit per code unit, 16 units at a time.
struct Sse2Blocks
{
    static constexpr int Width = 16;

    template <unsigned Wanted> static __m128i matches(const char16_t *units)
    {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(units));
        __m128i found = _mm_setzero_si128();
        if constexpr ((Wanted & Separators) != 0) {
            // Subtracting 1, wrapping, and then 1, saturating, leaves zero exactly for 1 and 2.
            const __m128i one = _mm_set1_epi16(1);
            found =
                _mm_cmpeq_epi16(_mm_subs_epu16(_mm_sub_epi16(v, one), one), _mm_setzero_si128());
        }
        if constexpr ((Wanted & MarkerStarts) != 0) {
            const __m128i first = _mm_set1_epi16(short(TailMarker[0].unicode()));
            found = _mm_or_si128(found, _mm_cmpeq_epi16(v, first));
        }
        return found;
    }

    template <unsigned Wanted> static unsigned mask(const char16_t *at)
    {
        return static_cast<unsigned>(
            _mm_movemask_epi8(_mm_packs_epi16(matches<Wanted>(at), matches<Wanted>(at + 8))));
    }
};
#endif

#if defined(CATALOGUE_SCAN_AVX2)
// The same, 32 units at a time, for processors that have AVX2.
struct Avx2Blocks
{
    static constexpr int Width = 32;

    template <unsigned Wanted> [[gnu::target("avx2")]] static __m256i matches(const char16_t *units)
    {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(units));
        __m256i found = _mm256_setzero_si256();
        if constexpr ((Wanted & Separators) != 0) {
            const __m256i one = _mm256_set1_epi16(1);
            found = _mm256_cmpeq_epi16(_mm256_subs_epu16(_mm256_sub_epi16(v, one), one),
                                       _mm256_setzero_si256());
        }
        if constexpr ((Wanted & MarkerStarts) != 0) {
            const __m256i first = _mm256_set1_epi16(short(TailMarker[0].unicode()));
            found = _mm256_or_si256(found, _mm256_cmpeq_epi16(v, first));
        }
        return found;
    }

    template <unsigned Wanted> [[gnu::target("avx2")]] static unsigned mask(const char16_t *at)
    {
        // Packing works within each 128-bit half; the permutation puts the units back in order.
        const __m256i packed = _mm256_permute4x64_epi64(
            _mm256_packs_epi16(matches<Wanted>(at), matches<Wanted>(at + 16)), 0xD8);
        return static_cast<unsigned>(_mm256_movemask_epi8(packed));
    }
};
#endif

#if !defined(__SSE2__)
// No blocks: the scan goes unit by unit.
struct PlainBlocks
{
    static constexpr int Width = 0;

    template <unsigned Wanted> static unsigned mask(const char16_t *) { return 0; }
};
#endif

// Where the first tail marker that starts in [p, end) starts, or nullptr.
template <typename Blocks>
[[gnu::always_inline]] inline const char16_t *findMarker(const char16_t *p, const char16_t *end)
{
    // Looks for the marker's first character several at a time; a "?" elsewhere, as in a
    // download address, costs one comparison.
    if constexpr (Blocks::Width > 0) {
        for (; end - p >= Blocks::Width; p += Blocks::Width) {
            for (unsigned starts = Blocks::template mask<MarkerStarts>(p); starts;
                 starts &= starts - 1) {
                if (const char16_t *const at = p + std::countr_zero(starts); markerAt(at, end))
                    return at;
            }
        }
    }
    for (; p < end; ++p) {
        if (*p == TailMarker[0].unicode() && markerAt(p, end))
            return p;
    }
    return nullptr;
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

// Reads the records, the summary or both; both in a single pass over the records.
template <typename Blocks>
[[gnu::always_inline]] inline CatalogueListing readPartsWith(QStringView body, unsigned wanted,
                                                             qsizetype maxRecords)
{
    CatalogueListing listing;
    const char16_t *const begin = body.utf16();
    const char16_t *const end = begin + body.size();
    // The first marker decides the tail, wherever it is, even inside a record.
    const char16_t *marker = nullptr;
    bool markerKnown = (wanted & MarkerStarts) == 0;

    // Whatever follows the last record separator is the tail, never a record.
    const qsizetype lastIndex = (wanted & Separators) != 0 ? body.lastIndexOf(RecordSeparator) : -1;
    if (lastIndex >= 0) {
        const char16_t *const last = begin + lastIndex;
        QList<CatalogueRecord> &records = listing.records;

        // Each record is filled in where it sits in the list. The list grows in steps by copies
        // of a cleared record, cheaper than constructing records one by one; a record takes
        // well over 64 units, so a page of records fits in the first step. The state of the scan
        // is kept in locals so that it stays in registers.
        const CatalogueRecord cleared;
        const bool pageOnly = (wanted & PageRecords) != 0;
        qsizetype initial = std::clamp<qsizetype>(lastIndex / 64, 16, 4096);
        if (pageOnly)
            initial = std::clamp<qsizetype>(maxRecords, 1, initial);
        records.resize(initial, cleared);
        CatalogueRecord *record = records.data();
        CatalogueRecord *recordsEnd = record + records.size();
        int fieldCount = 0;
        qsizetype kept = 0;
        bool full = pageOnly && maxRecords <= 0;
        const char16_t *pieceStart = begin;
        const char16_t *fieldStart = begin;
        const auto onSeparator = [&](const char16_t *at) {
            const auto endField = [&] {
                if (fieldCount < ColumnCount)
                    record->fields[fieldCount++] = QStringView(fieldStart, at);
                fieldStart = at + 1;
            };
            if (*at == FieldSeparator.unicode()) {
                endField();
                return;
            }
            // An empty piece is a record without any field, not one with an empty field.
            const bool empty = at == pieceStart;
            if (!empty)
                endField();
            record->fieldCount = fieldCount;
            fieldCount = 0;
            pieceStart = fieldStart = at + 1;
            if (pageOnly && empty)
                return;
            if (pageOnly && ++kept == maxRecords) {
                full = true;
                return;
            }
            if (at != last && ++record == recordsEnd) {
                const qsizetype count = records.size();
                // Exactly this much: a page's records never take room for more than a page.
                const qsizetype grown = pageOnly ? std::min(count * 2, maxRecords) : count * 2;
                records.reserve(grown);
                records.resize(grown, cleared);
                record = records.data() + count;
                recordsEnd = records.data() + records.size();
            }
        };
        const auto checkMarkerAt = [&](const char16_t *at) {
            if (markerAt(at, end)) {
                marker = at;
                markerKnown = true;
            }
        };

        // Records and the marker do not depend on each other, so a block's marker starts may
        // be looked at before its separators.
        const char16_t *const stop = last + 1;
        const char16_t *p = begin;
        if constexpr (Blocks::Width > 0) {
            for (; !full && stop - p >= Blocks::Width; p += Blocks::Width) {
                if (!markerKnown) {
                    for (unsigned starts = Blocks::template mask<MarkerStarts>(p);
                         starts && !markerKnown; starts &= starts - 1)
                        checkMarkerAt(p + std::countr_zero(starts));
                }
                // A full page ends the scan after this block, whose marker starts are known.
                for (unsigned separators = Blocks::template mask<Separators>(p);
                     separators && !full; separators &= separators - 1)
                    onSeparator(p + std::countr_zero(separators));
            }
        }
        for (; !full && p < stop; ++p) {
            if (!markerKnown && *p == TailMarker[0].unicode())
                checkMarkerAt(p);
            if (*p == RecordSeparator.unicode() || *p == FieldSeparator.unicode())
                onSeparator(p);
        }
        records.resize(pageOnly ? kept : record - records.data() + 1);

        if (!markerKnown) {
            // No marker starts before where the scan stopped: the last record separator, or
            // the end of what a full page needed.
            marker = findMarker<Blocks>(full ? p : stop, end);
            markerKnown = true;
        }
    }
    if ((wanted & MarkerStarts) != 0) {
        if (!markerKnown)
            marker = findMarker<Blocks>(begin, end);
        listing.summary = summaryAt(body, marker ? marker - begin : -1);
    }
    return listing;
}

#if defined(CATALOGUE_SCAN_AVX2)
[[gnu::target("avx2"), gnu::flatten]] CatalogueListing
readPartsAvx2(QStringView body, unsigned wanted, qsizetype maxRecords)
{
    return readPartsWith<Avx2Blocks>(body, wanted, maxRecords);
}
#endif

[[gnu::flatten]] CatalogueListing readPartsPortable(QStringView body, unsigned wanted,
                                                    qsizetype maxRecords)
{
#if defined(__SSE2__)
    return readPartsWith<Sse2Blocks>(body, wanted, maxRecords);
#else
    return readPartsWith<PlainBlocks>(body, wanted, maxRecords);
#endif
}

CatalogueListing readParts(QStringView body, unsigned wanted, qsizetype maxRecords = 0,
                           ScanPath path = ScanPath::Fastest)
{
#if defined(CATALOGUE_SCAN_AVX2)
    if (path == ScanPath::Fastest && __builtin_cpu_supports("avx2"))
        return readPartsAvx2(body, wanted, maxRecords);
#endif
    Q_UNUSED(path);
    return readPartsPortable(body, wanted, maxRecords);
}

} // namespace

QList<CatalogueRecord> readRecords(QStringView body)
{
    return readParts(body, Separators).records;
}

ListingSummary readSummary(QStringView body)
{
    return readParts(body, MarkerStarts).summary;
}

CatalogueListing readListing(QStringView body)
{
    return readParts(body, Separators | MarkerStarts);
}

CatalogueListing readPage(QStringView body, qsizetype maxRecords, ScanPath path)
{
    return readParts(body, Separators | MarkerStarts | PageRecords, maxRecords, path);
}

QList<DownloadChoice> readDownloadChoices(QStringView field, qsizetype maxChoices)
{
    QList<DownloadChoice> choices;
    qsizetype from = 0;
    // Only a piece followed by the terminator is a choice.
    for (qsizetype end;
         choices.size() < maxChoices && (end = field.indexOf(ChoiceTerminator, from)) >= 0;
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

} // namespace Protocol
