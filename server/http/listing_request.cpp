/*
 * Turns a raw query string into decoded name and value pairs, then checks those pairs as a listing
 * request. parseQueryString splits and percent-decodes each pair into a multimap that keeps
 * repeated names. parseListingRequest reads page, q and t from that map and fills a
 * ListingRequest, or stops at the first check that fails and gives its reason. The checks run in a
 * fixed order, so only the earliest fault is reported.
 */
#include "http/listing_request.h"

#include "store/utf8_text.h"

#include <algorithm>
#include <charconv>
#include <iterator>

namespace CatalogueServer {

namespace {

// Returns -1 for any character that is not a hex digit, so callers test for >= 0 before using the
// value.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

std::string percentDecoded(std::string_view text, PlusSign plus)
{
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+' && plus == PlusSign::Space) {
            decoded += ' ';
        } else if (c == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
                   hexValue(text[i + 2]) >= 0) {
            // Both digits must lie inside the text: "a%2" keeps its '%'. Example: "%41" gives
            // 4*16+1 = 65, which is 'A', and i skips the two digits.
            decoded += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else {
            decoded += c;
        }
    }
    return decoded;
}

namespace {

// The single value of a parameter, absent, or an error when it is given more than once.
struct SingleValue
{
    const std::string *value = nullptr;
    bool repeated = false;
};

SingleValue singleValue(const QueryParameters &parameters, std::string_view name)
{
    // The transparent comparator lets a string_view name be looked up without building a
    // std::string.
    const auto [first, last] = parameters.equal_range(name);
    if (first == last)
        return {};
    // The pointer points into parameters, so it is valid only while that map lives. repeated is
    // true when a second entry has the same name.
    return {&first->second, std::next(first) != last};
}

std::optional<std::int64_t> parsePage(std::string_view text)
{
    // Only digits pass this test, so an empty text and any sign or space are refused before
    // from_chars runs.
    if (text.empty() ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A digit string too long for 64 bits fails here. Leading zeros are accepted: "007" is page 7.
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    if (value < 1 || value > static_cast<std::uint64_t>(ListingRequest::MaxPage))
        return std::nullopt;
    return static_cast<std::int64_t>(value);
}

} // namespace

QueryParameters parseQueryString(std::string_view query)
{
    QueryParameters parameters;
    while (!query.empty()) {
        const auto ampersand = query.find('&');
        const std::string_view pair = query.substr(0, ampersand);
        query =
            ampersand == std::string_view::npos ? std::string_view() : query.substr(ampersand + 1);
        // An empty pair, as from "a=1&&b=2" or a trailing '&', is skipped.
        if (pair.empty())
            continue;
        const auto equals = pair.find('=');
        // Only the first '=' splits the pair: "a=b=c" gives name "a" and value "b=c". A pair with
        // no '=' gets an empty value.
        const std::string_view name = pair.substr(0, equals);
        const std::string_view value =
            equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1);
        parameters.emplace(percentDecoded(name, PlusSign::Space),
                           percentDecoded(value, PlusSign::Space));
    }
    return parameters;
}

ListingRequestParse parseListingRequest(const QueryParameters &parameters)
{
    ListingRequestParse result;
    const SingleValue page = singleValue(parameters, "page");
    const SingleValue keyword = singleValue(parameters, "q");
    const SingleValue type = singleValue(parameters, "t");

    // Repeats are refused before anything else is checked, even when page is missing.
    if (page.repeated || keyword.repeated || type.repeated) {
        result.error = "page, q and t may each be given once";
        return result;
    }
    if (!page.value) {
        result.error = "page is missing";
        return result;
    }
    const auto number = parsePage(*page.value);
    if (!number) {
        result.error =
            "page must be a whole number from 1 to " + std::to_string(ListingRequest::MaxPage);
        return result;
    }
    result.request.page = *number;

    // t is checked whenever it is given, even with no keyword.
    if (type.value && *type.value != "0" && *type.value != "1") {
        result.error = "t must be 0 (category) or 1 (title)";
        return result;
    }
    // A missing or empty q lists the whole catalogue, and t is not required then.
    if (!keyword.value || keyword.value->empty())
        return result;
    if (!type.value) {
        result.error = "t is required with a keyword: 0 (category) or 1 (title)";
        return result;
    }
    // This check runs on decoded text, since "%00" or a bad %XX sequence only appears once it is
    // decoded.
    if (!isValidUtf8(*keyword.value) || keyword.value->find('\0') != std::string::npos) {
        result.error = "q must be UTF-8 text without NUL characters";
        return result;
    }
    result.request.search =
        Search{*type.value == "0" ? SearchField::Category : SearchField::Title, *keyword.value};
    return result;
}

} // namespace CatalogueServer
