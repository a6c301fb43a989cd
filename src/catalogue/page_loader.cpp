#include "catalogue/page_loader.h"

#include "catalogue/address_list.h"
#include "catalogue/resource_list.h"

#include <QScopeGuard>
#include <QSignalBlocker>

namespace Catalogue {

using namespace Protocol;

ListingSummary fillCatalogueList(ResourceList &list, AddressList &addresses, const QString &text,
                                 bool setAddressCell)
{
    // Read first: whatever the reading costs, a failure leaves both controls as they were.
    const CatalogueListing listing = readPage(text, ResourceList::MaxRows);
    const QList<CatalogueRecord> &records = listing.records;
    QList<QStringView> addressEntries;
    addressEntries.reserve(records.size());

    // Refilling is not a choice of the user's: no selection handlers run meanwhile.
    const QSignalBlocker blockAddresses(&addresses);
    list.beginUpdate();
    const auto endUpdate = qScopeGuard([&list] { list.endUpdate(); });
    list.ClearRows();
    // The cells and entries are views into the text: both keep the text, not copies.
    list.adoptPageText(text);
    for (const CatalogueRecord &record : records) {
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
    addresses.setEntries(text, addressEntries);
    return listing.summary;
}

} // namespace Catalogue
