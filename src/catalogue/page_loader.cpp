#include "catalogue/page_loader.h"

#include "catalogue/resource_list.h"

#include <QListWidget>
#include <QSignalBlocker>
#include <QStringList>

namespace Catalogue {

ListingSummary fillCatalogueList(ResourceList &list, QListWidget &addresses, QStringView text,
                                 bool setAddressCell)
{
    // Refilling is not a choice of the user's: no selection handlers run meanwhile.
    const QSignalBlocker blockAddresses(&addresses);

    list.beginUpdate();
    list.ClearRows();
    addresses.clear();

    const QList<CatalogueRecord> records = readRecords(text);
    QStringList addressEntries;
    addressEntries.reserve(std::min<qsizetype>(records.size(), ResourceList::MaxRows));
    for (const CatalogueRecord &record : records) {
        if (record.fieldCount == 0)
            continue;
        // Row indexes are 16-bit; whatever lies beyond the last one is dropped, addresses too.
        if (list.RowCount() == ResourceList::MaxRows)
            break;
        const qint16 row = list.RowCount();
        list.AddRow(row, record.field(Category).toString());
        for (const int column : {Title, Password, TimeAdded}) {
            if (record.hasField(column))
                list.SetCell(row, qint16(column), record.field(column).toString());
        }
        addressEntries.append(record.field(DownloadAddresses).toString());
        if (setAddressCell && record.hasField(DownloadAddresses))
            list.SetCell(row, DownloadAddresses, record.field(DownloadAddresses).toString());
        for (const int column : {Id, BrowseAddress}) {
            if (record.hasField(column))
                list.SetCell(row, qint16(column), record.field(column).toString());
        }
    }
    list.endUpdate();
    addresses.addItems(addressEntries);

    return readSummary(text);
}

} // namespace Catalogue
