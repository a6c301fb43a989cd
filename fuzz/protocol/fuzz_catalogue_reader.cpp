// Any bytes as a response body: decoding and reading must stay within the text and agree
// with splitting the text the plain way.

#include "catalogue/catalogue_protocol.h"
#include "encoding/utf8_decoding.h"

#include <QStringList>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView bytes(data, qsizetype(size));
    const QString text = Encoding::Utf8ToUnicode(bytes);
    check(text.size() <= bytes.size() && text.isValidUtf16());

    const QList<Catalogue::CatalogueRecord> records = Catalogue::readRecords(text);
    QStringList pieces = text.split(Catalogue::RecordSeparator);
    pieces.removeLast();
    check(records.size() == pieces.size());
    for (qsizetype r = 0; r < records.size(); ++r) {
        const Catalogue::CatalogueRecord &record = records[r];
        const QStringList fields =
            pieces[r].isEmpty() ? QStringList() : pieces[r].split(Catalogue::FieldSeparator);
        check(record.fieldCount == std::min<qsizetype>(fields.size(), Catalogue::FieldCount));
        for (int i = 0; i < record.fieldCount; ++i) {
            const QStringView field = record.field(i);
            check(field.data() >= text.constData() &&
                  field.data() + field.size() <= text.constData() + text.size());
            check(field == fields[i]);
        }
        for (const Catalogue::DownloadChoice &choice :
             Catalogue::readDownloadChoices(record.field(Catalogue::DownloadAddresses)))
            check(!choice.label.contains(Catalogue::ChoiceTerminator));
    }

    const Catalogue::ListingSummary summary = Catalogue::readSummary(text);
    check(summary.countText.has_value() || summary.pageCount == 0);
    return 0;
}
