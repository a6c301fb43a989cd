#include "store/sqlite_catalogue.h"

#include "store/catalogue_rules.h"
#include "store/utf8_text.h"

#include <algorithm>
#include <cstdio>
#include <system_error>

namespace CatalogueServer {

namespace {

// A resource from the first six columns of a row: id, category, title, password, time added,
// description.
CatalogueEntry entryFromRow(SqliteStatement &row)
{
    CatalogueEntry entry;
    entry.id = row.columnInt(0);
    entry.category = row.columnText(1);
    entry.title = row.columnText(2);
    entry.password = row.columnText(3);
    entry.timeAdded = row.columnText(4);
    entry.description = row.columnText(5);
    return entry;
}

constexpr const char *Schema = R"sql(
CREATE TABLE IF NOT EXISTS schema_version (
    one INTEGER PRIMARY KEY CHECK (one = 1),
    version INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS resource (
    id INTEGER PRIMARY KEY,
    category TEXT NOT NULL,
    title TEXT NOT NULL,
    password TEXT NOT NULL,
    time_added TEXT NOT NULL,
    description TEXT NOT NULL DEFAULT ''
);
CREATE INDEX IF NOT EXISTS resource_newest ON resource (time_added DESC, id DESC);
CREATE TABLE IF NOT EXISTS download_method (
    resource_id INTEGER NOT NULL REFERENCES resource (id) ON DELETE CASCADE,
    position INTEGER NOT NULL,
    label TEXT NOT NULL,
    url TEXT NOT NULL,
    PRIMARY KEY (resource_id, position)
);
CREATE TABLE IF NOT EXISTS search_state (
    one INTEGER PRIMARY KEY CHECK (one = 1),
    fresh INTEGER NOT NULL,
    total INTEGER NOT NULL
);
INSERT OR IGNORE INTO search_state VALUES (1, 0, 0);
CREATE TABLE IF NOT EXISTS listing_rank (rank INTEGER PRIMARY KEY, id INTEGER NOT NULL);
CREATE VIRTUAL TABLE IF NOT EXISTS search_trigram
    USING fts5(category, title, tokenize = 'trigram case_sensitive 1', content = '');
CREATE VIRTUAL TABLE IF NOT EXISTS search_character
    USING fts5(category, title, tokenize = 'ascii', content = '');
CREATE TRIGGER IF NOT EXISTS resource_inserted AFTER INSERT ON resource
    BEGIN UPDATE search_state SET fresh = 0; END;
CREATE TRIGGER IF NOT EXISTS resource_updated AFTER UPDATE ON resource
    BEGIN UPDATE search_state SET fresh = 0; END;
CREATE TRIGGER IF NOT EXISTS resource_deleted AFTER DELETE ON resource
    BEGIN UPDATE search_state SET fresh = 0; END;
)sql";

// 1: catalogues made before the schema had a version; 2: resource.description.
constexpr std::int64_t SchemaVersion = 2;

// Brings the tables of an older catalogue up to SchemaVersion, inside the caller's write
// transaction and after Schema. Every step is safe to run on tables that already have it.
void migrate(SqliteDatabase &db)
{
    const std::int64_t version = [&db] {
        auto stored = db.prepare("SELECT version FROM schema_version");
        return stored.step() ? stored.columnInt(0) : std::int64_t{1};
    }();
    if (version > SchemaVersion)
        throw SqliteError("the catalogue was made by a newer catalogue-server (schema version " +
                          std::to_string(version) + ")");
    if (version < 2 &&
        !db.prepare("SELECT 1 FROM pragma_table_info('resource') WHERE name = 'description'")
             .step())
        db.execute("ALTER TABLE resource ADD COLUMN description TEXT NOT NULL DEFAULT ''");
    db.prepare("INSERT OR REPLACE INTO schema_version (one, version) VALUES (1, ?1)")
        .bind(1, SchemaVersion)
        .step();
}

constexpr const char *Columns =
    "SELECT id, category, title, password, time_added, description FROM resource ";
constexpr const char *Newest = " ORDER BY time_added DESC, id DESC LIMIT ?2 OFFSET ?3";

// Leads the token of an ASCII character other than a letter or digit in the single-character
// index, where the ascii tokenizer would otherwise drop it and close the gap around it. The two
// hex digits after it keep each such character apart, and a token of three characters never
// meets one that stands for a character of the text.
constexpr std::string_view Placeholder = "\xEE\x80\x80"; // U+E000

// search_state.fresh: 0 while the index lags behind the rows, else the form of the complete
// index. Form 1 gave every ASCII punctuation character the same token; older servers read any
// complete index, and a write of theirs leaves form 1 behind, which is built again here.
constexpr std::int64_t IndexForm = 2;

struct SearchState
{
    bool current = false;
    std::int64_t total = 0;
};

SearchState searchState(SqliteDatabase &db)
{
    auto state = db.prepare("SELECT fresh, total FROM search_state");
    if (!state.step())
        return {};
    return {state.columnInt(0) == IndexForm, state.columnInt(1)};
}

bool isFiltering(const std::optional<Search> &search)
{
    return search && !search->keyword.empty();
}

const char *columnName(SearchField field)
{
    return field == SearchField::Category ? "category" : "title";
}

std::size_t sequenceLength(unsigned char lead)
{
    return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
}

bool isAsciiAlnum(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Every character of ASCII-lowered, valid UTF-8 text as its own token.
std::string characterTokens(std::string_view lowered)
{
    std::string tokens;
    tokens.reserve(lowered.size() * 2);
    for (std::size_t at = 0; at < lowered.size();) {
        const std::size_t length =
            std::min(sequenceLength(static_cast<unsigned char>(lowered[at])), lowered.size() - at);
        if (!tokens.empty())
            tokens += ' ';
        if (length == 1 && !isAsciiAlnum(lowered[at])) {
            constexpr std::string_view Hex = "0123456789abcdef";
            const auto byte = static_cast<unsigned char>(lowered[at]);
            tokens += Placeholder;
            tokens += Hex[byte >> 4];
            tokens += Hex[byte & 0xF];
        } else {
            tokens += lowered.substr(at, length);
        }
        at += length;
    }
    return tokens;
}

// The full-text table and query that find exactly the rows containing the keyword.
std::pair<std::string, std::string> indexQuery(const Search &search)
{
    const std::string lowered = CatalogueRules::asciiLower(search.keyword);
    const std::string column = columnName(search.field);
    if (CatalogueRules::characterCount(lowered) >= 3) {
        std::string phrase;
        for (const char c : lowered)
            phrase += c == '"' ? std::string("\"\"") : std::string(1, c);
        return std::pair{std::string("search_trigram"), column + " : \"" + phrase + "\""};
    }
    return std::pair{std::string("search_character"),
                     column + " : \"" + characterTokens(lowered) + "\""};
}

// Keeps both full-text tables in step with the rows; keyed by the listing key, so that their
// own rowid order is the listing order.
class SearchIndexWriter
{
public:
    explicit SearchIndexWriter(SqliteDatabase &db)
        : m_addTrigram(
              db.prepare("INSERT INTO search_trigram (rowid, category, title) VALUES (?1, ?2, ?3)"))
        , m_addCharacter(db.prepare(
              "INSERT INTO search_character (rowid, category, title) VALUES (?1, ?2, ?3)"))
        , m_removeTrigram(db.prepare("INSERT INTO search_trigram (search_trigram, rowid, "
                                     "category, title) VALUES ('delete', ?1, ?2, ?3)"))
        , m_removeCharacter(db.prepare("INSERT INTO search_character (search_character, rowid, "
                                       "category, title) VALUES ('delete', ?1, ?2, ?3)"))
    {}

    void add(std::int64_t key, std::string_view category, std::string_view title)
    {
        write(m_addTrigram, m_addCharacter, key, category, title);
    }

    void remove(std::int64_t key, std::string_view category, std::string_view title)
    {
        write(m_removeTrigram, m_removeCharacter, key, category, title);
    }

private:
    static void write(SqliteStatement &trigram, SqliteStatement &character, std::int64_t key,
                      std::string_view category, std::string_view title)
    {
        const std::string lowerCategory = CatalogueRules::asciiLower(category);
        const std::string lowerTitle = CatalogueRules::asciiLower(title);
        trigram.bind(1, key).bind(2, lowerCategory).bind(3, lowerTitle);
        trigram.step();
        trigram.reset();
        character.bind(1, key)
            .bind(2, characterTokens(lowerCategory))
            .bind(3, characterTokens(lowerTitle));
        character.step();
        character.reset();
    }

    SqliteStatement m_addTrigram;
    SqliteStatement m_addCharacter;
    SqliteStatement m_removeTrigram;
    SqliteStatement m_removeCharacter;
};

// Ranks in listing order and the total; the search index must already hold every row.
void finishIndex(SqliteDatabase &db)
{
    db.execute("DELETE FROM listing_rank;"
               "INSERT INTO listing_rank (rank, id) SELECT row_number() OVER "
               "(ORDER BY time_added DESC, id DESC) - 1, id FROM resource "
               "ORDER BY time_added DESC, id DESC");
    db.prepare("UPDATE search_state SET fresh = ?1, total = (SELECT COUNT(*) FROM listing_rank)")
        .bind(1, IndexForm)
        .step();
}

// Indexes every row anew, inside the caller's transaction. A row the index cannot hold (an id
// or time outside what the listing key takes, text that is not UTF-8) leaves the catalogue to
// plain scans; the reason is returned.
std::optional<std::string> rebuildIndex(SqliteDatabase &db)
{
    db.execute("INSERT INTO search_trigram (search_trigram) VALUES ('delete-all');"
               "INSERT INTO search_character (search_character) VALUES ('delete-all');"
               "UPDATE search_state SET fresh = 0");
    SearchIndexWriter writer(db);
    auto rows = db.prepare("SELECT id, category, title, time_added FROM resource");
    while (rows.step()) {
        const std::int64_t id = rows.columnInt(0);
        const std::string category = rows.columnText(1);
        const std::string title = rows.columnText(2);
        const auto key = CatalogueRules::listingKey(rows.columnText(3), id);
        if (!key)
            return "resource " + std::to_string(id) + " has an id or time the index cannot order";
        if (!isValidUtf8(category) || !isValidUtf8(title))
            return "resource " + std::to_string(id) + " holds text that is not UTF-8";
        writer.add(*key, category, title);
    }
    finishIndex(db);
    return std::nullopt;
}

// Rolls back unless committed; for the statements of one request or one import.
class Transaction
{
public:
    Transaction(SqliteDatabase &db, const char *begin)
        : m_db(db)
    {
        m_db.execute(begin);
    }
    ~Transaction()
    {
        if (m_open) {
            try {
                m_db.execute("ROLLBACK");
            } catch (const SqliteError &) {
            }
        }
    }
    Transaction(const Transaction &) = delete;
    Transaction &operator=(const Transaction &) = delete;

    void commit()
    {
        m_db.execute("COMMIT");
        m_open = false;
    }

private:
    SqliteDatabase &m_db;
    bool m_open = true;
};

// Writes an import in one transaction. On a catalogue whose index is current, each row's index
// entries follow it; otherwise the whole index is built once at the end.
class SqliteImport final : public CatalogueImport
{
public:
    SqliteImport(SqliteDatabase &db, ImportMode mode)
        : m_db(db)
        , m_transaction(db, "BEGIN IMMEDIATE")
        , m_wasFresh(mode == ImportMode::Merge && searchState(db).current)
        , m_find(db.prepare("SELECT category, title, time_added FROM resource WHERE id = ?1"))
        , m_insert(db.prepare("INSERT INTO resource (id, category, title, password, time_added, "
                              "description) VALUES (?1, ?2, ?3, ?4, ?5, ?6)"))
        , m_insertNew(db.prepare("INSERT INTO resource (category, title, password, time_added, "
                                 "description) VALUES (?1, ?2, ?3, ?4, ?5)"))
        , m_update(db.prepare("UPDATE resource SET category = ?2, title = ?3, password = ?4, "
                              "time_added = ?5, description = ?6 WHERE id = ?1"))
        , m_clearMethods(db.prepare("DELETE FROM download_method WHERE resource_id = ?1"))
        , m_addMethod(db.prepare("INSERT INTO download_method (resource_id, position, label, url) "
                                 "VALUES (?1, ?2, ?3, ?4)"))
        , m_index(db)
    {
        // The whole index is built again at commit, so the old rows need no index writes.
        if (mode == ImportMode::Replace)
            db.execute("DELETE FROM resource");
    }

    void put(const CatalogueEntry &entry) override
    {
        std::int64_t id = entry.id;
        bool replaced = false;
        if (id != 0) {
            m_find.bind(1, id);
            if (m_find.step()) {
                replaced = true;
                if (m_wasFresh) {
                    m_index.remove(*CatalogueRules::listingKey(m_find.columnText(2), id),
                                   m_find.columnText(0), m_find.columnText(1));
                }
            }
            m_find.reset();
        }
        if (replaced) {
            run(m_update.bind(1, id), entry);
            m_clearMethods.bind(1, id);
            m_clearMethods.step();
            m_clearMethods.reset();
        } else if (id != 0) {
            run(m_insert.bind(1, id), entry);
        } else {
            m_insertNew.bind(1, entry.category)
                .bind(2, entry.title)
                .bind(3, entry.password)
                .bind(4, entry.timeAdded)
                .bind(5, entry.description);
            m_insertNew.step();
            m_insertNew.reset();
            id = m_db.lastInsertId();
            if (id > CatalogueRules::MaxId)
                throw SqliteError("the catalogue has no free id left: ids end at " +
                                  std::to_string(CatalogueRules::MaxId));
        }
        std::int64_t position = 0;
        for (const DownloadMethod &method : entry.downloads) {
            m_addMethod.bind(1, id).bind(2, position++).bind(3, method.label).bind(4, method.url);
            m_addMethod.step();
            m_addMethod.reset();
        }
        if (m_wasFresh)
            m_index.add(*CatalogueRules::listingKey(entry.timeAdded, id), entry.category,
                        entry.title);
    }

    void commit() override
    {
        if (m_wasFresh) {
            finishIndex(m_db);
        } else if (auto problem = rebuildIndex(m_db)) {
            std::fprintf(stderr, "search index left out: %s\n", problem->c_str());
            m_db.execute("UPDATE search_state SET fresh = 0");
        }
        m_transaction.commit();
    }

private:
    static void run(SqliteStatement &statement, const CatalogueEntry &entry)
    {
        statement.bind(2, entry.category)
            .bind(3, entry.title)
            .bind(4, entry.password)
            .bind(5, entry.timeAdded)
            .bind(6, entry.description);
        statement.step();
        statement.reset();
    }

    SqliteDatabase &m_db;
    Transaction m_transaction;
    bool m_wasFresh;
    SqliteStatement m_find;
    SqliteStatement m_insert;
    SqliteStatement m_insertNew;
    SqliteStatement m_update;
    SqliteStatement m_clearMethods;
    SqliteStatement m_addMethod;
    SearchIndexWriter m_index;
};

// An import on a borrowed connection, holding this process's write turn until it is gone.
class LeasedImport final : public CatalogueImport
{
public:
    LeasedImport(std::unique_lock<std::mutex> turn, WorkerConnections<SqliteDatabase>::Lease db,
                 ImportMode mode)
        : m_turn(std::move(turn))
        , m_db(std::move(db))
        , m_import(*m_db, mode)
    {}

    void put(const CatalogueEntry &entry) override { m_import.put(entry); }
    void commit() override { m_import.commit(); }

private:
    std::unique_lock<std::mutex> m_turn;
    WorkerConnections<SqliteDatabase>::Lease m_db;
    SqliteImport m_import; // rolled back first when destroyed uncommitted
};

std::unique_ptr<SqliteDatabase> openConnection(const std::filesystem::path &file)
{
    auto db =
        std::make_unique<SqliteDatabase>(file.string(), SqliteDatabase::OpenMode::ExistingFile);
    db->execute("PRAGMA foreign_keys = ON");
    return db;
}

std::vector<DownloadMethod> downloads(SqliteDatabase &db, std::int64_t id)
{
    auto rows = db.prepare(
        "SELECT label, url FROM download_method WHERE resource_id = ?1 ORDER BY position");
    rows.bind(1, id);
    std::vector<DownloadMethod> methods;
    while (rows.step())
        methods.push_back({rows.columnText(0), rows.columnText(1)});
    return methods;
}

std::vector<CatalogueEntry> readEntries(SqliteDatabase &db, SqliteStatement &statement)
{
    std::vector<CatalogueEntry> entries;
    while (statement.step())
        entries.push_back(entryFromRow(statement));
    for (CatalogueEntry &entry : entries)
        entry.downloads = downloads(db, entry.id);
    return entries;
}

// Listing pages by the newest-first index, stepping over the rows before the page. Only for a
// catalogue whose own index is missing, and never for a search.
ListingSlice scannedListing(SqliteDatabase &db, std::int64_t offset, std::int64_t limit)
{
    ListingSlice result;
    auto count = db.prepare("SELECT COUNT(*) FROM resource");
    if (count.step())
        result.total = count.columnInt(0);
    auto rows = db.prepare(std::string(Columns) + Newest);
    rows.bind(2, limit).bind(3, offset);
    result.entries = readEntries(db, rows);
    return result;
}

ListingSlice indexedSlice(SqliteDatabase &db, const std::optional<Search> &search,
                          std::int64_t offset, std::int64_t limit, std::int64_t total)
{
    ListingSlice result;
    if (!isFiltering(search)) {
        result.total = total;
        auto rows =
            db.prepare("SELECT r.id, r.category, r.title, r.password, r.time_added, r.description "
                       "FROM listing_rank l JOIN resource r ON r.id = l.id "
                       "WHERE l.rank >= ?1 AND l.rank < ?1 + ?2 ORDER BY l.rank");
        rows.bind(1, offset).bind(2, limit);
        result.entries = readEntries(db, rows);
        return result;
    }
    const auto [table, match] = indexQuery(*search);
    auto count = db.prepare("SELECT COUNT(*) FROM " + table + " WHERE " + table + " MATCH ?1");
    count.bind(1, match);
    if (count.step())
        result.total = count.columnInt(0);
    if (offset >= result.total)
        return result;
    // Matches can only be stepped through, so a page in the older half is reached from the
    // oldest end.
    const bool fromOldest = offset > result.total / 2;
    const std::int64_t wanted = std::min(limit, result.total - offset);
    auto keys = db.prepare("SELECT rowid FROM " + table + " WHERE " + table + " MATCH ?1 " +
                           (fromOldest ? "ORDER BY rowid ASC" : "ORDER BY rowid DESC") +
                           " LIMIT ?2 OFFSET ?3");
    keys.bind(1, match).bind(2, wanted).bind(3,
                                             fromOldest ? result.total - offset - wanted : offset);
    std::vector<std::int64_t> ids;
    while (keys.step())
        ids.push_back(CatalogueRules::idOfListingKey(keys.columnInt(0)));
    if (fromOldest)
        std::reverse(ids.begin(), ids.end());
    auto row = db.prepare(std::string(Columns) + "WHERE id = ?1");
    for (const std::int64_t id : ids) {
        row.bind(1, id);
        auto entries = readEntries(db, row);
        row.reset();
        result.entries.insert(result.entries.end(), std::make_move_iterator(entries.begin()),
                              std::make_move_iterator(entries.end()));
    }
    return result;
}

} // namespace

SqliteCatalogue::SqliteCatalogue(const std::filesystem::path &file)
    : m_connections([file] { return openConnection(file); })
{
    auto db = m_connections.borrow();
    // Readers see the last commit while a writer works, and nobody waits for a reader.
    db->execute("PRAGMA journal_mode = WAL");
    Transaction transaction(*db, "BEGIN IMMEDIATE");
    db->execute(Schema);
    migrate(*db);
    transaction.commit();
    indexAgain(*db);
}

bool SqliteCatalogue::indexAgain(SqliteDatabase &db)
{
    if (m_unindexable)
        return false;
    const std::unique_lock turn(m_writing, std::try_to_lock);
    if (!turn.owns_lock())
        return false;
    Transaction transaction(db, "BEGIN IMMEDIATE");
    if (searchState(db).current)
        return true;
    std::fprintf(stderr, "indexing the catalogue for search\n");
    if (auto problem = rebuildIndex(db)) {
        std::fprintf(stderr, "search index left out, searches are refused: %s\n", problem->c_str());
        m_unindexable = true;
        return false;
    }
    transaction.commit();
    return true;
}

void SqliteCatalogue::createFile(const std::filesystem::path &file,
                                 const std::function<void(CatalogueImport &)> &fill)
{
    std::filesystem::path partial = file;
    partial += ".partial";
    std::error_code ignored;
    std::filesystem::remove(partial, ignored);
    {
        SqliteDatabase db(partial.string(), SqliteDatabase::OpenMode::CreateFile);
        db.execute("PRAGMA foreign_keys = ON; PRAGMA synchronous = OFF");
        db.execute(Schema);
        migrate(db);
        SqliteImport import(db, ImportMode::Merge);
        fill(import);
        import.commit();
    }
    std::filesystem::rename(partial, file);
}

bool SqliteCatalogue::isIndexed()
{
    auto db = m_connections.borrow();
    return searchState(*db).current;
}

ListingSlice SqliteCatalogue::slice(const std::optional<Search> &search, std::int64_t offset,
                                    std::int64_t limit)
{
    auto db = m_connections.borrow();
    if (!searchState(*db).current)
        indexAgain(*db);
    Transaction transaction(*db, "BEGIN");
    const SearchState state = searchState(*db);
    if (!state.current && isFiltering(search))
        throw SearchUnavailable("search refused: the catalogue is not indexed");
    ListingSlice result = state.current ? indexedSlice(*db, search, offset, limit, state.total)
                                        : scannedListing(*db, offset, limit);
    transaction.commit();
    return result;
}

std::optional<CatalogueEntry> SqliteCatalogue::entry(std::int64_t id)
{
    auto db = m_connections.borrow();
    auto rows = db->prepare(std::string(Columns) + "WHERE id = ?1");
    rows.bind(1, id);
    auto entries = readEntries(*db, rows);
    if (entries.empty())
        return std::nullopt;
    return std::move(entries.front());
}

std::vector<CategoryCount> SqliteCatalogue::categoryCounts()
{
    auto db = m_connections.borrow();
    auto rows = db->prepare("SELECT category, COUNT(*) FROM resource GROUP BY category "
                            "ORDER BY COUNT(*) DESC, category");
    std::vector<CategoryCount> counts;
    while (rows.step())
        counts.push_back({rows.columnText(0), rows.columnInt(1)});
    return counts;
}

std::vector<CatalogueEntry> SqliteCatalogue::newest(std::int64_t limit)
{
    auto db = m_connections.borrow();
    auto rows = db->prepare(std::string(Columns) + "ORDER BY time_added DESC, id DESC LIMIT ?1");
    rows.bind(1, limit);
    return readEntries(*db, rows);
}

std::unique_ptr<CatalogueImport> SqliteCatalogue::startImport(ImportMode mode)
{
    std::unique_lock turn(m_writing);
    m_unindexable = false; // its commit indexes every row, and may find them fit now
    return std::make_unique<LeasedImport>(std::move(turn), m_connections.borrow(), mode);
}

std::vector<std::int64_t> SqliteCatalogue::remove(const std::vector<std::int64_t> &ids)
{
    const std::unique_lock turn(m_writing);
    auto db = m_connections.borrow();
    Transaction transaction(*db, "BEGIN IMMEDIATE");
    const bool wasFresh = searchState(*db).current;
    auto find = db->prepare("SELECT category, title, time_added FROM resource WHERE id = ?1");
    auto erase = db->prepare("DELETE FROM resource WHERE id = ?1");
    SearchIndexWriter index(*db);
    std::vector<std::int64_t> unknown;
    for (const std::int64_t id : distinctIds(ids)) {
        find.bind(1, id);
        if (!find.step()) {
            unknown.push_back(id);
        } else if (unknown.empty()) {
            if (wasFresh)
                index.remove(*CatalogueRules::listingKey(find.columnText(2), id),
                             find.columnText(0), find.columnText(1));
            erase.bind(1, id);
            erase.step();
            erase.reset();
        }
        find.reset();
    }
    if (!unknown.empty())
        return unknown; // rolled back
    if (wasFresh)
        finishIndex(*db);
    transaction.commit();
    return {};
}

void SqliteCatalogue::forEachEntry(const std::function<void(const CatalogueEntry &)> &visit)
{
    auto db = m_connections.borrow();
    Transaction transaction(*db, "BEGIN");
    auto rows = db->prepare(std::string(Columns) + "ORDER BY id");
    auto methods = db->prepare(
        "SELECT resource_id, label, url FROM download_method ORDER BY resource_id, position");
    bool haveMethod = methods.step();
    while (rows.step()) {
        CatalogueEntry entry = entryFromRow(rows);
        while (haveMethod && methods.columnInt(0) < entry.id)
            haveMethod = methods.step();
        while (haveMethod && methods.columnInt(0) == entry.id) {
            entry.downloads.push_back({methods.columnText(1), methods.columnText(2)});
            haveMethod = methods.step();
        }
        visit(entry);
    }
    transaction.commit();
}

} // namespace CatalogueServer
