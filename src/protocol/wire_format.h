#pragma once

#include "protocol/wire_constants.h"

#include <QList>
#include <QString>
#include <QStringView>

#include <array>
#include <limits>
#include <optional>

namespace Protocol {

inline constexpr QChar RecordSeparator = QChar(char16_t(Wire::RecordSeparator));
inline constexpr QChar FieldSeparator = QChar(char16_t(Wire::FieldSeparator));
inline constexpr QStringView TailMarker(Wire::TailMarker.utf16.data(),
                                        Wire::TailMarker.utf16.size());
inline constexpr QStringView ChoiceTerminator(Wire::ChoiceTerminator.utf16.data(),
                                              Wire::ChoiceTerminator.utf16.size());
inline constexpr QStringView ChoiceSeparator(Wire::ChoiceSeparator.utf16.data(),
                                             Wire::ChoiceSeparator.utf16.size());

// A record's fields in wire order, which are also the resource list's columns.
enum Column : int
{
    Category = 0,
    Title = 1,
    Password = 2,
    TimeAdded = 3,
    DownloadAddresses = 4,
    Id = 5,
    BrowseAddress = 6,
    ColumnCount = 7
};

// One catalogue row. The fields are views into the body it was read from, so the body must
// outlive the record; a record may have fewer than seven fields, and an empty record none.
struct CatalogueRecord
{
    std::array<QStringView, ColumnCount> fields{};
    int fieldCount = 0;

    bool hasField(int index) const { return index >= 0 && index < fieldCount; }
    QStringView field(int index) const { return hasField(index) ? fields[index] : QStringView(); }
};

// What the tail of a response says. countText is absent when the tail is empty.
struct ListingSummary
{
    std::optional<QString> countText;
    qint32 pageCount = 0;

    friend bool operator==(const ListingSummary &, const ListingSummary &) = default;
};

// One download method of a record. A choice written without "/*/" has no URL.
struct DownloadChoice
{
    QString label;
    std::optional<QString> url;

    friend bool operator==(const DownloadChoice &, const DownloadChoice &) = default;
};

// Records of a decoded body, in order, including empty ones; the unterminated last piece is
// never a record.
QList<CatalogueRecord> readRecords(QStringView body);
// Records view into the body: reading a temporary would leave them dangling.
QList<CatalogueRecord> readRecords(QString &&body) = delete;

// The count text and page count from the tail of a decoded body.
ListingSummary readSummary(QStringView body);

// The records and the summary of a decoded body, read together in one pass.
struct CatalogueListing
{
    QList<CatalogueRecord> records;
    ListingSummary summary;
};
CatalogueListing readListing(QStringView body);
CatalogueListing readListing(QString &&body) = delete;

// How a body is scanned: the fastest way this processor has, or the portable one (for checks
// that both agree).
enum class ScanPath
{
    Fastest,
    Portable
};

// What a list shows of a body: the records that have fields, in order, at most maxRecords of
// them, and the summary. Records past the limit and empty ones cost nothing to skip.
CatalogueListing readPage(QStringView body, qsizetype maxRecords,
                          ScanPath path = ScanPath::Fastest);
CatalogueListing readPage(QString &&body, qsizetype maxRecords,
                          ScanPath path = ScanPath::Fastest) = delete;

// The choices of a download-address field; a choice not followed by "/**/" is not one. Reading
// stops after maxChoices, so a field of millions of terminators costs no more than that many.
QList<DownloadChoice>
readDownloadChoices(QStringView field,
                    qsizetype maxChoices = std::numeric_limits<qsizetype>::max());

} // namespace Protocol
