#include "catalogue/page_loader.h"

#include "catalogue/address_list.h"
#include "catalogue/resource_list.h"

#include <QSignalBlocker>

namespace Catalogue {

ListingSummary fillCatalogueList(ResourceList &list, AddressList &addresses, const QString &text,
                                 bool setAddressCell)
{
    // Refilling is not a choice of the user's: no selection handlers run meanwhile.
    const QSignalBlocker blockAddresses(&addresses);

    list.beginUpdate();
    list.ClearRows();
    // The cells and entries are views into the text: both keep the text, not copies.
    list.adoptPageText(text);

    const CatalogueListing listing = readListing(text);
    const QList<CatalogueRecord> &records = listing.records;
    QList<QStringView> addressEntries;
    addressEntries.reserve(std::min<qsizetype>(records.size(), ResourceList::MaxRows));
    for (const CatalogueRecord &record : records) {
        if (record.fieldCount == 0)
            continue;
        // Row indexes are 16-bit; whatever lies beyond the last one is dropped, addresses too.
        if (list.RowCount() == ResourceList::MaxRows)
            break;
        const qint16 row = list.RowCount();
        list.AddRow(row, record.field(Category));
        for (const int column : {Title, Password, TimeAdded}) {
            if (record.hasField(column))
                list.SetCell(row, qint16(column), record.field(column));
        }
        addressEntries.append(record.field(DownloadAddresses));
        if (setAddressCell && record.hasField(DownloadAddresses))
            list.SetCell(row, DownloadAddresses, record.field(DownloadAddresses));
        for (const int column : {Id, BrowseAddress}) {
            if (record.hasField(column))
                list.SetCell(row, qint16(column), record.field(column));
        }
    }
    list.endUpdate();
    addresses.setEntries(text, addressEntries);

    return listing.summary;
}

} // namespace Catalogue
