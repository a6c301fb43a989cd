#pragma once

#include "store/catalogue_repository.h"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace CatalogueServer::AdminPages {

// The complaint for each form field, by field name; "" for the whole resource.
using Problems = std::map<std::string, std::string>;

struct ListingView
{
    ListingSlice slice;
    std::string keyword;
    bool byCategory = false;
    std::int64_t page = 1;
    std::int64_t pageCount = 1;
};

std::string signInPage(std::string_view formToken, std::string_view message);
std::string messagePage(std::string_view title, std::string_view message);
std::string listingPage(const ListingView &view, std::string_view account,
                        std::string_view formToken);
// id 0: a new resource.
std::string editPage(const CatalogueEntry &entry, const Problems &problems,
                     std::string_view formToken);

} // namespace CatalogueServer::AdminPages
