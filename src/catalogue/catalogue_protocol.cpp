#include "catalogue/catalogue_protocol.h"

#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Catalogue {

namespace {

// Collects the records of a body while it is scanned for separators.
class RecordBuilder
{
public:
    RecordBuilder(const char16_t *start, QList<CatalogueRecord> &records)
        : m_records(records)
        , m_pieceStart(start)
        , m_fieldStart(start)
    {}

    void fieldSeparator(const char16_t *at)
    {
        addField(at);
        m_fieldStart = at + 1;
    }

    void recordSeparator(const char16_t *at)
    {
        // An empty piece is a record without any field, not one with an empty field.
        if (at != m_pieceStart)
            addField(at);
        m_records.append(m_current);
        m_current = CatalogueRecord();
        m_pieceStart = m_fieldStart = at + 1;
    }

    void separator(const char16_t *at)
    {
        if (*at == RecordSeparator.unicode())
            recordSeparator(at);
        else if (*at == FieldSeparator.unicode())
            fieldSeparator(at);
    }

private:
    void addField(const char16_t *end)
    {
        if (m_current.fieldCount < FieldCount)
            m_current.fields[m_current.fieldCount++] = QStringView(m_fieldStart, end);
    }

    QList<CatalogueRecord> &m_records;
    CatalogueRecord m_current;
    const char16_t *m_pieceStart;
    const char16_t *m_fieldStart;
};

// Hands every code unit up to U+0002 in [p, end) to the builder, which keeps the separators.
void scanSeparators(const char16_t *p, const char16_t *end, RecordBuilder &builder)
{
    static_assert(RecordSeparator.unicode() < 3 && FieldSeparator.unicode() < 3);
#if defined(__SSE2__)
    const __m128i two = _mm_set1_epi16(2);
    const __m128i zero = _mm_setzero_si128();
    for (; end - p >= 8; p += 8) {
        const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        // Saturating subtraction leaves zero exactly for the units 0, 1 and 2.
        const __m128i low = _mm_cmpeq_epi16(_mm_subs_epu16(units, two), zero);
        // Two mask bits per code unit.
        for (auto mask = static_cast<unsigned>(_mm_movemask_epi8(low)); mask; mask &= mask - 1) {
            builder.separator(p + __builtin_ctz(mask) / 2);
            mask &= mask - 1;
        }
    }
#endif
    for (; p < end; ++p) {
        if (*p < 3)
            builder.separator(p);
    }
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

} // namespace

QList<CatalogueRecord> readRecords(QStringView body)
{
    QList<CatalogueRecord> records;
    // Whatever follows the last record separator is the tail, never a record.
    const qsizetype last = body.lastIndexOf(RecordSeparator);
    if (last < 0)
        return records;
    const char16_t *const begin = body.utf16();
    RecordBuilder builder(begin, records);
    scanSeparators(begin, begin + last + 1, builder);
    return records;
}

ListingSummary readSummary(QStringView body)
{
    QStringView tail = body;
    if (const qsizetype marker = body.indexOf(TailMarker); marker >= 0) {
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
