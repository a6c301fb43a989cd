/*
 * Turns an urlencoded admin form body into a multimap of fields, builds a catalogue entry from it,
 * and maps a rule's complaint to the field it belongs to. It also reads one cookie out of a Cookie
 * header. Repeated names such as label and url keep their posted order, and entryFrom relies on
 * that order to pair them by position.
 */
#include "admin/admin_form.h"

#include "http/listing_request.h"

#include <array>

namespace CatalogueServer::AdminForm {

Fields parse(std::string_view body)
{
    const QueryParameters parameters = parseQueryString(body);
    return Fields(parameters.begin(), parameters.end());
}

std::string value(const Fields &fields, std::string_view name)
{
    const auto found = fields.find(name);
    return found == fields.end() ? std::string() : found->second;
}

std::string_view cookie(std::string_view header, std::string_view name)
{
    while (!header.empty()) {
        // npos is clamped to the size so the last pair runs to the end. For example, "a=1; sid=xy"
        // with name "sid" first gives "a=1", then " sid=xy", whose leading space is stripped,
        // giving "xy".
        const std::size_t end = std::min(header.find(';'), header.size());
        std::string_view pair = header.substr(0, end);
        header.remove_prefix(std::min(end + 1, header.size()));
        while (!pair.empty() && pair.front() == ' ')
            pair.remove_prefix(1);
        const std::size_t equals = pair.find('=');
        if (equals != std::string_view::npos && pair.substr(0, equals) == name)
            return pair.substr(equals + 1);
    }
    return {};
}

CatalogueEntry entryFrom(const Fields &fields)
{
    CatalogueEntry entry;
    entry.category = value(fields, "category");
    entry.title = value(fields, "title");
    entry.password = value(fields, "password");
    entry.timeAdded = value(fields, "time_added");
    // Browsers send a text area's line ends as CR LF.
    for (const char c : value(fields, "description")) {
        if (c != '\r')
            entry.description += c;
    }
    const auto [labelsBegin, labelsEnd] = fields.equal_range("label");
    const auto [urlsBegin, urlsEnd] = fields.equal_range("url");
    auto label = labelsBegin;
    auto url = urlsBegin;
    // The nth label goes with the nth url, and when one list is longer its extras get an empty
    // partner. Rows with both parts empty, such as the edit page's blank rows, are dropped.
    for (; label != labelsEnd || url != urlsEnd;) {
        DownloadMethod method;
        if (label != labelsEnd)
            method.label = (label++)->second;
        if (url != urlsEnd)
            method.url = (url++)->second;
        if (!method.label.empty() || !method.url.empty())
            entry.downloads.push_back(std::move(method));
    }
    return entry;
}

std::string fieldOfProblem(std::string_view problem)
{
    constexpr std::array<std::pair<std::string_view, std::string_view>, 8> starts{{
        {"category", "category"},
        {"title", "title"},
        {"password", "password"},
        {"time_added", "time_added"},
        {"description", "description"},
        {"download", "downloads"},
        {"more than", "downloads"},
        {"id", ""},
    }};
    // The first matching start wins, so order matters. A complaint that matches none belongs to
    // the whole resource, just like one starting with "id".
    for (const auto &[start, field] : starts) {
        if (problem.starts_with(start))
            return std::string(field);
    }
    return {};
}

} // namespace CatalogueServer::AdminForm
