#include "http/request_head.h"

#include <algorithm>
#include <charconv>

namespace CatalogueServer {

namespace {

constexpr std::string_view ContentLength = "Content-Length";
constexpr std::string_view TransferEncoding = "Transfer-Encoding";

// RFC 9110 5.6.2: the characters of a token.
bool isTokenCharacter(char c)
{
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
        return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool isToken(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), isTokenCharacter);
}

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; };
               return lower(x) == lower(y);
           });
}

std::string_view fieldValue(const HeaderFields &fields, std::string_view name)
{
    for (const auto &[fieldName, value] : fields) {
        if (equalsIgnoringCase(fieldName, name))
            return value;
    }
    return {};
}

bool startsWithIgnoringCase(std::string_view text, std::string_view start)
{
    return text.size() >= start.size() && equalsIgnoringCase(text.substr(0, start.size()), start);
}

std::size_t fieldCount(const HeaderFields &fields, std::string_view name)
{
    return static_cast<std::size_t>(
        std::count_if(fields.begin(), fields.end(),
                      [name](const auto &field) { return equalsIgnoringCase(field.first, name); }));
}

} // namespace

HeadRefusal checkRequestTarget(std::string_view target)
{
    if (target.size() > RequestHeadLimits::MaxTarget)
        return {414, "request target too long"};
    const std::size_t query = target.find('?');
    if (query != std::string_view::npos &&
        static_cast<std::size_t>(std::count(target.begin() + query, target.end(), '&')) >=
            RequestHeadLimits::MaxQueryParameters)
        return {414, "too many query parameters"};
    return {};
}

HeadRefusal checkHeaderFields(const HeaderFields &fields, std::size_t requestLineBytes,
                              std::uint64_t maxBody)
{
    std::size_t bytes = requestLineBytes + 2; // the empty line that ends the head
    for (const auto &[name, value] : fields) {
        if (!isToken(name))
            return {400, "bad request"};
        // A parser that joins a folded line onto the name turns "Content-Length:" and its
        // continuation into an unknown field; a proxy may still frame by it.
        for (const std::string_view framing : {ContentLength, TransferEncoding}) {
            if (name.size() > framing.size() && startsWithIgnoringCase(name, framing))
                return {400, "bad request"};
        }
        bytes += name.size() + value.size() + 4; // ": " and the line end
    }
    if (fields.size() > RequestHeadLimits::MaxFields || bytes > RequestHeadLimits::MaxHeadBytes)
        return {431, "request header fields too large"};

    // Framing that two parsers could read two ways is refused, so nothing can smuggle a
    // second request past a proxy in front of us.
    const std::size_t lengths = fieldCount(fields, ContentLength);
    const std::size_t encodings = fieldCount(fields, TransferEncoding);
    if (lengths > 1 || encodings > 1 || (lengths > 0 && encodings > 0))
        return {400, "bad request"};
    if (encodings == 1) {
        if (!equalsIgnoringCase(fieldValue(fields, TransferEncoding), "chunked"))
            return {400, "bad request"};
        // An answer cannot be given in the middle of a body, so a body whose size is not
        // known in advance is refused before it starts.
        return {411, "length required"};
    }
    if (lengths == 0)
        return {};
    const std::string_view length = fieldValue(fields, ContentLength);
    if (length.empty() ||
        !std::all_of(length.begin(), length.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return {400, "bad request"};
    std::uint64_t size = 0;
    const auto [end, error] = std::from_chars(length.data(), length.data() + length.size(), size);
    if (error == std::errc::result_out_of_range || size > maxBody)
        return {413, "request body too large"};
    return {};
}

} // namespace CatalogueServer
