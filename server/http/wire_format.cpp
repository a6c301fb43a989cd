/*
 * Turns catalogue entries into the listing wire text. Each stored field is passed through
 * cleanField so it cannot contain the record separator, the field separator or the tail marker.
 * Download methods are joined into a single field and are kept only when they read back unchanged.
 * listingBody joins seven fields per record and ends the body with the tail marker, the total and
 * the page count.
 */
#include "http/wire_format.h"

#include "store/utf8_text.h"

#include <algorithm>

namespace CatalogueServer::WireFormat {

namespace {

// Removing one occurrence can join its neighbours into a new one, so repeat until none is left.
void eraseAll(std::string &text, std::string_view pattern)
{
    // The search restarts from the beginning after each erase, because the joined text can form a
    // match that starts before the erase point.
    for (auto at = text.find(pattern); at != std::string::npos; at = text.find(pattern))
        text.erase(at, pattern.size());
}

std::string cleanChoicePart(std::string_view text)
{
    std::string part = cleanField(text);
    // Erasing one pattern can form the other from the text around it, so both are erased in turn
    // until neither is found.
    while (part.find(ChoiceSeparator) != std::string::npos ||
           part.find(ChoiceTerminator) != std::string::npos) {
        eraseAll(part, ChoiceSeparator);
        eraseAll(part, ChoiceTerminator);
    }
    return part;
}

// A label ending in "/*" or a URL ending in "/**" would move the split point when joined.
bool readsBack(const std::string &label, const std::string &url)
{
    const std::string choice = label + std::string(ChoiceSeparator) + url;
    const std::string written = choice + std::string(ChoiceTerminator);
    // The joined choice must show its first terminator exactly at its end and its first separator
    // exactly after the label; otherwise a reader splitting at the first occurrence would get a
    // different label or URL.
    return written.find(ChoiceTerminator) == choice.size() &&
           choice.find(ChoiceSeparator) == label.size();
}

} // namespace

std::string cleanField(std::string_view text)
{
    std::string field = toValidUtf8(text);
    // std::erase drops every copy of each single-byte separator; the tail marker is a string, so
    // it goes through eraseAll instead.
    std::erase(field, RecordSeparator);
    std::erase(field, FieldSeparator);
    eraseAll(field, TailMarker);
    return field;
}

std::string downloadAddressField(const std::vector<DownloadMethod> &methods)
{
    std::string field;
    for (const DownloadMethod &method : methods) {
        const std::string label = cleanChoicePart(method.label);
        const std::string url = cleanChoicePart(method.url);
        // A method that fails the check is dropped entirely rather than written in an altered
        // form.
        if (!readsBack(label, url))
            continue;
        field += label;
        field += ChoiceSeparator;
        field += url;
        field += ChoiceTerminator;
    }
    return field;
}

std::string listingBody(const std::vector<CatalogueEntry> &entries, std::int64_t total,
                        std::int64_t pageCount, std::string_view detailUrlPrefix)
{
    std::string body;
    for (const CatalogueEntry &entry : entries) {
        // The id is a decimal number and needs no cleaning; the detail URL is cleaned because it
        // includes detailUrlPrefix.
        const std::string id = std::to_string(entry.id);
        const std::string fields[] = {cleanField(entry.category),
                                      cleanField(entry.title),
                                      cleanField(entry.password),
                                      cleanField(entry.timeAdded),
                                      downloadAddressField(entry.downloads),
                                      id,
                                      cleanField(std::string(detailUrlPrefix) + id)};
        // The field separator goes only between fields, while the record separator follows every
        // record, the last one included.
        for (std::size_t i = 0; i < std::size(fields); ++i) {
            if (i > 0)
                body += FieldSeparator;
            body += fields[i];
        }
        body += RecordSeparator;
    }
    // With no entries the body is only the tail: the marker, then the total, '?' and the page
    // count, so 0 and 0 give the marker followed by "0?0".
    body += TailMarker;
    body += std::to_string(total);
    body += '?';
    body += std::to_string(pageCount);
    return body;
}

} // namespace CatalogueServer::WireFormat
