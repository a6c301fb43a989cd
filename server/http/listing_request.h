#pragma once

#include "store/catalogue_repository.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace CatalogueServer {

using QueryParameters = std::multimap<std::string, std::string, std::less<>>;

enum class PlusSign
{
    Space, // in a query
    Plus   // in a path
};

// %XX becomes the byte; a '%' not followed by two hex digits stays as it is.
std::string percentDecoded(std::string_view text, PlusSign plus);

// Splits a raw query string at '&' and each pair at its first '=', then decodes '+' as a space
// and %XX as a byte; a '%' not followed by two hex digits stays as it is.
QueryParameters parseQueryString(std::string_view query);

// What a listing request asks for: page N of the catalogue, or of a search when a non-empty
// keyword is given.
struct ListingRequest
{
    static constexpr std::int64_t MaxPage = 1'000'000;

    std::int64_t page = 1;
    std::optional<Search> search;
};

// Either a request or the one-line reason it was refused.
struct ListingRequestParse
{
    ListingRequest request;
    std::string error;

    bool ok() const { return error.empty(); }
};

// page: decimal 1..MaxPage. q: UTF-8 keyword; present but empty means the whole catalogue.
// t: "0" category, "1" title; required with a non-empty q, and checked whenever given.
ListingRequestParse parseListingRequest(const QueryParameters &parameters);

} // namespace CatalogueServer
