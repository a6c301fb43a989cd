/*
 * Moves catalogue entries between files in CSV or JSON Lines and a CatalogueRepository. Each
 * reader turns the input into ReadRow values, one per record, and hands them to a visitor.
 * importCatalogue's visitor applies the catalogue rules and a duplicate-id check, puts good rows
 * into one import and commits that import only at the end, when no fatal problem was met and
 * either no row was bad or bad rows may be skipped. Export walks forEachEntry and writes rows in
 * the same columns, so the readers can read its files back.
 */
#include "transfer/catalogue_transfer.h"

#include "store/catalogue_rules.h"
#include "store/utf8_text.h"

#include <nlohmann/json.hpp>

#include <array>
#include <istream>
#include <ostream>
#include <unordered_map>
#include <vector>

namespace CatalogueServer::CatalogueTransfer {

namespace {

using Json = nlohmann::ordered_json;

// The order here matches the Column enum, so an enum value indexes this array directly; the id
// comes first, which readJsonLines relies on.
constexpr std::array<std::string_view, 7> ColumnNames{
    "id", "category", "title", "password", "time_added", "downloads", "description"};
enum Column
{
    IdColumn,
    CategoryColumn,
    TitleColumn,
    PasswordColumn,
    TimeColumn,
    DownloadsColumn,
    DescriptionColumn
};
// Columns and members that a row may leave out.
constexpr bool isOptional(std::size_t column)
{
    return column == IdColumn || column == DescriptionColumn;
}

// One row as read: an entry, or why there is none. A fatal problem means the rest of the input
// cannot be read.
struct ReadRow
{
    // The line the record starts on, 1-based; a CSV record with quoted line breaks spans several
    // lines.
    std::int64_t line = 0;
    std::optional<CatalogueEntry> entry;
    std::string problem;
    bool fatal = false;
};

// For example "[json.exception.parse_error.101] parse error ..." becomes "parse error ..."; other
// messages pass unchanged.
std::string plainMessage(const std::exception &error)
{
    // nlohmann's messages start with "[json.exception.NAME.NNN] ".
    std::string message = error.what();
    if (const auto close = message.find("] ");
        message.starts_with("[json.") && close != std::string::npos)
        message.erase(0, close + 2);
    return message;
}

std::optional<std::int64_t> parseId(std::string_view text)
{
    // Sixteen digits hold every id and cannot overflow; the rules check the range.
    if (text.empty() || text.size() > 16)
        return std::nullopt;
    // Signs, spaces and other characters are refused; "007" gives 7, and "0" gives 0, the same id
    // an empty cell leaves.
    std::int64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

// The id member, 0 when absent or null.
std::optional<std::int64_t> idOf(const Json &value)
{
    if (value.is_null())
        return 0;
    // Unsigned values up to MaxId + 1 pass through unchanged. is_number_integer also holds for
    // unsigned values, so a larger unsigned value, like any negative one, becomes -1; floats,
    // strings and other kinds give nullopt.
    if (value.is_number_unsigned() &&
        value.get<std::uint64_t>() <= static_cast<std::uint64_t>(CatalogueRules::MaxId) + 1)
        return static_cast<std::int64_t>(value.get<std::uint64_t>());
    if (value.is_number_integer())
        return -1; // negative: refused by the rules
    return std::nullopt;
}

// Why a downloads value is not an array of {"label", "url"} strings, or nothing.
std::optional<std::string> readDownloads(const Json &value, std::vector<DownloadMethod> &methods)
{
    if (!value.is_array())
        return "downloads must be a JSON array of {\"label\", \"url\"} objects";
    // An empty array is accepted; each item must have exactly the two string members, and the
    // methods read before a bad item stay appended.
    for (const Json &item : value) {
        if (!item.is_object() || item.size() != 2 || !item.contains("label") ||
            !item.contains("url") || !item["label"].is_string() || !item["url"].is_string())
            return "each download must be an object with the strings \"label\" and \"url\" only";
        methods.push_back({item["label"].get<std::string>(), item["url"].get<std::string>()});
    }
    return std::nullopt;
}

// Reads bytes with a bound, counting lines.
class Input
{
public:
    // Works on the stream buffer directly, byte by byte; a stream without a buffer reads as empty.
    explicit Input(std::istream &stream)
        : m_buffer(stream.rdbuf())
    {}

    // The next byte, or -1 at the end.
    int next()
    {
        const int c = m_buffer ? m_buffer->sbumpc() : -1;
        // The count rises once the newline is consumed, so line() is the line of the byte that
        // comes next.
        if (c == '\n')
            ++m_line;
        return c == std::char_traits<char>::eof() ? -1 : c;
    }
    int peek()
    {
        const int c = m_buffer ? m_buffer->sgetc() : -1;
        return c == std::char_traits<char>::eof() ? -1 : c;
    }
    // 1-based number of the line the next byte is on.
    std::int64_t line() const { return m_line; }

    // Drops the UTF-8 byte order mark from the start of the input.
    void skipByteOrderMark()
    {
        if (peek() != 0xEF)
            return;
        next();
        if (peek() == 0xBB) {
            next();
            if (peek() == 0xBF)
                next();
        }
    }

private:
    std::streambuf *m_buffer;
    std::int64_t m_line = 1;
};

// RFC 4180 with LF or CRLF line ends; quoted fields may hold separators, doubled quotes and
// line breaks.
class CsvReader
{
public:
    explicit CsvReader(std::istream &stream)
        : m_input(stream)
    {
        m_input.skipByteOrderMark();
    }

    // False at the end of the input. A record that breaks the rules comes back with a problem.
    bool nextRecord(std::vector<std::string> &fields, std::int64_t &line, std::string &problem,
                    bool &fatal)
    {
        fields.clear();
        problem.clear();
        fatal = false;
        // The line is taken before any byte is read, so a record that spans lines reports where it
        // starts.
        line = m_input.line();
        // A record is read only when a byte remains, so a final newline ends the input without an
        // extra empty record.
        if (m_input.peek() < 0)
            return false;
        std::string field;
        std::size_t bytes = 0;
        bool quoted = false;
        bool afterQuoted = false;
        for (;;) {
            int c = m_input.next();
            // Past this bound the reader no longer knows where records start, so the problem is
            // fatal; the end of the input is counted as a byte too.
            if (++bytes > MaxRowBytes) {
                problem = "row longer than " + std::to_string(MaxRowBytes) + " bytes";
                fatal = true;
                return true;
            }
            if (quoted) {
                // An end of input inside quotes leaves the rest of the file unreadable as records,
                // so this is fatal.
                if (c < 0) {
                    problem = "a quoted field is never closed";
                    fatal = true;
                    return true;
                }
                if (c == '"') {
                    // A doubled quote inside quotes stands for one literal quote; a single one
                    // closes the field.
                    if (m_input.peek() == '"') {
                        m_input.next();
                        field += '"';
                    } else {
                        quoted = false;
                        afterQuoted = true;
                    }
                } else {
                    field += static_cast<char>(c);
                }
                continue;
            }
            // A field ends at a comma, a newline, the end of the input or CRLF; a lone CR stays in
            // the field. The end of the input still closes the last field, so a final line without
            // a newline is a record.
            if (c == ',' || c == '\n' || c < 0 || (c == '\r' && m_input.peek() == '\n')) {
                if (c == '\r')
                    m_input.next();
                fields.push_back(std::move(field));
                field.clear();
                afterQuoted = false;
                if (c != ',')
                    return true;
                continue;
            }
            // Text after a closing quote is dropped but the record is read on to its end, so the
            // next record starts in the right place; only the first problem is kept.
            if (afterQuoted) {
                if (problem.empty())
                    problem = "text after a closing quote";
                continue;
            }
            // A quote opens quoting only at the start of a field; elsewhere it is dropped and
            // reported.
            if (c == '"') {
                if (field.empty())
                    quoted = true;
                else if (problem.empty())
                    problem = "a quote inside a field that does not start with one";
                continue;
            }
            field += static_cast<char>(c);
        }
    }

private:
    Input m_input;
};

template <typename Visit> void readCsv(std::istream &stream, Visit &&visit)
{
    CsvReader reader(stream);
    std::vector<std::string> fields;
    std::int64_t line = 0;
    std::string problem;
    bool fatal = false;
    if (!reader.nextRecord(fields, line, problem, fatal)) {
        visit(ReadRow{1, std::nullopt, "the file is empty: a header row is needed", true});
        return;
    }
    if (!problem.empty()) {
        visit(ReadRow{line, std::nullopt, "header: " + problem, true});
        return;
    }
    // For each known column, its position in the header; a column left out of the header stays
    // empty.
    std::array<std::optional<std::size_t>, ColumnNames.size()> index;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const auto name = std::find(ColumnNames.begin(), ColumnNames.end(), fields[i]);
        // An unknown or repeated name is fatal, since the rows could not be mapped; the name is
        // made valid UTF-8 before it is quoted.
        if (name == ColumnNames.end() || index[std::size_t(name - ColumnNames.begin())]) {
            visit(ReadRow{line, std::nullopt,
                          "header: unknown or repeated column \"" + toValidUtf8(fields[i]) +
                              "\"; the columns are id (optional), category, title, password, "
                              "time_added, downloads, description (optional)",
                          true});
            return;
        }
        index[std::size_t(name - ColumnNames.begin())] = i;
    }
    for (std::size_t column = 0; column < ColumnNames.size(); ++column) {
        if (!index[column] && !isOptional(column)) {
            visit(ReadRow{line, std::nullopt,
                          "header: column " + std::string(ColumnNames[column]) + " is missing",
                          true});
            return;
        }
    }
    // Every later record must have as many fields as the header.
    const std::size_t columnCount = fields.size();
    while (reader.nextRecord(fields, line, problem, fatal)) {
        ReadRow row{line, std::nullopt, problem, fatal};
        // At least five columns are required, so one empty field is never a row: it is a blank
        // line and is skipped without being counted.
        if (row.problem.empty() && fields.size() == 1 && fields.front().empty())
            continue; // a blank line
        if (row.problem.empty() && fields.size() != columnCount)
            row.problem = "expected " + std::to_string(columnCount) + " fields, found " +
                          std::to_string(fields.size());
        if (row.problem.empty()) {
            CatalogueEntry entry;
            // at returns the field itself, so the moves below take the strings out of fields
            // instead of copying them.
            const auto at = [&](Column column) -> std::string & { return fields[*index[column]]; };
            // An empty id cell leaves entry.id as constructed; a bad id records a problem, yet the
            // other fields are still moved in.
            if (index[IdColumn] && !at(IdColumn).empty()) {
                const auto id = parseId(at(IdColumn));
                if (!id)
                    row.problem = "id must be a whole number from 1 to " +
                                  std::to_string(CatalogueRules::MaxId);
                entry.id = id.value_or(0);
            }
            entry.category = std::move(at(CategoryColumn));
            entry.title = std::move(at(TitleColumn));
            entry.password = std::move(at(PasswordColumn));
            entry.timeAdded = std::move(at(TimeColumn));
            if (index[DescriptionColumn])
                entry.description = std::move(at(DescriptionColumn));
            // An empty downloads cell means no methods; the JSON is parsed only when the row has
            // no problem yet, and parse errors become the row's problem.
            if (row.problem.empty() && !at(DownloadsColumn).empty()) {
                try {
                    if (auto bad = readDownloads(Json::parse(at(DownloadsColumn)), entry.downloads))
                        row.problem = *bad;
                } catch (const Json::exception &error) {
                    row.problem = "downloads: " + plainMessage(error);
                }
            }
            // entry is set only for a row without a problem, which importCatalogue relies on when
            // it reads *row.entry.
            if (row.problem.empty())
                row.entry = std::move(entry);
        }
        visit(row);
        // After a fatal row the rest of the input is not read.
        if (row.fatal)
            return;
    }
}

// Parses one JSON text, refusing an object that names a member twice at any depth (the parser
// would keep only the last one, silently) or that has more members than a row: each member
// costs the ordered object a search through all before it.
Json parseRowJson(const std::string &text)
{
    // One list of member names per object that is open; inner objects push and pop, so each name
    // is checked only against its siblings.
    std::vector<std::vector<std::string>> names; // of each object being read
    return Json::parse(text, [&](int, Json::parse_event_t event, Json &parsed) {
        if (event == Json::parse_event_t::object_start) {
            names.emplace_back();
        } else if (event == Json::parse_event_t::object_end) {
            names.pop_back();
        } else if (event == Json::parse_event_t::key) {
            auto &seen = names.back();
            // On a key event, parsed holds the member name.
            std::string name = parsed.get<std::string>();
            if (std::find(seen.begin(), seen.end(), name) != seen.end())
                throw std::invalid_argument("member \"" + name + "\" is given twice");
            // Seven names are already present when an eighth arrives, so an object may have at
            // most seven members at any depth.
            if (seen.size() == ColumnNames.size())
                throw std::invalid_argument("an object has more than " +
                                            std::to_string(ColumnNames.size()) + " members");
            seen.push_back(std::move(name));
        }
        // Returning true keeps every value; refusal happens only by throwing, and readJsonLines
        // catches what is thrown.
        return true;
    });
}

template <typename Visit> void readJsonLines(std::istream &stream, Visit &&visit)
{
    Input input(stream);
    input.skipByteOrderMark();
    std::string line;
    while (input.peek() >= 0) {
        // Taken before the line is read, so problems name the line the row is on.
        const std::int64_t number = input.line();
        line.clear();
        // The test fires when a byte arrives while MaxRowBytes bytes are already stored, so a line
        // of exactly that length is accepted.
        for (int c = input.next(); c >= 0 && c != '\n'; c = input.next()) {
            // A line that never ends must not be read for ever; nothing after it can be trusted
            // to start a row.
            if (line.size() == MaxRowBytes) {
                visit(ReadRow{number, std::nullopt,
                              "row longer than " + std::to_string(MaxRowBytes) + " bytes", true});
                return;
            }
            line += static_cast<char>(c);
        }
        // Lines of only spaces, tabs and CR are skipped without being counted; a CR left before
        // the newline is otherwise whitespace to the parser.
        if (line.find_first_not_of(" \t\r") == std::string::npos)
            continue;
        // Apart from an overlong line, every problem stays within its own line, so a JSON row is
        // never fatal.
        ReadRow row{number, std::nullopt, {}, false};
        try {
            const Json object = parseRowJson(line);
            CatalogueEntry entry;
            if (!object.is_object())
                throw std::invalid_argument("a row must be a JSON object");
            // Members are seen in file order: the id passes through idOf, downloads through
            // readDownloads, and every other known member must be a string.
            for (const auto &[name, value] : object.items()) {
                const auto column = std::find(ColumnNames.begin(), ColumnNames.end(), name);
                if (column == ColumnNames.end())
                    throw std::invalid_argument("unknown member \"" + name + "\"");
                if (column == ColumnNames.begin()) {
                    const auto id = idOf(value);
                    if (!id)
                        throw std::invalid_argument("id must be a whole number");
                    entry.id = *id;
                } else if (*column == "downloads") {
                    if (auto bad = readDownloads(value, entry.downloads))
                        throw std::invalid_argument(*bad);
                } else if (!value.is_string()) {
                    throw std::invalid_argument(std::string(*column) + " must be a string");
                }
            }
            for (std::size_t column = 0; column < ColumnNames.size(); ++column) {
                // Presence is checked here, before the const lookups below, which need the member
                // to exist.
                if (!isOptional(column) && !object.contains(ColumnNames[column]))
                    throw std::invalid_argument(std::string(ColumnNames[column]) + " is missing");
            }
            entry.category = object["category"].get<std::string>();
            entry.title = object["title"].get<std::string>();
            entry.password = object["password"].get<std::string>();
            entry.timeAdded = object["time_added"].get<std::string>();
            if (const auto description = object.find("description"); description != object.end())
                entry.description = description->get<std::string>();
            row.entry = std::move(entry);
        } catch (const std::exception &error) {
            row.problem = plainMessage(error);
        }
        visit(row);
    }
}

Json downloadsJson(const std::vector<DownloadMethod> &methods)
{
    // An empty list still gives [], so every exported row holds an array.
    Json array = Json::array();
    for (const DownloadMethod &method : methods)
        array.push_back({{"label", method.label}, {"url", method.url}});
    return array;
}

std::string dump(const Json &value)
{
    // Compact output that keeps non-ASCII text as it is; invalid UTF-8 is replaced instead of
    // making dump throw.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Problems quote bytes from the file; they must not reach a terminal as control sequences.
std::string printable(std::string_view text)
{
    std::string result;
    // After the text is made valid, C0 controls and DEL become \xHH; an escape byte, for example,
    // prints as \x1B and a newline as \x0A. Bytes of 0x80 and above belong to valid characters and
    // pass through.
    for (const char c : toValidUtf8(text)) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            constexpr std::string_view hex = "0123456789ABCDEF";
            result += "\\x";
            result += hex[byte >> 4];
            result += hex[byte & 0xF];
        } else {
            result += c;
        }
    }
    return result;
}

void writeCsvField(std::ostream &output, std::string_view text)
{
    // Every field is quoted and inner quotes are doubled, so commas and line breaks survive; 5"
    // disk is written as "5"" disk".
    output << '"';
    for (const char c : toValidUtf8(text)) {
        if (c == '"')
            output << '"';
        output << c;
    }
    output << '"';
}

} // namespace

std::optional<Format> formatNamed(std::string_view name)
{
    // Names must match exactly, in lower case.
    if (name == "csv")
        return Format::Csv;
    if (name == "jsonl")
        return Format::JsonLines;
    return std::nullopt;
}

std::optional<Format> formatOfFile(const std::filesystem::path &file)
{
    const std::string extension = CatalogueRules::asciiLower(file.extension().string());
    // The extension includes its dot, which substr(1) drops after lowering, so data.CSV gives Csv;
    // a file without an extension has no format.
    return extension.empty() ? std::nullopt : formatNamed(std::string_view(extension).substr(1));
}

ImportReport importCatalogue(CatalogueRepository &repository, std::istream &input, Format format,
                             bool skipBad, std::ostream &problems, ImportMode mode)
{
    ImportReport report;
    // The import is started before any row is read; rows are put into it as they pass, but it is
    // committed only at the end.
    const auto import = repository.startImport(mode);
    // The first line of each id given, so a repeat can name it; rows without an id (0) are not
    // tracked.
    std::unordered_map<std::int64_t, std::int64_t> lineOfId;
    bool fatal = false;
    const auto visit = [&](const ReadRow &row) {
        ++report.rows;
        std::string problem = row.problem;
        // The rules are applied only when the reader found no problem, which is exactly when
        // row.entry is set.
        if (problem.empty())
            problem = CatalogueRules::problemWith(*row.entry).value_or(std::string());
        if (problem.empty() && row.entry->id != 0) {
            const auto [seen, added] = lineOfId.emplace(row.entry->id, row.line);
            if (!added)
                problem = "id " + std::to_string(row.entry->id) + " is already given on line " +
                          std::to_string(seen->second);
        }
        if (!problem.empty()) {
            // A fatal row stops the whole import, even when bad rows may be skipped.
            fatal = fatal || row.fatal;
            // Every bad row is counted, but only the first ReportedProblems are printed.
            if (++report.badRows <= std::int64_t(ReportedProblems))
                problems << "line " << row.line << ": " << printable(problem) << "\n";
            return;
        }
        // After a bad row nothing will be kept, but the rest is still checked and reported.
        if (skipBad || report.badRows == 0) {
            import->put(*row.entry);
            ++report.imported;
        }
    };
    if (format == Format::Csv)
        readCsv(input, visit);
    else
        readJsonLines(input, visit);
    if (report.badRows > std::int64_t(ReportedProblems))
        problems << "... and " << report.badRows - std::int64_t(ReportedProblems)
                 << " more bad rows\n";
    // Returning here leaves the import uncommitted, so rows put before a bad one are never
    // written, and imported is reported as 0.
    if (fatal || (report.badRows > 0 && !skipBad)) {
        report.imported = 0;
        return report;
    }
    import->commit();
    // written is true only after commit has returned.
    report.written = true;
    return report;
}

std::int64_t exportCatalogue(CatalogueRepository &repository, std::ostream &output, Format format)
{
    std::int64_t count = 0;
    if (format == Format::Csv)
        output << "id,category,title,password,time_added,downloads,description\r\n";
    repository.forEachEntry([&](const CatalogueEntry &entry) {
        ++count;
        if (format == Format::Csv) {
            // The id is a plain number and needs no quoting; every text field is quoted.
            output << entry.id << ',';
            for (const std::string *text :
                 {&entry.category, &entry.title, &entry.password, &entry.timeAdded}) {
                writeCsvField(output, *text);
                output << ',';
            }
            // The downloads are written as compact JSON inside one quoted field, which readCsv
            // parses back.
            writeCsvField(output, dump(downloadsJson(entry.downloads)));
            output << ',';
            writeCsvField(output, entry.description);
            output << "\r\n";
        } else {
            writeJsonLine(output, entry);
        }
    });
    return count;
}

void writeJsonLine(std::ostream &output, const CatalogueEntry &entry)
{
    // All seven members are written, id and description included, in ColumnNames order, which
    // ordered_json keeps.
    const Json object = {{"id", entry.id},
                         {"category", entry.category},
                         {"title", entry.title},
                         {"password", entry.password},
                         {"time_added", entry.timeAdded},
                         {"downloads", downloadsJson(entry.downloads)},
                         {"description", entry.description}};
    // dump escapes line breaks inside strings, so each entry stays on one line, as readJsonLines
    // expects.
    output << dump(object) << '\n';
}

} // namespace CatalogueServer::CatalogueTransfer
