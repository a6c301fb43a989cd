/*
 * Validates catalogue entries before they are stored. Every text field must fit its byte limit, be
 * valid UTF-8 and hold no NUL. Fields that travel in the listing must also avoid the wire format's
 * record, field, tail and download-method separators. problemWith stops at the first problem and
 * returns it as a message, so a caller sees one reason at a time. Times are parsed to seconds to
 * prove they are real, and download addresses go through the protocol's address check.
 */
#include "store/catalogue_rules.h"

#include "http/wire_format.h"
#include "store/utf8_text.h"

#include "protocol/download_address.h"

#include <algorithm>
#include <array>
#include <chrono>

namespace CatalogueServer::CatalogueRules {

namespace {

// Digits at [from, from + count), or nothing.
std::optional<int> digits(std::string_view text, std::size_t from, std::size_t count)
{
    // The caller must keep from + count within text, as secondsOf does by checking the length
    // first. At most four digits cannot overflow int.
    int value = 0;
    for (std::size_t i = from; i < from + count; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

std::optional<std::string> problemWithPlainText(std::string_view name, std::string_view text,
                                                std::size_t maxBytes)
{
    if (text.size() > maxBytes)
        return std::string(name) + " is longer than " + std::to_string(maxBytes) + " bytes";
    if (!isValidUtf8(text))
        return std::string(name) + " is not valid UTF-8";
    if (text.find('\0') != std::string_view::npos)
        return std::string(name) + " holds a NUL character";
    return std::nullopt;
}

// Text that also travels in the listing, where some sequences are structure.
std::optional<std::string> problemWithText(std::string_view name, std::string_view text)
{
    if (auto problem = problemWithPlainText(name, text, MaxFieldBytes))
        return problem;
    if (text.find(WireFormat::RecordSeparator) != std::string_view::npos ||
        text.find(WireFormat::FieldSeparator) != std::string_view::npos)
        return std::string(name) + " holds U+0001 or U+0002, which separate records and fields";
    if (text.find(WireFormat::TailMarker) != std::string_view::npos)
        return std::string(name) + " holds the listing's end marker ?TtbBa?";
    return std::nullopt;
}

std::optional<std::string> problemWithChoicePart(std::string_view name, std::string_view text)
{
    if (auto problem = problemWithText(name, text))
        return problem;
    if (text.find(WireFormat::ChoiceSeparator) != std::string_view::npos ||
        text.find(WireFormat::ChoiceTerminator) != std::string_view::npos)
        return std::string(name) + " holds /*/ or /**/, which separate download methods";
    return std::nullopt;
}

// Joined as "label/*/url/**/", the first separators must be the ones we wrote.
bool readsBack(const DownloadMethod &method)
{
    const std::string choice = method.label + std::string(WireFormat::ChoiceSeparator) + method.url;
    const std::string written = choice + std::string(WireFormat::ChoiceTerminator);
    return written.find(WireFormat::ChoiceTerminator) == choice.size() &&
           choice.find(WireFormat::ChoiceSeparator) == method.label.size();
}

} // namespace

std::optional<std::int64_t> secondsOf(std::string_view time)
{
    // Checking the length and the separator positions first keeps every digits() call inside the
    // 19 characters.
    if (time.size() != 19 || time[4] != '-' || time[7] != '-' || time[10] != ' ' ||
        time[13] != ':' || time[16] != ':')
        return std::nullopt;
    const auto year = digits(time, 0, 4);
    const auto month = digits(time, 5, 2);
    const auto day = digits(time, 8, 2);
    const auto hour = digits(time, 11, 2);
    const auto minute = digits(time, 14, 2);
    const auto second = digits(time, 17, 2);
    // Only the time parts are range-checked here. Month and day ranges are left to
    // year_month_day::ok(), which also rejects February 29 in a non-leap year.
    if (!year || !month || !day || !hour || !minute || !second || *hour > 23 || *minute > 59 ||
        *second > 59)
        return std::nullopt;
    using namespace std::chrono;
    const year_month_day date{std::chrono::year(*year), std::chrono::month(unsigned(*month)),
                              std::chrono::day(unsigned(*day))};
    if (!date.ok())
        return std::nullopt;
    constexpr year_month_day origin{std::chrono::year(0), January, std::chrono::day(1)};
    // Counting from year 0 makes 0000-01-01 00:00:01 give 1, and each later day adds 86400.
    const std::int64_t days = (sys_days(date) - sys_days(origin)).count();
    return days * 86400 + *hour * 3600 + *minute * 60 + *second;
}

std::optional<std::string> problemWith(const CatalogueEntry &entry)
{
    // An id of 0 passes here because it means "not given".
    if (entry.id < 0 || entry.id > MaxId)
        return "id must be a whole number from 1 to " + std::to_string(MaxId);
    const std::array<std::pair<std::string_view, std::string_view>, 4> fields{
        {{"category", entry.category},
         {"title", entry.title},
         {"password", entry.password},
         {"time_added", entry.timeAdded}}};
    for (const auto &[name, text] : fields) {
        if (auto problem = problemWithText(name, text))
            return problem;
    }
    // Only the description page shows it, so the listing's separators may appear in it.
    if (auto problem = problemWithPlainText("description", entry.description, MaxDescriptionBytes))
        return problem;
    // The text checks run first, so a time holding a separator reports the separator rather than
    // the format.
    if (!secondsOf(entry.timeAdded))
        return "time_added is not a real time written as YYYY-MM-DD HH:MM:SS";
    if (entry.downloads.size() > MaxDownloads)
        return "more than " + std::to_string(MaxDownloads) + " download methods";
    for (std::size_t i = 0; i < entry.downloads.size(); ++i) {
        const DownloadMethod &method = entry.downloads[i];
        // Messages number the methods from 1, as in "download 2 url".
        const std::string which = "download " + std::to_string(i + 1) + " ";
        if (auto problem = problemWithChoicePart(which + "label", method.label))
            return problem;
        if (auto problem = problemWithChoicePart(which + "url", method.url))
            return problem;
        if (method.label.empty())
            return which + "label is empty";
        const auto verdict = Protocol::checkDownloadAddress(method.url);
        if (verdict != Protocol::AddressVerdict::Allowed)
            return which + "url is refused: " + std::string(Protocol::describe(verdict));
        // This runs after the part checks, which already reject whole separators. Only separators
        // formed across the join are left.
        if (!readsBack(method))
            return which + "would not read back as written (a label ending in /* or a url "
                           "ending in /**)";
    }
    return std::nullopt;
}

std::string asciiLower(std::string_view text)
{
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
    return lower;
}

std::size_t characterCount(std::string_view utf8)
{
    return static_cast<std::size_t>(std::count_if(utf8.begin(), utf8.end(), [](char c) {
        // Counts every byte that is not a continuation byte (10xxxxxx), which gives one per code
        // point. For example, "é" (C3 A9) counts as 1.
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

} // namespace CatalogueServer::CatalogueRules
