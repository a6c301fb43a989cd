/*
 * Stores catalogue entries in SQLite as resource rows with ordered download_method rows, and
 * answers the listing, detail, category and newest queries. Each public read takes m_mutex,
 * prepares a statement and goes through readEntries. readEntries collects the resource rows, then
 * loads each entry's downloads in position order. createFile builds a new file under a .partial
 * name inside one transaction and renames it into place. The constructor only opens an existing
 * file, turns foreign keys on and runs the repeatable schema.
 */
#include "catalogue_repository.h"

#include <system_error>

namespace CatalogueServer {

namespace {

// Every statement uses IF NOT EXISTS, so running it on an existing catalogue changes nothing. The
// resource_newest index matches the newest-first ORDER BY of the queries below.
constexpr const char *Schema = R"sql(
CREATE TABLE IF NOT EXISTS resource (
    id INTEGER PRIMARY KEY,
    category TEXT NOT NULL,
    title TEXT NOT NULL,
    password TEXT NOT NULL,
    time_added TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS resource_newest ON resource (time_added DESC, id DESC);
CREATE TABLE IF NOT EXISTS download_method (
    resource_id INTEGER NOT NULL REFERENCES resource (id) ON DELETE CASCADE,
    position INTEGER NOT NULL,
    label TEXT NOT NULL,
    url TEXT NOT NULL,
    PRIMARY KEY (resource_id, position)
);
)sql";

constexpr const char *Columns = "SELECT id, category, title, password, time_added FROM resource ";
// ?2 and ?3 are limit and offset. ?1 is kept for the keyword in the WHERE clause, so the numbering
// is the same with or without a search.
constexpr const char *Newest = " ORDER BY time_added DESC, id DESC LIMIT ?2 OFFSET ?3";

bool isFiltering(const std::optional<Search> &search)
{
    return search && !search->keyword.empty();
}

// SQLite's lower() folds ASCII letters only, which is the matching we want; instr() takes the
// keyword literally, so '%', '_' and quotes in it mean nothing special.
std::string whereClause(const std::optional<Search> &search)
{
    // No search, or an empty keyword, gives no WHERE clause, so every row counts.
    if (!isFiltering(search))
        return {};
    return search->field == SearchField::Category ? "WHERE instr(lower(category), lower(?1)) > 0"
                                                  : "WHERE instr(lower(title), lower(?1)) > 0";
}

} // namespace

CatalogueRepository::CatalogueRepository(const std::filesystem::path &file)
    : m_db(file.string(), SqliteDatabase::OpenMode::ExistingFile)
{
    m_db.execute("PRAGMA foreign_keys = ON");
    createSchema(m_db);
}

void CatalogueRepository::createFile(const std::filesystem::path &file,
                                     const std::vector<CatalogueEntry> &entries)
{
    // A leftover .partial from an interrupted earlier run is removed first; errors, such as there
    // being none, are ignored.
    std::filesystem::path partial = file;
    partial += ".partial";
    std::error_code ignored;
    std::filesystem::remove(partial, ignored);
    {
        SqliteDatabase db(partial.string(), SqliteDatabase::OpenMode::CreateFile);
        db.execute("BEGIN");
        createSchema(db);
        insert(db, entries);
        db.execute("COMMIT");
    }
    // The rename is what makes the file appear at its final name, so a reader there never meets a
    // half-written catalogue.
    std::filesystem::rename(partial, file);
}

void CatalogueRepository::createSchema(SqliteDatabase &db)
{
    db.execute(Schema);
}

void CatalogueRepository::insert(SqliteDatabase &db, const std::vector<CatalogueEntry> &entries)
{
    auto resource = db.prepare(
        "INSERT INTO resource (category, title, password, time_added) VALUES (?1, ?2, ?3, ?4)");
    auto method = db.prepare(
        "INSERT INTO download_method (resource_id, position, label, url) VALUES (?1, ?2, ?3, ?4)");
    // Positions restart at 0 for each entry and keep the order of entry.downloads. The reset after
    // each step lets the statement be bound and run again.
    for (const CatalogueEntry &entry : entries) {
        resource.bind(1, entry.category)
            .bind(2, entry.title)
            .bind(3, entry.password)
            .bind(4, entry.timeAdded);
        resource.step();
        resource.reset();
        // Read right after the resource insert, so the download rows point at the row just added.
        const std::int64_t id = db.lastInsertId();
        std::int64_t position = 0;
        for (const DownloadMethod &download : entry.downloads) {
            method.bind(1, id).bind(2, position++).bind(3, download.label).bind(4, download.url);
            method.step();
            method.reset();
        }
    }
}

ListingSlice CatalogueRepository::slice(const std::optional<Search> &search, std::int64_t offset,
                                        std::int64_t limit)
{
    const std::string where = whereClause(search);

    // The WHERE text is built before the lock; everything touching m_db happens under it.
    const std::lock_guard lock(m_mutex);
    ListingSlice result;
    // The count uses the same filter without limit or offset, so total covers all matches. For
    // example, 45 matches with limit 20 and offset 40 give total 45 and 5 entries.
    auto count = m_db.prepare("SELECT COUNT(*) FROM resource " + where);
    auto rows = m_db.prepare(Columns + where + Newest);
    // Both statements take the keyword as ?1 only when filtering, matching whereClause.
    if (isFiltering(search)) {
        count.bind(1, search->keyword);
        rows.bind(1, search->keyword);
    }
    if (count.step())
        result.total = count.columnInt(0);
    rows.bind(2, limit).bind(3, offset);
    result.entries = readEntries(rows);
    return result;
}

std::optional<CatalogueEntry> CatalogueRepository::entry(std::int64_t id)
{
    const std::lock_guard lock(m_mutex);
    auto rows = m_db.prepare(std::string(Columns) + "WHERE id = ?1");
    rows.bind(1, id);
    auto entries = readEntries(rows);
    if (entries.empty())
        return std::nullopt;
    // id is the primary key, so at most one row matches.
    return std::move(entries.front());
}

std::vector<CategoryCount> CatalogueRepository::categoryCounts()
{
    const std::lock_guard lock(m_mutex);
    // Largest categories come first, and equal counts fall back to category name order.
    auto rows = m_db.prepare("SELECT category, COUNT(*) FROM resource GROUP BY category "
                             "ORDER BY COUNT(*) DESC, category");
    std::vector<CategoryCount> counts;
    while (rows.step())
        counts.push_back({rows.columnText(0), rows.columnInt(1)});
    return counts;
}

std::vector<CatalogueEntry> CatalogueRepository::newest(std::int64_t limit)
{
    const std::lock_guard lock(m_mutex);
    auto rows = m_db.prepare(std::string(Columns) + "ORDER BY time_added DESC, id DESC LIMIT ?1");
    rows.bind(1, limit);
    return readEntries(rows);
}

// Runs with m_mutex already held by the caller. All resource rows are read before any download
// query is prepared, then each entry gets its downloads with one query per entry.
std::vector<CatalogueEntry> CatalogueRepository::readEntries(SqliteStatement &statement)
{
    std::vector<CatalogueEntry> entries;
    while (statement.step()) {
        CatalogueEntry entry;
        entry.id = statement.columnInt(0);
        entry.category = statement.columnText(1);
        entry.title = statement.columnText(2);
        entry.password = statement.columnText(3);
        entry.timeAdded = statement.columnText(4);
        entries.push_back(std::move(entry));
    }
    for (CatalogueEntry &entry : entries)
        entry.downloads = downloads(entry.id);
    return entries;
}

// Takes no lock itself; every caller already holds m_mutex.
std::vector<DownloadMethod> CatalogueRepository::downloads(std::int64_t id)
{
    auto rows = m_db.prepare(
        "SELECT label, url FROM download_method WHERE resource_id = ?1 ORDER BY position");
    rows.bind(1, id);
    std::vector<DownloadMethod> methods;
    while (rows.step())
        methods.push_back({rows.columnText(0), rows.columnText(1)});
    return methods;
}

} // namespace CatalogueServer
