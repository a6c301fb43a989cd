#include "store/sqlite_catalogue.h"

#include "store/catalogue_rules.h"
#include "store/listing_buckets.h"
#include "store/resource_rows.h"
#include "store/title_pieces.h"
#include "store/utf8_text.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <limits>
#include <system_error>

namespace CatalogueServer {

// For TransactionGuard.
static void runStatement(SqliteDatabase &db, const std::string &sql)
{
    db.execute(sql.c_str());
}

namespace {

using Transaction = TransactionGuard<SqliteDatabase>;

CatalogueEntry entryFromRow(SqliteStatement &row)
{
    return entryFromColumns([&row](int column) { return row.columnText(column); },
                            [&row](int column) { return row.columnInt(column); });
}
constexpr const char *Tables = R"sql(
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
    description TEXT NOT NULL DEFAULT '',
    listing_key INTEGER
);
CREATE INDEX IF NOT EXISTS resource_newest ON resource (time_added DESC, id DESC);
CREATE TABLE IF NOT EXISTS download_method (
    resource_id INTEGER NOT NULL REFERENCES resource (id) ON DELETE CASCADE,
    position INTEGER NOT NULL,
    label TEXT NOT NULL,
    url TEXT NOT NULL,
    PRIMARY KEY (resource_id, position)
);
CREATE TABLE IF NOT EXISTS category_count (
    category TEXT PRIMARY KEY,
    total INTEGER NOT NULL
) WITHOUT ROWID;
)sql";

// What the current schema adds on top of the migrated tables. This server's own writes keep the
// search index and mark it current again when they commit.
constexpr const char *Derived = R"sql(
CREATE TABLE IF NOT EXISTS match_state (
    one INTEGER PRIMARY KEY CHECK (one = 1),
    fresh INTEGER NOT NULL,
    bucket_bits INTEGER NOT NULL DEFAULT 39,
    stamp INTEGER NOT NULL DEFAULT 0
);
INSERT OR IGNORE INTO match_state (one, fresh) VALUES (1, 0);
CREATE INDEX IF NOT EXISTS resource_listing ON resource (listing_key);
CREATE INDEX IF NOT EXISTS resource_category_listing ON resource (category, listing_key);
CREATE TABLE IF NOT EXISTS title_piece_count (
    piece TEXT PRIMARY KEY,
    total INTEGER NOT NULL,
    bucketed INTEGER NOT NULL
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS title_piece_bucket (
    piece TEXT NOT NULL,
    bucket INTEGER NOT NULL,
    total INTEGER NOT NULL,
    PRIMARY KEY (piece, bucket)
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS category_bucket (
    category TEXT NOT NULL,
    bucket INTEGER NOT NULL,
    total INTEGER NOT NULL,
    PRIMARY KEY (category, bucket)
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS listing_bucket (
    bucket INTEGER PRIMARY KEY,
    total INTEGER NOT NULL
);
CREATE VIRTUAL TABLE IF NOT EXISTS match_trigram
    USING fts5(category, title, tokenize = 'trigram case_sensitive 1', content = '');
CREATE VIRTUAL TABLE IF NOT EXISTS match_character
    USING fts5(category, title, tokenize = 'ascii', content = '');
)sql";

// The counts follow every write, whoever makes it; a write that does not keep the search index
// (another program's) marks it stale. A large import drops them and counts once at commit.
constexpr const char *Triggers = R"sql(
CREATE TRIGGER IF NOT EXISTS resource_counted_in AFTER INSERT ON resource BEGIN
    INSERT INTO category_count (category, total) VALUES (new.category, 1)
        ON CONFLICT (category) DO UPDATE SET total = total + 1;
    UPDATE match_state SET fresh = 0 WHERE fresh <> 0;
END;
CREATE TRIGGER IF NOT EXISTS resource_counted_out AFTER DELETE ON resource BEGIN
    UPDATE category_count SET total = total - 1 WHERE category = old.category;
    DELETE FROM category_count WHERE category = old.category AND total <= 0;
    UPDATE match_state SET fresh = 0 WHERE fresh <> 0;
END;
CREATE TRIGGER IF NOT EXISTS resource_recounted AFTER UPDATE OF category ON resource
    WHEN old.category IS NOT new.category BEGIN
    UPDATE category_count SET total = total - 1 WHERE category = old.category;
    DELETE FROM category_count WHERE category = old.category AND total <= 0;
    INSERT INTO category_count (category, total) VALUES (new.category, 1)
        ON CONFLICT (category) DO UPDATE SET total = total + 1;
END;
CREATE TRIGGER IF NOT EXISTS resource_changed
    AFTER UPDATE OF id, category, title, time_added ON resource BEGIN
    UPDATE match_state SET fresh = 0 WHERE fresh <> 0;
END;
)sql";

// 1: catalogues made before the schema had a version; 2: resource.description; 3: category
// counts, and a search index ordered by a listing key of its own instead of a packed one;
// 4: counts per stretch of the listing order (bucket), for starting deep pages near the page.
constexpr std::int64_t SchemaVersion = 4;

void recount(SqliteDatabase &db)
{
    db.execute("DELETE FROM category_count;"
               "INSERT INTO category_count (category, total) "
               "SELECT category, COUNT(*) FROM resource GROUP BY category");
}

bool hasColumn(SqliteDatabase &db, const char *name)
{
    return db.prepare("SELECT 1 FROM pragma_table_info('resource') WHERE name = ?1")
        .bind(1, std::string_view(name))
        .step();
}

// Brings the tables of an older catalogue up to SchemaVersion, inside the caller's write
// transaction, after Tables and before Derived. Every step is safe to run on tables that
// already have it.
void migrate(SqliteDatabase &db)
{
    const std::int64_t version = [&db] {
        auto stored = db.prepare("SELECT version FROM schema_version");
        return stored.step() ? stored.columnInt(0) : std::int64_t{1};
    }();
    if (version > SchemaVersion)
        throw SqliteError("the catalogue was made by a newer catalogue-server (schema version " +
                          std::to_string(version) + ")");
    if (version < 2 && !hasColumn(db, "description"))
        db.execute("ALTER TABLE resource ADD COLUMN description TEXT NOT NULL DEFAULT ''");
    if (version < 3) {
        if (!hasColumn(db, "listing_key"))
            db.execute("ALTER TABLE resource ADD COLUMN listing_key INTEGER");
        // The index of version 2 and before. A server of that release that opens the file
        // again builds its own once, beside this one, and leaves this one alone.
        db.execute("DROP TRIGGER IF EXISTS resource_inserted;"
                   "DROP TRIGGER IF EXISTS resource_updated;"
                   "DROP TRIGGER IF EXISTS resource_deleted;"
                   "DROP TABLE IF EXISTS listing_rank;"
                   "DROP TABLE IF EXISTS search_state;"
                   "DROP TABLE IF EXISTS search_trigram;"
                   "DROP TABLE IF EXISTS search_character");
        recount(db);
    }
    if (version < 4) {
        // Made again by Derived, without a current index, which the next start builds.
        db.execute("DROP TABLE IF EXISTS match_state;"
                   "DROP TABLE IF EXISTS title_piece_count");
    }
    db.prepare("INSERT OR REPLACE INTO schema_version (one, version) VALUES (1, ?1)")
        .bind(1, SchemaVersion)
        .step();
}

void createSchema(SqliteDatabase &db)
{
    db.execute(Tables);
    migrate(db);
    db.execute(Derived);
    db.execute(Triggers);
}

constexpr const char *Columns = ResourceColumns;
constexpr const char *Newest = " ORDER BY time_added DESC, id DESC LIMIT ?2 OFFSET ?3";

// Leads the token of an ASCII character other than a letter or digit in the single-character
// index, where the ascii tokenizer would otherwise drop it and close the gap around it. The two
// hex digits after it keep each such character apart, and a token of three characters never
// meets one that stands for a character of the text.
constexpr std::string_view Placeholder = "\xEE\x80\x80"; // U+E000

// match_state.fresh: 0 while the index lags behind the rows, else the form of the complete index.
constexpr std::int64_t IndexForm = 1;

// Listing keys sort like (time added, id). Fresh keys stand this far apart, so that a row added
// between two others takes the middle without moving any; when no gap is left, all are dealt
// again.
constexpr std::int64_t KeySpacing = std::int64_t(1) << ListingBuckets::KeyBits;

// Categories at most for a category search walked through the category index; more go to the
// full-text index.
constexpr std::size_t MaxWalkedCategories = 32;

// Rows one import keeps in the index as it goes, at least; past this and a quarter of the rows
// already stored, building the whole index once at commit is cheaper.
constexpr std::int64_t MinIncrementalRows = 20000;

// What a page needs to know of the index, read at once.
struct IndexState
{
    bool current = false;
    ListingBuckets buckets = ListingBuckets(); // change only with a full build of the index
    std::int64_t stamp = 0;                    // changes with every write to the index
};

IndexState indexState(SqliteDatabase &db)
{
    auto state = db.prepare("SELECT fresh, bucket_bits, stamp FROM match_state");
    if (!state.step())
        return IndexState{};
    return {state.columnInt(0) == IndexForm, ListingBuckets(state.columnInt(1)),
            state.columnInt(2)};
}

bool isIndexCurrent(SqliteDatabase &db)
{
    return indexState(db).current;
}

ListingBuckets indexBuckets(SqliteDatabase &db)
{
    return indexState(db).buckets;
}

// Marks the index current, under a stamp of its own: counts remembered under an older stamp
// are no longer valid.
void markIndexCurrent(SqliteDatabase &db)
{
    db.prepare("UPDATE match_state SET fresh = ?1, stamp = stamp + 1").bind(1, IndexForm).step();
}

std::int64_t resourceTotal(SqliteDatabase &db)
{
    auto total = db.prepare("SELECT COALESCE(SUM(total), 0) FROM category_count");
    return total.step() ? total.columnInt(0) : 0;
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
        return std::pair{std::string("match_trigram"), column + " : \"" + phrase + "\""};
    }
    return std::pair{std::string("match_character"),
                     column + " : \"" + characterTokens(lowered) + "\""};
}

bool hasShortPieceCount(std::string_view lowered)
{
    return !lowered.empty() && CatalogueRules::characterCount(lowered) <= 2 && isValidUtf8(lowered);
}

// Adds `change` to the count a statement keeps under `keys` (its first parameters, the change
// after them), and drops counts that fall to zero.
template <typename... Keys>
void countUnder(SqliteStatement &count, SqliteStatement &drop, std::int64_t change,
                const Keys &...keys)
{
    int parameter = 1;
    (count.bind(parameter++, keys), ...);
    count.bind(parameter, change);
    count.step();
    count.reset();
    if (change < 0) {
        parameter = 1;
        (drop.bind(parameter++, keys), ...);
        drop.step();
        drop.reset();
    }
}

// Keeps both full-text tables and the counts of the index (titles per short piece, rows per
// bucket) in step with the rows; keyed by the listing key, so that the tables' own rowid order
// is the listing order.
class SearchIndexWriter
{
public:
    enum class Counts
    {
        Kept,
        Left // counted by the caller
    };

    explicit SearchIndexWriter(SqliteDatabase &db, Counts counts = Counts::Kept)
        : m_counts(counts)
        , m_buckets(indexBuckets(db))
        , m_addTrigram(
              db.prepare("INSERT INTO match_trigram (rowid, category, title) VALUES (?1, ?2, ?3)"))
        , m_addCharacter(db.prepare(
              "INSERT INTO match_character (rowid, category, title) VALUES (?1, ?2, ?3)"))
        , m_removeTrigram(db.prepare("INSERT INTO match_trigram (match_trigram, rowid, "
                                     "category, title) VALUES ('delete', ?1, ?2, ?3)"))
        , m_removeCharacter(db.prepare("INSERT INTO match_character (match_character, rowid, "
                                       "category, title) VALUES ('delete', ?1, ?2, ?3)"))
        , m_countPiece(db.prepare(
              "INSERT INTO title_piece_count (piece, total, bucketed) VALUES (?1, ?2, 0) "
              "ON CONFLICT (piece) DO UPDATE SET total = total + ?2 RETURNING bucketed"))
        , m_dropPiece(db.prepare("DELETE FROM title_piece_count WHERE piece = ?1 AND total <= 0"))
        , m_countPieceBucket(db.prepare(
              "INSERT INTO title_piece_bucket (piece, bucket, total) VALUES (?1, ?2, ?3) "
              "ON CONFLICT (piece, bucket) DO UPDATE SET total = total + ?3"))
        , m_dropPieceBucket(db.prepare(
              "DELETE FROM title_piece_bucket WHERE piece = ?1 AND bucket = ?2 AND total <= 0"))
        , m_countCategory(db.prepare(
              "INSERT INTO category_bucket (category, bucket, total) VALUES (?1, ?2, ?3) "
              "ON CONFLICT (category, bucket) DO UPDATE SET total = total + ?3"))
        , m_dropCategory(db.prepare(
              "DELETE FROM category_bucket WHERE category = ?1 AND bucket = ?2 AND total <= 0"))
        , m_countListing(db.prepare("INSERT INTO listing_bucket (bucket, total) VALUES (?1, ?2) "
                                    "ON CONFLICT (bucket) DO UPDATE SET total = total + ?2"))
        , m_dropListing(db.prepare("DELETE FROM listing_bucket WHERE bucket = ?1 AND total <= 0"))
    {}

    void add(std::int64_t key, std::string_view category, std::string_view title)
    {
        write(m_addTrigram, m_addCharacter, key, category, title, 1);
    }

    void remove(std::int64_t key, std::string_view category, std::string_view title)
    {
        write(m_removeTrigram, m_removeCharacter, key, category, title, -1);
    }

private:
    void write(SqliteStatement &trigram, SqliteStatement &character, std::int64_t key,
               std::string_view category, std::string_view title, std::int64_t change)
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
        if (m_counts == Counts::Left)
            return;
        const std::int64_t bucket = m_buckets.of(key);
        countUnder(m_countListing, m_dropListing, change, bucket);
        countUnder(m_countCategory, m_dropCategory, change, category, bucket);
        for (const std::string_view piece : shortPieces(lowerTitle)) {
            m_countPiece.bind(1, piece).bind(2, change);
            const bool bucketed = m_countPiece.step() && m_countPiece.columnInt(0) != 0;
            m_countPiece.reset();
            if (change < 0) {
                m_dropPiece.bind(1, piece);
                m_dropPiece.step();
                m_dropPiece.reset();
            }
            // A piece counted per bucket is counted in every bucket, or deep pages would
            // start in the wrong place.
            if (bucketed)
                countUnder(m_countPieceBucket, m_dropPieceBucket, change, piece, bucket);
        }
    }

    Counts m_counts;
    ListingBuckets m_buckets;
    SqliteStatement m_addTrigram;
    SqliteStatement m_addCharacter;
    SqliteStatement m_removeTrigram;
    SqliteStatement m_removeCharacter;
    SqliteStatement m_countPiece;
    SqliteStatement m_dropPiece;
    SqliteStatement m_countPieceBucket;
    SqliteStatement m_dropPieceBucket;
    SqliteStatement m_countCategory;
    SqliteStatement m_dropCategory;
    SqliteStatement m_countListing;
    SqliteStatement m_dropListing;
};

// Gives a row a listing key between those of the rows just older and just newer, without
// moving any other key.
class ListingKeys
{
public:
    explicit ListingKeys(SqliteDatabase &db)
        : m_older(db.prepare("SELECT listing_key FROM resource WHERE (time_added, id) < (?1, ?2) "
                             "ORDER BY time_added DESC, id DESC LIMIT 1"))
        , m_newer(db.prepare("SELECT listing_key FROM resource WHERE (time_added, id) > (?1, ?2) "
                             "ORDER BY time_added, id LIMIT 1"))
        , m_set(db.prepare("UPDATE resource SET listing_key = ?2 WHERE id = ?1"))
    {}

    // The key now stored for the row, or nothing when no key is free between its neighbours.
    std::optional<std::int64_t> place(std::int64_t id, std::string_view timeAdded)
    {
        const auto older = neighbour(m_older, id, timeAdded);
        const auto newer = neighbour(m_newer, id, timeAdded);
        std::optional<std::int64_t> key;
        if (!older && !newer)
            key = 0;
        else if (!newer && *older <= INT64_MAX - KeySpacing)
            key = *older + KeySpacing;
        else if (!older && *newer >= INT64_MIN + KeySpacing)
            key = *newer - KeySpacing;
        else if (older && newer && *newer - *older >= 2)
            key = *older + (*newer - *older) / 2;
        if (key) {
            m_set.bind(1, id).bind(2, *key);
            m_set.step();
            m_set.reset();
        }
        return key;
    }

private:
    static std::optional<std::int64_t> neighbour(SqliteStatement &query, std::int64_t id,
                                                 std::string_view timeAdded)
    {
        query.bind(1, timeAdded).bind(2, id);
        std::optional<std::int64_t> key;
        if (query.step())
            key = query.columnInt(0);
        query.reset();
        return key;
    }

    SqliteStatement m_older;
    SqliteStatement m_newer;
    SqliteStatement m_set;
};

constexpr const char *ListingIndexes =
    "CREATE INDEX IF NOT EXISTS resource_newest ON resource (time_added DESC, id DESC);"
    "CREATE INDEX IF NOT EXISTS resource_listing ON resource (listing_key);"
    "CREATE INDEX IF NOT EXISTS resource_category_listing ON resource (category, listing_key)";

// Many rows go in faster without their indexes and counting triggers; the indexes are then
// built once from sorted rows, and the categories counted once.
void startBulkWrite(SqliteDatabase &db)
{
    db.execute("DROP INDEX IF EXISTS resource_newest;"
               "DROP INDEX IF EXISTS resource_listing;"
               "DROP INDEX IF EXISTS resource_category_listing;"
               "DROP TRIGGER IF EXISTS resource_counted_in;"
               "DROP TRIGGER IF EXISTS resource_counted_out;"
               "DROP TRIGGER IF EXISTS resource_recounted;"
               "DROP TRIGGER IF EXISTS resource_changed");
}

void endBulkWrite(SqliteDatabase &db)
{
    db.execute(ListingIndexes);
    recount(db);
    db.execute(Triggers);
}

// Why a stored row cannot be indexed, or nothing.
std::optional<std::string> unindexable(std::int64_t id, std::string_view category,
                                       std::string_view title, std::string_view timeAdded)
{
    if (id < 1 || id > CatalogueRules::MaxId || !CatalogueRules::secondsOf(timeAdded))
        return "resource " + std::to_string(id) + " has an id or time the index cannot order";
    if (!isValidUtf8(category) || !isValidUtf8(title))
        return "resource " + std::to_string(id) + " holds text that is not UTF-8";
    return std::nullopt;
}

// Deals every row a fresh listing key and indexes it anew, inside the caller's transaction. A
// row the index cannot hold (an id or time outside the rules, text that is not UTF-8) leaves
// the catalogue to plain scans; the reason is returned.
std::optional<std::string> rebuildIndex(SqliteDatabase &db)
{
    db.execute("INSERT INTO match_trigram (match_trigram) VALUES ('delete-all');"
               "INSERT INTO match_character (match_character) VALUES ('delete-all');"
               "UPDATE match_state SET fresh = 0");
    db.execute("DROP INDEX IF EXISTS resource_listing;"
               "DROP INDEX IF EXISTS resource_category_listing;"
               "CREATE INDEX IF NOT EXISTS resource_newest ON resource (time_added DESC, id DESC)");
    db.prepare("UPDATE resource SET listing_key = dealt.key FROM (SELECT id, row_number() OVER "
               "(ORDER BY time_added, id) * ?1 AS key FROM resource) AS dealt "
               "WHERE resource.id = dealt.id")
        .bind(1, KeySpacing)
        .step();
    db.execute(ListingIndexes);
    SearchIndexWriter writer(db, SearchIndexWriter::Counts::Left);
    IndexTally tally(indexBuckets(db));
    auto rows = db.prepare("SELECT listing_key, category, title, id, time_added FROM resource "
                           "ORDER BY listing_key");
    while (rows.step()) {
        const std::string category = rows.columnText(1);
        const std::string title = rows.columnText(2);
        if (auto problem = unindexable(rows.columnInt(3), category, title, rows.columnText(4)))
            return problem; // the index stays marked stale
        writer.add(rows.columnInt(0), category, title);
        tally.add(rows.columnInt(0), category, CatalogueRules::asciiLower(title));
    }
    db.execute("DELETE FROM title_piece_count; DELETE FROM title_piece_bucket;"
               "DELETE FROM category_bucket; DELETE FROM listing_bucket");
    auto piece =
        db.prepare("INSERT INTO title_piece_count (piece, total, bucketed) VALUES (?1, ?2, ?3)");
    for (const auto &[name, total, bucketed] : tally.pieceTotals()) {
        piece.bind(1, name).bind(2, total).bind(3, std::int64_t(bucketed));
        piece.step();
        piece.reset();
    }
    const auto fill = [&db](const char *sql, const std::vector<IndexTally::BucketTotal> &totals,
                            bool named) {
        auto insert = db.prepare(sql);
        for (const auto &[name, bucket, total] : totals) {
            int parameter = 1;
            if (named)
                insert.bind(parameter++, name);
            insert.bind(parameter, bucket).bind(parameter + 1, total);
            insert.step();
            insert.reset();
        }
    };
    fill("INSERT INTO title_piece_bucket (piece, bucket, total) VALUES (?1, ?2, ?3)",
         tally.pieceBucketTotals(), true);
    fill("INSERT INTO category_bucket (category, bucket, total) VALUES (?1, ?2, ?3)",
         tally.categoryBucketTotals(), true);
    fill("INSERT INTO listing_bucket (bucket, total) VALUES (?1, ?2)", tally.listingBucketTotals(),
         false);
    markIndexCurrent(db);
    return std::nullopt;
}

// Writes an import in one transaction. On a catalogue whose index is current, a small import
// keeps each row's index entries in step as it goes; otherwise the rows go in without their
// indexes, and the whole index is built once at commit.
class SqliteImport final : public CatalogueImport
{
public:
    SqliteImport(SqliteDatabase &db, ImportMode mode)
        : m_db(db)
        , m_transaction(db, "BEGIN IMMEDIATE")
        , m_incremental(mode == ImportMode::Merge && isIndexCurrent(db))
        , m_incrementalRows(std::max(MinIncrementalRows, resourceTotal(db) / 4))
        , m_find(db.prepare("SELECT category, title, time_added, listing_key FROM resource "
                            "WHERE id = ?1"))
        , m_insert(db.prepare("INSERT INTO resource (id, category, title, password, time_added, "
                              "description) VALUES (?1, ?2, ?3, ?4, ?5, ?6)"))
        , m_insertNew(db.prepare("INSERT INTO resource (category, title, password, time_added, "
                                 "description) VALUES (?1, ?2, ?3, ?4, ?5)"))
        , m_update(db.prepare("UPDATE resource SET category = ?2, title = ?3, password = ?4, "
                              "time_added = ?5, description = ?6 WHERE id = ?1"))
        , m_clearMethods(db.prepare("DELETE FROM download_method WHERE resource_id = ?1"))
        , m_addMethod(db.prepare("INSERT INTO download_method (resource_id, position, label, url) "
                                 "VALUES (?1, ?2, ?3, ?4)"))
        , m_keys(db)
        , m_index(db)
    {
        // Room for the pages an import keeps touching; given back when it ends.
        m_db.execute("PRAGMA cache_size = -65536");
        if (!m_incremental)
            startBulkWrite(m_db);
        if (mode == ImportMode::Replace)
            db.execute("DELETE FROM resource");
    }

    ~SqliteImport() override
    {
        try {
            m_db.execute("PRAGMA cache_size = -2000");
        } catch (const SqliteError &) {
        }
    }
    SqliteImport(const SqliteImport &) = delete;
    SqliteImport &operator=(const SqliteImport &) = delete;

    std::int64_t put(const CatalogueEntry &entry) override
    {
        if (m_incremental && ++m_rows > m_incrementalRows) {
            m_incremental = false;
            startBulkWrite(m_db);
        }
        std::int64_t id = entry.id;
        std::optional<std::int64_t> oldKey;
        bool timeKept = false;
        if (id != 0) {
            m_find.bind(1, id);
            if (m_find.step()) {
                oldKey = m_find.columnInt(3);
                timeKept = m_find.columnText(2) == entry.timeAdded;
                if (m_incremental)
                    m_index.remove(*oldKey, m_find.columnText(0), m_find.columnText(1));
            }
            m_find.reset();
        }
        if (oldKey) {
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
        if (!m_incremental)
            return id;
        const auto key = timeKept ? oldKey : m_keys.place(id, entry.timeAdded);
        if (key) {
            m_index.add(*key, entry.category, entry.title);
        } else {
            m_incremental = false; // no gap left: every key is dealt again at commit
            startBulkWrite(m_db);
        }
        return id;
    }

    void commit() override
    {
        if (m_incremental) {
            markIndexCurrent(m_db);
        } else {
            const auto problem = rebuildIndex(m_db);
            endBulkWrite(m_db);
            if (problem) {
                std::fprintf(stderr, "search index left out: %s\n", problem->c_str());
                m_db.execute("UPDATE match_state SET fresh = 0");
            }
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
    bool m_incremental;
    std::int64_t m_rows = 0;
    std::int64_t m_incrementalRows;
    SqliteStatement m_find;
    SqliteStatement m_insert;
    SqliteStatement m_insertNew;
    SqliteStatement m_update;
    SqliteStatement m_clearMethods;
    SqliteStatement m_addMethod;
    ListingKeys m_keys;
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

    std::int64_t put(const CatalogueEntry &entry) override { return m_import.put(entry); }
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
    result.total = resourceTotal(db);
    auto rows = db.prepare(std::string(Columns) + Newest);
    rows.bind(2, limit).bind(3, offset);
    result.entries = readEntries(db, rows);
    return result;
}

// Where a page lies among `total` rows in listing order: a page in the older half is stepped
// to from the oldest end, starting at the bucket that holds it where the index counts buckets.
struct PageWalk
{
    bool fromOldest = false;
    std::int64_t skip = 0;
    std::int64_t wanted = 0;
    std::int64_t firstKey = 0; // where the walk starts, inclusive

    PageWalk(std::int64_t total, std::int64_t offset, std::int64_t limit)
        : fromOldest(offset > total / 2)
        , wanted(std::max<std::int64_t>(0, std::min(limit, total - offset)))
    {
        skip = fromOldest ? total - offset - wanted : offset;
        firstKey = fromOldest ? std::numeric_limits<std::int64_t>::min()
                              : std::numeric_limits<std::int64_t>::max();
    }

    const char *order() const { return fromOldest ? " ASC" : " DESC"; }

    // The condition on a listing key column that starts the walk at firstKey.
    std::string startingAt(const char *column, int parameter) const
    {
        return std::string(column) + (fromOldest ? " >= ?" : " <= ?") + std::to_string(parameter);
    }

    // Moves the start to the bucket holding the page, from the rows of each bucket, in
    // ascending bucket order.
    void startInBucket(const BucketRows &rows, const ListingBuckets &buckets)
    {
        std::int64_t before = 0;
        const auto start = [&](const auto &bucketRows) {
            const auto &[bucket, count] = bucketRows;
            if (before + count <= skip) {
                before += count;
                return false;
            }
            firstKey = fromOldest ? buckets.firstKey(bucket) : buckets.lastKey(bucket);
            skip -= before;
            return true;
        };
        if (fromOldest)
            std::find_if(rows.begin(), rows.end(), start);
        else
            std::find_if(rows.rbegin(), rows.rend(), start);
    }
};

// The page's rows by their listing keys, which `keys` yields from the end the walk starts at.
std::vector<CatalogueEntry> rowsOfKeys(SqliteDatabase &db, SqliteStatement &keys,
                                       const PageWalk &walk)
{
    std::vector<std::int64_t> found;
    while (keys.step())
        found.push_back(keys.columnInt(0));
    if (walk.fromOldest)
        std::reverse(found.begin(), found.end());
    std::vector<CatalogueEntry> entries;
    auto row = db.prepare(std::string(Columns) + "WHERE listing_key = ?1");
    for (const std::int64_t key : found) {
        row.bind(1, key);
        auto rows = readEntries(db, row);
        row.reset();
        entries.insert(entries.end(), std::make_move_iterator(rows.begin()),
                       std::make_move_iterator(rows.end()));
    }
    return entries;
}

// The categories holding the keyword, with their counts.
std::vector<CategoryCount> categoriesContaining(SqliteDatabase &db, std::string_view keyword)
{
    const std::string lowered = CatalogueRules::asciiLower(keyword);
    auto rows = db.prepare("SELECT category, total FROM category_count");
    std::vector<CategoryCount> found;
    while (rows.step()) {
        std::string category = rows.columnText(0);
        if (CatalogueRules::asciiLower(category).find(lowered) != std::string::npos)
            found.push_back({std::move(category), rows.columnInt(1)});
    }
    return found;
}

BucketRows readBucketRows(SqliteStatement &rows)
{
    BucketRows read;
    while (rows.step())
        read.emplace_back(rows.columnInt(0), rows.columnInt(1));
    return read;
}

// A page of the rows in these categories, merged from each category's part of the index.
ListingSlice categoryPage(SqliteDatabase &db, const ListingBuckets &buckets,
                          const std::vector<CategoryCount> &categories, std::int64_t offset,
                          std::int64_t limit)
{
    ListingSlice result;
    for (const CategoryCount &category : categories)
        result.total += category.count;
    PageWalk walk(result.total, offset, limit);
    if (walk.wanted == 0)
        return result;
    std::string listed;
    for (std::size_t i = 0; i < categories.size(); ++i)
        listed += (i > 0 ? ", ?" : "?") + std::to_string(i + 1);
    auto bucketRows =
        db.prepare("SELECT bucket, SUM(total) FROM category_bucket WHERE category IN (" + listed +
                   ") GROUP BY bucket ORDER BY bucket");
    for (std::size_t i = 0; i < categories.size(); ++i)
        bucketRows.bind(static_cast<int>(i + 1), categories[i].category);
    walk.startInBucket(readBucketRows(bucketRows), buckets);

    std::string sql;
    for (std::size_t i = 0; i < categories.size(); ++i) {
        if (i > 0)
            sql += " UNION ALL ";
        sql += "SELECT listing_key FROM resource WHERE category = ?" + std::to_string(i + 4) +
               " AND " + walk.startingAt("listing_key", 3);
    }
    sql += std::string(" ORDER BY 1") + walk.order() + " LIMIT ?1 OFFSET ?2";
    auto keys = db.prepare(sql);
    keys.bind(1, walk.wanted).bind(2, walk.skip).bind(3, walk.firstKey);
    for (std::size_t i = 0; i < categories.size(); ++i)
        keys.bind(static_cast<int>(i + 4), categories[i].category);
    result.entries = rowsOfKeys(db, keys, walk);
    return result;
}

// The rows a full-text query finds, counted per bucket by walking its matches once.
KeywordRows countMatches(SqliteDatabase &db, const ListingBuckets &buckets,
                         const std::string &table, const std::string &match)
{
    KeywordRows rows;
    auto keys =
        db.prepare("SELECT rowid FROM " + table + " WHERE " + table + " MATCH ?1 ORDER BY rowid");
    keys.bind(1, match);
    while (keys.step()) {
        const std::int64_t bucket = buckets.of(keys.columnInt(0));
        if (rows.buckets.empty() || rows.buckets.back().first != bucket)
            rows.buckets.emplace_back(bucket, 0);
        ++rows.buckets.back().second;
        ++rows.total;
    }
    return rows;
}

ListingSlice matchedPage(SqliteDatabase &db, const IndexState &index,
                         RecentCounts<KeywordRows> &known, const Search &search,
                         std::int64_t offset, std::int64_t limit)
{
    const auto [table, match] = indexQuery(search);
    const std::string lowered = CatalogueRules::asciiLower(search.keyword);
    KeywordRows matching;
    bool pieceBucketed = false; // its rows per bucket are kept, and read once a page needs them
    if (search.field == SearchField::Title && hasShortPieceCount(lowered)) {
        auto count = db.prepare("SELECT total, bucketed FROM title_piece_count WHERE piece = ?1");
        count.bind(1, lowered);
        if (count.step()) {
            matching.total = count.columnInt(0);
            pieceBucketed = count.columnInt(1) != 0;
        }
    } else {
        // Counting a common keyword walks every match, so a reader paging on counts it once.
        const std::string keyword = table + '\n' + match;
        if (auto kept = known.find(keyword, index.stamp)) {
            matching = std::move(*kept);
        } else {
            matching = countMatches(db, index.buckets, table, match);
            known.keep(keyword, index.stamp, matching);
        }
    }
    ListingSlice result;
    result.total = matching.total;
    PageWalk walk(result.total, offset, limit);
    if (walk.wanted == 0)
        return result;
    if (pieceBucketed) {
        auto bucketRows = db.prepare(
            "SELECT bucket, total FROM title_piece_bucket WHERE piece = ?1 ORDER BY bucket");
        bucketRows.bind(1, lowered);
        matching.buckets = readBucketRows(bucketRows);
    }
    walk.startInBucket(matching.buckets, index.buckets);
    auto keys = db.prepare("SELECT rowid FROM " + table + " WHERE " + table + " MATCH ?1 AND " +
                           walk.startingAt("rowid", 4) + " ORDER BY rowid" + walk.order() +
                           " LIMIT ?2 OFFSET ?3");
    keys.bind(1, match).bind(2, walk.wanted).bind(3, walk.skip).bind(4, walk.firstKey);
    result.entries = rowsOfKeys(db, keys, walk);
    return result;
}

ListingSlice indexedSlice(SqliteDatabase &db, const IndexState &index,
                          RecentCounts<KeywordRows> &known, const std::optional<Search> &search,
                          std::int64_t offset, std::int64_t limit)
{
    const ListingBuckets &buckets = index.buckets;
    if (!isFiltering(search)) {
        ListingSlice result;
        result.total = resourceTotal(db);
        PageWalk walk(result.total, offset, limit);
        if (walk.wanted == 0)
            return result;
        auto bucketRows = db.prepare("SELECT bucket, total FROM listing_bucket ORDER BY bucket");
        walk.startInBucket(readBucketRows(bucketRows), buckets);
        auto keys = db.prepare("SELECT listing_key FROM resource WHERE " +
                               walk.startingAt("listing_key", 3) + " ORDER BY listing_key" +
                               walk.order() + " LIMIT ?1 OFFSET ?2");
        keys.bind(1, walk.wanted).bind(2, walk.skip).bind(3, walk.firstKey);
        result.entries = rowsOfKeys(db, keys, walk);
        return result;
    }
    if (search->field == SearchField::Category) {
        const auto categories = categoriesContaining(db, search->keyword);
        if (categories.size() <= MaxWalkedCategories)
            return categoryPage(db, buckets, categories, offset, limit);
    }
    return matchedPage(db, index, known, *search, offset, limit);
}

} // namespace

SqliteCatalogue::SqliteCatalogue(const std::filesystem::path &file)
    : m_connections([file] { return openConnection(file); })
{
    auto db = m_connections.borrow();
    // Readers see the last commit while a writer works, and nobody waits for a reader.
    db->execute("PRAGMA journal_mode = WAL");
    Transaction transaction(*db, "BEGIN IMMEDIATE");
    createSchema(*db);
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
    if (isIndexCurrent(db))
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
        createSchema(db);
        SqliteImport import(db, ImportMode::Merge);
        fill(import);
        import.commit();
    }
    std::filesystem::rename(partial, file);
}

bool SqliteCatalogue::isIndexed()
{
    auto db = m_connections.borrow();
    return isIndexCurrent(*db);
}

ListingSlice SqliteCatalogue::slice(const std::optional<Search> &search, std::int64_t offset,
                                    std::int64_t limit)
{
    auto db = m_connections.borrow();
    if (!isIndexCurrent(*db))
        indexAgain(*db);
    Transaction transaction(*db, "BEGIN");
    const IndexState index = indexState(*db);
    if (!index.current && isFiltering(search))
        throw SearchUnavailable("search refused: the catalogue is not indexed");
    ListingSlice result = index.current
                              ? indexedSlice(*db, index, m_matching, search, offset, limit)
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
    auto rows =
        db->prepare("SELECT category, total FROM category_count ORDER BY total DESC, category");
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
    return announcing(
        std::make_unique<LeasedImport>(std::move(turn), m_connections.borrow(), mode));
}

std::vector<std::int64_t> SqliteCatalogue::remove(const std::vector<std::int64_t> &ids)
{
    const std::unique_lock turn(m_writing);
    auto db = m_connections.borrow();
    Transaction transaction(*db, "BEGIN IMMEDIATE");
    const bool wasFresh = isIndexCurrent(*db);
    auto find = db->prepare("SELECT category, title, listing_key FROM resource WHERE id = ?1");
    auto erase = db->prepare("DELETE FROM resource WHERE id = ?1");
    SearchIndexWriter index(*db);
    std::vector<std::int64_t> unknown;
    for (const std::int64_t id : distinctIds(ids)) {
        find.bind(1, id);
        if (!find.step()) {
            unknown.push_back(id);
        } else if (unknown.empty()) {
            if (wasFresh)
                index.remove(find.columnInt(2), find.columnText(0), find.columnText(1));
            erase.bind(1, id);
            erase.step();
            erase.reset();
        }
        find.reset();
    }
    if (!unknown.empty())
        return unknown; // rolled back
    if (wasFresh)
        markIndexCurrent(*db);
    transaction.commit();
    announceChange();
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

bool SqliteCatalogue::ping()
{
    try {
        // Reads the file's header, so a file that went bad or cannot be read fails here.
        auto db = m_connections.borrow();
        auto version = db->prepare("PRAGMA schema_version");
        return version.step();
    } catch (const std::exception &) {
        return false;
    }
}

} // namespace CatalogueServer
