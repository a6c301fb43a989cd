// Any bytes as a response body: decoding and reading must stay within the text and agree
// with splitting the text the plain way.

#include "encoding/utf8_decoding.h"
#include "protocol/wire_format.h"

#include <QStringList>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

// The count text the plain way: after the first marker up to a second one, or the whole body.
std::optional<QString> countTextPlainly(const QString &body)
{
    const qsizetype marker = body.indexOf(Protocol::TailMarker);
    QString tail = marker < 0 ? body : body.mid(marker + Protocol::TailMarker.size());
    if (const qsizetype second = marker < 0 ? -1 : tail.indexOf(Protocol::TailMarker); second >= 0)
        tail.truncate(second);
    if (tail.isEmpty())
        return std::nullopt;
    return tail.section(u'?', 0, 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView bytes(data, qsizetype(size));
    const QString text = Encoding::Utf8ToUnicode(bytes);
    check(text.size() <= bytes.size() && text.isValidUtf16());

    const QList<Protocol::CatalogueRecord> records = Protocol::readRecords(text);
    QStringList pieces = text.split(Protocol::RecordSeparator);
    pieces.removeLast();
    check(records.size() == pieces.size());
    for (qsizetype r = 0; r < records.size(); ++r) {
        const Protocol::CatalogueRecord &record = records[r];
        const QStringList fields =
            pieces[r].isEmpty() ? QStringList() : pieces[r].split(Protocol::FieldSeparator);
        check(record.fieldCount == std::min<qsizetype>(fields.size(), Protocol::ColumnCount));
        for (int i = 0; i < record.fieldCount; ++i) {
            const QStringView field = record.field(i);
            check(field.data() >= text.constData() &&
                  field.data() + field.size() <= text.constData() + text.size());
            check(field == fields[i]);
        }
        const QList<Protocol::DownloadChoice> choices =
            Protocol::readDownloadChoices(record.field(Protocol::DownloadAddresses));
        for (const Protocol::DownloadChoice &choice : choices)
            check(!choice.label.contains(Protocol::ChoiceTerminator));
        // A limit keeps the first choices, as they are.
        const qsizetype some = choices.size() / 2;
        check(Protocol::readDownloadChoices(record.field(Protocol::DownloadAddresses), some) ==
              choices.mid(0, some));
    }

    const Protocol::ListingSummary summary = Protocol::readSummary(text);
    check(summary.countText.has_value() || summary.pageCount == 0);
    check(summary.countText == countTextPlainly(text));

    // The combined read the window uses: records with fields only, up to a page, by the vector
    // scan and by the portable one, with the same tail.
    QList<Protocol::CatalogueRecord> withFields;
    for (const Protocol::CatalogueRecord &record : records) {
        if (record.fieldCount > 0)
            withFields.append(record);
    }
    const qsizetype limit = size > 0 ? qsizetype(data[0] % 8) : 0;
    for (const qsizetype maxRecords : {limit, qsizetype(32767)}) {
        for (const Protocol::ScanPath path :
             {Protocol::ScanPath::Fastest, Protocol::ScanPath::Portable}) {
            const Protocol::CatalogueListing page = Protocol::readPage(text, maxRecords, path);
            check(page.summary == summary);
            check(page.records.size() == std::min(maxRecords, withFields.size()));
            for (qsizetype r = 0; r < page.records.size(); ++r) {
                check(page.records[r].fieldCount == withFields[r].fieldCount);
                for (int i = 0; i < page.records[r].fieldCount; ++i)
                    check(page.records[r].field(i).data() == withFields[r].field(i).data() &&
                          page.records[r].field(i).size() == withFields[r].field(i).size());
            }
        }
    }
    return 0;
}
