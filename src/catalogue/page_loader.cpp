#include "catalogue/page_loader.h"

#include "catalogue/address_list.h"
#include "catalogue/resource_list.h"

#include <QSignalBlocker>

namespace Catalogue {

using namespace Protocol;

ListingSummary fillCatalogueList(ResourceList &list, AddressList &addresses, const QString &text,
                                 bool setAddressCell)
{
    // Read first: whatever the reading costs, a failure leaves both controls as they were.
    CatalogueListing listing = readPage(text, ResourceList::MaxRows);
    QList<QStringView> addressEntries;
    addressEntries.reserve(listing.records.size());
    for (CatalogueRecord &record : listing.records) {
        addressEntries.append(record.field(DownloadAddresses));
        if (!setAddressCell && record.hasField(DownloadAddresses))
            record.fields[DownloadAddresses] = {};
    }

    // Refilling is not a choice of the user's: no selection handlers run meanwhile. The cells
    // and entries are views into the text: both keep the text, not copies.
    const QSignalBlocker blockAddresses(&addresses);
    list.setPage(text, listing.records);
    addresses.setEntries(text, addressEntries);
    return listing.summary;
}

} // namespace Catalogue
