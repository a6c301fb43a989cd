#include "store/postgres_catalogue.h"

#include "store/catalogue_rules.h"
#include "store/recent_counts.h"
#include "store/resource_rows.h"
#include "store/title_pieces.h"

#include <libpq-fe.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <exception>
#include <future>
#include <thread>
#include <unordered_map>
#include <utility>

namespace CatalogueServer {

// For TransactionGuard.
static void runStatement(PostgresConnection &db, const std::string &sql)
{
    db.query(sql);
}

struct DayCount
{
    std::string day; // YYYY-MM-DD
    std::int64_t count = 0;
};

// The matches per day of the keywords last asked for, by catalogue_change stamp.
class MatchingDays : public RecentCounts<std::vector<DayCount>>
{};

namespace {

using Transaction = TransactionGuard<PostgresConnection>;

// Names shared by every process on one catalogue.
constexpr const char *ChangeChannel = "catalogue_changed";

// Said by a transaction that keeps title_piece_day_count itself, so the trigger leaves it be.
constexpr const char *PiecesCountedHere = "SET LOCAL catalogue.pieces_counted = 'on'";

// Connections per process. Requests beyond wait for one: more would only queue inside the
// database server, which gives every connection a process of its own.
constexpr std::size_t PoolSize = 8;

// The tables as this version wants them. Run under the migration lock, and only when the
// stored schema version is older, so servers of different versions never undo each other's
// work at start-up. The text columns use the "C" collation, under which lower() folds the ASCII
// letters only, as SQLite's lower() does, and costs a fraction of translate().
const std::string Schema = R"sql(
CREATE EXTENSION IF NOT EXISTS pg_trgm;
CREATE TABLE IF NOT EXISTS schema_version (
    one integer PRIMARY KEY CHECK (one = 1),
    version bigint NOT NULL
);
CREATE TABLE IF NOT EXISTS resource (
    id bigint PRIMARY KEY,
    category text COLLATE "C" NOT NULL,
    title text COLLATE "C" NOT NULL,
    password text COLLATE "C" NOT NULL,
    time_added text COLLATE "C" NOT NULL,
    description text COLLATE "C" NOT NULL DEFAULT ''
);
CREATE TABLE IF NOT EXISTS download_method (
    resource_id bigint NOT NULL REFERENCES resource (id) ON DELETE CASCADE,
    position integer NOT NULL,
    label text COLLATE "C" NOT NULL,
    url text COLLATE "C" NOT NULL,
    PRIMARY KEY (resource_id, position)
);
)sql";

// The indexes of resource beside its key. An import into an empty catalogue drops them and
// builds them again after the rows, which takes a fraction of keeping them row by row.
const std::string ResourceIndexes = R"sql(
CREATE INDEX IF NOT EXISTS resource_newest ON resource (time_added DESC, id DESC);
CREATE INDEX IF NOT EXISTS resource_category_newest
    ON resource (category, time_added DESC, id DESC);
CREATE INDEX IF NOT EXISTS resource_title_lower_trigram
    ON resource USING gin (lower(title) gin_trgm_ops);
)sql";

// Rows per category, and per category and day added, kept by the statements that change
// resource, in their own transaction: totals then cost a read of a few rows, and a page deep in
// the listing or in a category is found by counting whole days first. Statement triggers see
// all the rows a statement changed at once, so a COPY of a million rows updates each count once.
const std::string CategoryCounts = R"sql(
CREATE TABLE IF NOT EXISTS category_count (
    category text COLLATE "C" PRIMARY KEY,
    count bigint NOT NULL
);
CREATE TABLE IF NOT EXISTS category_day_count (
    category text COLLATE "C" NOT NULL,
    day text COLLATE "C" NOT NULL,
    count bigint NOT NULL,
    PRIMARY KEY (category, day)
);
CREATE OR REPLACE FUNCTION count_categories() RETURNS trigger LANGUAGE plpgsql AS $body$
BEGIN
    IF TG_OP IN ('UPDATE', 'DELETE') THEN
        UPDATE category_count AS kept SET count = kept.count - gone.count
        FROM (SELECT category, COUNT(*) AS count FROM old_rows GROUP BY category) AS gone
        WHERE kept.category = gone.category;
        UPDATE category_day_count AS kept SET count = kept.count - gone.count
        FROM (SELECT category, left(time_added, 10) AS day, COUNT(*) AS count
              FROM old_rows GROUP BY 1, 2) AS gone
        WHERE kept.category = gone.category AND kept.day = gone.day;
    END IF;
    IF TG_OP IN ('UPDATE', 'INSERT') THEN
        INSERT INTO category_count AS kept (category, count)
        SELECT category, COUNT(*) FROM new_rows GROUP BY category ORDER BY category
        ON CONFLICT (category) DO UPDATE SET count = kept.count + EXCLUDED.count;
        INSERT INTO category_day_count AS kept (category, day, count)
        SELECT category, left(time_added, 10), COUNT(*) FROM new_rows GROUP BY 1, 2 ORDER BY 1, 2
        ON CONFLICT (category, day) DO UPDATE SET count = kept.count + EXCLUDED.count;
    END IF;
    IF TG_OP IN ('UPDATE', 'DELETE') THEN
        DELETE FROM category_count WHERE count = 0;
        DELETE FROM category_day_count AS kept
        USING (SELECT DISTINCT category, left(time_added, 10) AS day FROM old_rows) AS gone
        WHERE kept.category = gone.category AND kept.day = gone.day AND kept.count = 0;
    END IF;
    RETURN NULL;
END
$body$;
CREATE OR REPLACE TRIGGER resource_counted_insert AFTER INSERT ON resource
    REFERENCING NEW TABLE AS new_rows FOR EACH STATEMENT EXECUTE FUNCTION count_categories();
CREATE OR REPLACE TRIGGER resource_counted_update AFTER UPDATE ON resource
    REFERENCING OLD TABLE AS old_rows NEW TABLE AS new_rows
    FOR EACH STATEMENT EXECUTE FUNCTION count_categories();
CREATE OR REPLACE TRIGGER resource_counted_delete AFTER DELETE ON resource
    REFERENCING OLD TABLE AS old_rows FOR EACH STATEMENT EXECUTE FUNCTION count_categories();
DELETE FROM category_count;
INSERT INTO category_count SELECT category, COUNT(*) FROM resource GROUP BY category;
DELETE FROM category_day_count;
INSERT INTO category_day_count
    SELECT category, left(time_added, 10), COUNT(*) FROM resource GROUP BY 1, 2;
)sql";

// Titles per short piece (every one- and two-character substring of the lowered title) and day
// added, so that a search of one or two characters is counted, and its deep pages found,
// without touching the rows. This server's own writes count the pieces themselves, which is
// many times faster than SQL, and say so for their transaction; the trigger counts what other
// writers change. catalogue_change.stamp moves with every statement that changes resource, so
// a reader can tell whether what it learnt from an earlier snapshot still holds. The category
// indexes went because categories are found in category_count, and the short piece index
// because its upkeep was most of the cost of an import.
const std::string TitlePieces = R"sql(
DROP INDEX IF EXISTS resource_title_short_grams, resource_category_short_grams,
    resource_category_lower_trigram;
DROP FUNCTION IF EXISTS short_grams(text);
CREATE TABLE IF NOT EXISTS title_piece_day_count (
    piece text COLLATE "C" NOT NULL,
    day text COLLATE "C" NOT NULL,
    count bigint NOT NULL,
    PRIMARY KEY (piece, day)
);
CREATE TABLE IF NOT EXISTS catalogue_change (
    one integer PRIMARY KEY CHECK (one = 1),
    stamp bigint NOT NULL
);
INSERT INTO catalogue_change VALUES (1, 0) ON CONFLICT (one) DO NOTHING;
CREATE OR REPLACE FUNCTION title_pieces(folded text) RETURNS SETOF text
    LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE AS $body$
    SELECT DISTINCT piece
    FROM regexp_split_to_array(folded, '') AS characters,
         generate_series(1, cardinality(characters)) AS start,
         LATERAL (VALUES (characters[start]), (characters[start] || characters[start + 1]))
             AS pieces (piece)
    WHERE piece IS NOT NULL
$body$;
CREATE OR REPLACE FUNCTION count_title_pieces() RETURNS trigger LANGUAGE plpgsql AS $body$
BEGIN
    UPDATE catalogue_change SET stamp = stamp + 1;
    IF current_setting('catalogue.pieces_counted', true) = 'on' THEN
        RETURN NULL;
    END IF;
    CREATE TEMPORARY TABLE IF NOT EXISTS piece_change (
        piece text COLLATE "C", day text COLLATE "C", change bigint) ON COMMIT DROP;
    IF TG_OP IN ('UPDATE', 'DELETE') THEN
        INSERT INTO piece_change SELECT piece, left(time_added, 10), -1
            FROM old_rows, title_pieces(lower(title)) AS piece;
    END IF;
    IF TG_OP IN ('UPDATE', 'INSERT') THEN
        INSERT INTO piece_change SELECT piece, left(time_added, 10), 1
            FROM new_rows, title_pieces(lower(title)) AS piece;
    END IF;
    PERFORM apply_piece_changes();
    RETURN NULL;
END
$body$;
CREATE OR REPLACE FUNCTION apply_piece_changes() RETURNS void LANGUAGE plpgsql AS $body$
BEGIN
    INSERT INTO title_piece_day_count AS kept (piece, day, count)
        SELECT piece, day, SUM(change) FROM piece_change GROUP BY 1, 2
        HAVING SUM(change) <> 0 ORDER BY 1, 2
        ON CONFLICT (piece, day) DO UPDATE SET count = kept.count + EXCLUDED.count;
    DELETE FROM title_piece_day_count AS kept USING piece_change AS gone
        WHERE gone.change < 0 AND kept.piece = gone.piece AND kept.day = gone.day
            AND kept.count = 0;
    TRUNCATE piece_change;
END
$body$;
CREATE OR REPLACE TRIGGER resource_pieces_insert AFTER INSERT ON resource
    REFERENCING NEW TABLE AS new_rows FOR EACH STATEMENT EXECUTE FUNCTION count_title_pieces();
CREATE OR REPLACE TRIGGER resource_pieces_update AFTER UPDATE ON resource
    REFERENCING OLD TABLE AS old_rows NEW TABLE AS new_rows
    FOR EACH STATEMENT EXECUTE FUNCTION count_title_pieces();
CREATE OR REPLACE TRIGGER resource_pieces_delete AFTER DELETE ON resource
    REFERENCING OLD TABLE AS old_rows FOR EACH STATEMENT EXECUTE FUNCTION count_title_pieces();
)sql";

constexpr const char *Columns = ResourceColumns;

// "%keyword%" for LIKE, with the keyword taken literally.
std::string containsPattern(std::string_view keyword)
{
    std::string pattern = "%";
    for (const char c : CatalogueRules::asciiLower(keyword)) {
        if (c == '%' || c == '_' || c == '\\')
            pattern += '\\';
        pattern += c;
    }
    return pattern + "%";
}

// Runs a query inside the caller's transaction and hands its rows over a batch at a time, so
// that a result of millions of rows is never held whole.
template <typename Visit>
void forEachRow(PostgresConnection &db, const std::string &sql,
                const std::vector<std::string> &parameters, Visit visit)
{
    db.query("DECLARE batched NO SCROLL CURSOR FOR " + sql, parameters);
    for (;;) {
        auto rows = db.query("FETCH 10000 FROM batched");
        if (rows.rows() == 0)
            break;
        for (int row = 0; row < rows.rows(); ++row)
            visit(rows, row);
    }
    db.query("CLOSE batched");
}

// Takes the pieces of the titles that `sql` selects (title, time_added) off the counts.
void subtractPieces(PostgresConnection &db, PieceDayChanges &changes, const std::string &sql)
{
    forEachRow(db, sql, {}, [&](const PostgresConnection::Result &rows, int row) {
        changes.add(rows.text(row, 0), rows.text(row, 1), -1);
    });
}

// Writes gathered piece changes to the kept counts, inside the caller's transaction.
void applyPieceChanges(PostgresConnection &db, const PieceDayChanges &changes)
{
    db.query("CREATE TEMPORARY TABLE IF NOT EXISTS piece_change (piece text COLLATE \"C\", "
             "day text COLLATE \"C\", change bigint) ON COMMIT DROP");
    db.startCopy("COPY piece_change FROM STDIN");
    std::string rows;
    changes.forEach([&](std::string_view piece, std::string_view day, std::int64_t change) {
        appendCopyField(rows, piece);
        rows += '\t';
        appendCopyField(rows, day);
        rows += '\t' + std::to_string(change) + '\n';
        if (rows.size() >= 1 << 20) {
            db.copy(rows);
            rows.clear();
        }
    });
    db.copy(rows);
    db.finishCopy();
    db.query("SELECT apply_piece_changes()");
}

// Counts the pieces of every title anew.
void recountPieces(PostgresConnection &db)
{
    db.query("DELETE FROM title_piece_day_count");
    PieceDayChanges changes;
    forEachRow(db, "SELECT title, time_added FROM resource", {},
               [&](const PostgresConnection::Result &rows, int row) {
                   changes.add(rows.text(row, 0), rows.text(row, 1), 1);
               });
    applyPieceChanges(db, changes);
}

// 1: catalogues made before the schema had a version; 2: resource.description;
// 3: category_count; 4: title_piece_day_count.
constexpr std::int64_t SchemaVersion = 4;

// Brings the tables up to SchemaVersion once: the first server of a new version to start does
// it under the migration lock, in one transaction, and the others then find nothing to do.
void migrate(PostgresConnection &db)
{
    Transaction transaction(db, "BEGIN");
    db.query(PostgresSchemaLock);
    const bool versioned =
        db.query("SELECT to_regclass('schema_version') IS NOT NULL").text(0, 0) == "t";
    const bool existing = db.query("SELECT to_regclass('resource') IS NOT NULL").text(0, 0) == "t";
    std::int64_t version = existing ? 1 : 0;
    if (versioned) {
        auto stored = db.query("SELECT version FROM schema_version");
        if (stored.rows() > 0)
            version = stored.integer(0, 0);
    }
    if (version > SchemaVersion)
        throw PostgresError("the catalogue was made by a newer catalogue-server (schema version " +
                            std::to_string(version) + ")");
    if (version == SchemaVersion)
        return;
    const bool newIndexes =
        existing &&
        db.query("SELECT to_regclass('resource_title_lower_trigram') IS NULL").text(0, 0) == "t";
    if (version == 1)
        db.query("ALTER TABLE resource ADD COLUMN IF NOT EXISTS description text COLLATE \"C\" "
                 "NOT NULL DEFAULT ''");
    db.query(Schema);
    if (version < 3) {
        // The translate() indexes of the oldest catalogues, replaced by the lower() ones.
        db.query("DROP INDEX IF EXISTS resource_title_trigram, resource_category_trigram");
        db.query(CategoryCounts);
    }
    if (version < 4) {
        db.query(TitlePieces);
        recountPieces(db);
    }
    db.query(ResourceIndexes);
    db.query("INSERT INTO schema_version (one, version) VALUES (1, $1) "
             "ON CONFLICT (one) DO UPDATE SET version = $1",
             {std::to_string(SchemaVersion)});
    // The planner knows nothing of a newly indexed expression until the table is analysed.
    if (newIndexes)
        db.query("ANALYZE resource");
    transaction.commit();
}

// Code points of valid UTF-8.
std::vector<std::string_view> characters(std::string_view text)
{
    std::vector<std::string_view> result;
    for (std::size_t at = 0; at < text.size();) {
        const auto lead = static_cast<unsigned char>(text[at]);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        result.push_back(text.substr(at, std::min(length, text.size() - at)));
        at += length;
    }
    return result;
}

char32_t codePoint(std::string_view character)
{
    const auto lead = static_cast<unsigned char>(character[0]);
    if (character.size() == 1)
        return lead;
    char32_t value = lead & (0x3F >> (character.size() - 1));
    for (const char c : character.substr(1))
        value = (value << 6) | (static_cast<unsigned char>(c) & 0x3F);
    return value;
}

// Whether pg_trgm takes the character into its words. Letters and digits of any script are;
// punctuation and symbols are not, and the blocks below hold little else.
bool isWordCharacter(char32_t c)
{
    if (c < 0x80)
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const std::pair<char32_t, char32_t> symbols[] = {
        {0x80, 0xBF},     {0xD7, 0xD7},     {0xF7, 0xF7},     {0x2000, 0x2BFF},
        {0x3000, 0x303F}, {0xFE10, 0xFE6F}, {0xFF00, 0xFF0F}, {0xFF1A, 0xFF20},
        {0xFF3B, 0xFF40}, {0xFF5B, 0xFF65}, {0xFFE0, 0xFFFF}, {0x1F000, 0x1FFFF}};
    return std::none_of(std::begin(symbols), std::end(symbols),
                        [c](const auto &range) { return c >= range.first && c <= range.second; });
}

// Three word characters in a row give pg_trgm a trigram to look up whatever surrounds them.
bool hasTrigram(const std::vector<std::string_view> &keyword)
{
    int run = 0;
    for (const std::string_view character : keyword) {
        run = isWordCharacter(codePoint(character)) ? run + 1 : 0;
        if (run >= 3)
            return true;
    }
    return false;
}

// A text[] literal of these values.
std::string arrayLiteral(const std::vector<std::string> &values)
{
    std::string literal = "{";
    for (const std::string &value : values) {
        if (literal.size() > 1)
            literal += ',';
        literal += '"';
        for (const char c : value) {
            if (c == '"' || c == '\\')
                literal += '\\';
            literal += c;
        }
        literal += '"';
    }
    return literal + "}";
}

std::vector<CatalogueEntry> readEntries(PostgresConnection &db, PostgresConnection::Result &result)
{
    std::vector<CatalogueEntry> entries;
    std::string ids = "{";
    for (int row = 0; row < result.rows(); ++row) {
        CatalogueEntry entry =
            entryFromColumns([&](int column) { return result.text(row, column); },
                             [&](int column) { return result.integer(row, column); });
        ids += (row > 0 ? "," : "") + std::to_string(entry.id);
        entries.push_back(std::move(entry));
    }
    if (entries.empty())
        return entries;
    auto methods = db.query("SELECT resource_id, label, url FROM download_method "
                            "WHERE resource_id = ANY($1::bigint[]) ORDER BY resource_id, position",
                            {ids + "}"});
    std::unordered_map<std::int64_t, std::vector<DownloadMethod>> byId;
    for (int row = 0; row < methods.rows(); ++row)
        byId[methods.integer(row, 0)].push_back({methods.text(row, 1), methods.text(row, 2)});
    for (CatalogueEntry &entry : entries)
        entry.downloads = std::move(byId[entry.id]);
    return entries;
}

// A page of the listing or of a category search. The kept counts per day say how many rows
// are newer than each day, so the walk starts at the end of the page's first day and steps over
// that day's rows only. Rows of several categories come from one index range each, merged.
ListingSlice dayPage(PostgresConnection &db, const std::optional<Search> &search,
                     std::int64_t offset, std::int64_t limit)
{
    const bool everything = !search || search->keyword.empty();
    std::vector<std::string> categories;
    if (!everything) {
        auto found = db.query("SELECT category FROM category_count "
                              "WHERE strpos(lower(category), $1::text) > 0 ORDER BY category",
                              {CatalogueRules::asciiLower(search->keyword)});
        for (int row = 0; row < found.rows(); ++row)
            categories.push_back(found.text(row, 0));
    }
    ListingSlice result;
    if (!everything && categories.empty())
        return result;
    const std::string wanted = everything ? "" : "WHERE category = ANY($1::text[]) ";
    const std::vector<std::string> inCategories =
        everything ? std::vector<std::string>{} : std::vector{arrayLiteral(categories)};
    // The first page needs no days: it starts after every time there is.
    std::string dayEnd = "~";
    std::int64_t skipped = 0; // rows of the page's first day before the page
    if (offset == 0) {
        result.total =
            db.query("SELECT COALESCE(SUM(count), 0) FROM category_count " + wanted, inCategories)
                .integer(0, 0);
    } else {
        auto days = db.query("SELECT day, SUM(count) FROM category_day_count " + wanted +
                                 "GROUP BY day ORDER BY day DESC",
                             inCategories);
        dayEnd.clear();
        for (int row = 0; row < days.rows(); ++row) {
            const std::int64_t count = days.integer(row, 1);
            if (dayEnd.empty() && offset < result.total + count) {
                // Every time of the day sorts before the day followed by '~'.
                dayEnd = days.text(row, 0) + "~";
                skipped = offset - result.total;
            }
            result.total += count;
        }
    }
    if (offset >= result.total)
        return result;
    const std::string order = "ORDER BY time_added DESC, id DESC ";
    std::vector<std::string> parameters{dayEnd, std::to_string(limit), std::to_string(skipped)};
    std::string sql;
    if (everything) {
        sql = Columns + std::string("WHERE time_added < $1 ") + order + "LIMIT $2 OFFSET $3";
    } else {
        parameters.push_back(std::to_string(skipped + limit));
        std::string ranges;
        for (const std::string &category : categories) {
            parameters.push_back(category);
            ranges += std::string(ranges.empty() ? "" : " UNION ALL ") + "(" + Columns +
                      "WHERE category = $" + std::to_string(parameters.size()) +
                      " AND time_added < $1 " + order + "LIMIT $4)";
        }
        sql = "SELECT * FROM (" + ranges + ") AS page " + order + "LIMIT $2 OFFSET $3";
    }
    auto rows = db.query(sql, parameters);
    result.entries = readEntries(db, rows);
    return result;
}

// Days holding titles with the keyword, newest first, and how many each holds. Keywords of one
// or two characters are counted pieces. A longer one is counted among the rows its trigrams
// point to; without a trigram (punctuation), among the rows of the days that hold its rarest
// pair of characters.
std::vector<DayCount> countMatchingDays(PostgresConnection &db, const std::string &lowered)
{
    const std::vector<std::string_view> keyword = characters(lowered);
    std::string sql;
    std::vector<std::string> parameters;
    if (keyword.size() <= 2) {
        sql = "SELECT day, count FROM title_piece_day_count WHERE piece = $1 ORDER BY day DESC";
        parameters = {lowered};
    } else if (hasTrigram(keyword)) {
        sql = "SELECT left(time_added, 10), COUNT(*) FROM resource WHERE lower(title) LIKE $1 "
              "GROUP BY 1 ORDER BY 1 DESC";
        parameters = {containsPattern(lowered)};
    } else {
        std::vector<std::string> pairs;
        for (std::size_t i = 0; i + 1 < keyword.size(); ++i)
            pairs.push_back(std::string(keyword[i]) + std::string(keyword[i + 1]));
        auto rarest = db.query("SELECT piece, SUM(count) FROM title_piece_day_count "
                               "WHERE piece = ANY($1::text[]) GROUP BY piece ORDER BY 2, 1",
                               {arrayLiteral(pairs)});
        std::sort(pairs.begin(), pairs.end());
        pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
        if (rarest.rows() < static_cast<int>(pairs.size()))
            return {};
        sql = "SELECT left(time_added, 10), COUNT(*) FROM title_piece_day_count AS held "
              "CROSS JOIN LATERAL (SELECT time_added FROM resource WHERE time_added >= held.day "
              "AND time_added < held.day || '~' AND strpos(lower(title), $2::text) > 0) AS found "
              "WHERE held.piece = $1 GROUP BY 1 ORDER BY 1 DESC";
        parameters = {rarest.text(0, 0), lowered};
    }
    auto rows = db.query(sql, parameters);
    std::vector<DayCount> days;
    days.reserve(static_cast<std::size_t>(rows.rows()));
    for (int row = 0; row < rows.rows(); ++row)
        days.push_back({rows.text(row, 0), rows.integer(row, 1)});
    return days;
}

// Days at most that a page of a title search reads as ranges of their own.
constexpr std::size_t MaxRangesPerPage = 32;

// A page of a title search. The matches per day say which days hold the page, so only their
// rows are read, and the page's first day is walked from its start.
ListingSlice titlePage(PostgresConnection &db, MatchingDays &known, const Search &search,
                       std::int64_t offset, std::int64_t limit)
{
    // Parallel workers start cold on every query and made an indexed search several times
    // slower than this connection alone; compiling the costly-looking plan took longer than
    // running it.
    db.query("SET LOCAL max_parallel_workers_per_gather = 0; SET LOCAL jit = off; "
             "SET LOCAL work_mem = '32MB'");
    const std::string lowered = CatalogueRules::asciiLower(search.keyword);
    std::vector<DayCount> days;
    if (characters(lowered).size() <= 2) {
        days = countMatchingDays(db, lowered);
    } else {
        // Counting a longer keyword reads every match, so the answer is kept for the next
        // pages while the catalogue stays as it is.
        const std::int64_t stamp = db.query("SELECT stamp FROM catalogue_change").integer(0, 0);
        if (auto kept = known.find(lowered, stamp)) {
            days = std::move(*kept);
        } else {
            days = countMatchingDays(db, lowered);
            known.keep(lowered, stamp, days);
        }
    }
    ListingSlice result;
    std::size_t first = days.size();
    std::int64_t skipped = 0; // matches of the page's first day before the page
    for (std::size_t i = 0; i < days.size(); ++i) {
        if (first == days.size() && offset < result.total + days[i].count) {
            first = i;
            skipped = offset - result.total;
        }
        result.total += days[i].count;
    }
    if (first == days.size())
        return result;
    std::vector<std::string> pageDays;
    for (std::int64_t held = -skipped; first < days.size() && held < limit; ++first) {
        pageDays.push_back(days[first].day);
        held += days[first].count;
    }
    // One index range per day: given the days as a list, the planner walks the whole listing.
    // A page over very many days (large pages, rare keywords) is one range from its last day
    // to its first instead, which costs the rows of the days between but plans at once.
    std::vector<std::string> parameters{lowered, std::to_string(limit), std::to_string(skipped),
                                        std::to_string(skipped + limit)};
    std::vector<std::pair<std::string, std::string>> spans;
    if (pageDays.size() <= MaxRangesPerPage) {
        for (const std::string &day : pageDays)
            spans.emplace_back(day, day + "~");
    } else {
        spans.emplace_back(pageDays.back(), pageDays.front() + "~");
    }
    std::string ranges;
    for (const auto &[from, to] : spans) {
        parameters.push_back(from);
        parameters.push_back(to);
        ranges += std::string(ranges.empty() ? "" : " UNION ALL ") + "(" + Columns +
                  "WHERE time_added >= $" + std::to_string(parameters.size() - 1) +
                  " AND time_added < $" + std::to_string(parameters.size()) +
                  " AND strpos(lower(title), $1::text) > 0 ORDER BY time_added DESC, id DESC "
                  "LIMIT $4)";
    }
    auto rows = db.query("SELECT * FROM (" + ranges +
                             ") AS page ORDER BY time_added DESC, id DESC LIMIT $2 OFFSET $3",
                         parameters);
    result.entries = readEntries(db, rows);
    return result;
}

// Rows of an import into an empty catalogue, at least, for its indexes to be built after them.
constexpr std::int64_t BulkRows = 50000;

// Rows go to a private table by COPY and reach the catalogue in three statements at commit,
// where the last row with an id wins as if each had been written in turn.
class PostgresImport final : public CatalogueImport
{
public:
    PostgresImport(PostgresPool::Lease db, ImportMode mode)
        : m_lease(std::move(db))
        , m_db(*m_lease)
        , m_transaction(m_db, "BEGIN")
        , m_mode(mode)
    {
        // One import at a time, and auto ids continue from the highest, as in SQLite.
        m_db.query("LOCK TABLE resource IN SHARE ROW EXCLUSIVE MODE");
        m_db.query(PiecesCountedHere);
        m_startedEmpty = m_db.query("SELECT NOT EXISTS (SELECT 1 FROM resource)").text(0, 0) == "t";
        if (mode == ImportMode::Replace) {
            m_db.query("DELETE FROM resource");
            m_db.query("DELETE FROM title_piece_day_count");
        }
        m_nextId = m_db.query("SELECT COALESCE(MAX(id), 0) + 1 FROM resource").integer(0, 0);
        m_foundEmpty = m_nextId == 1;
        m_db.query("SET LOCAL work_mem = '256MB'");
        m_db.query("CREATE TEMPORARY TABLE incoming (position bigint, id bigint, category text, "
                   "title text, password text, time_added text, description text, labels text[], "
                   "urls text[]) ON COMMIT DROP");
        m_db.startCopy("COPY incoming FROM STDIN");
        m_copying = true;
    }
    ~PostgresImport() override
    {
        if (m_copying)
            m_db.abortCopy();
    }
    PostgresImport(const PostgresImport &) = delete;
    PostgresImport &operator=(const PostgresImport &) = delete;

    bool foundEmpty() const { return m_foundEmpty; }

    std::int64_t put(const CatalogueEntry &entry) override
    {
        const std::int64_t id = entry.id != 0 ? entry.id : m_nextId;
        if (id < 1 || id > CatalogueRules::MaxId)
            throw PostgresError("the catalogue has no free id left: ids end at " +
                                std::to_string(CatalogueRules::MaxId));
        m_nextId = std::max(m_nextId, id + 1);
        m_ids.push_back(id);
        m_pieces.add(entry.title, entry.timeAdded, 1);
        std::vector<std::string> labels;
        std::vector<std::string> urls;
        for (const DownloadMethod &method : entry.downloads) {
            labels.push_back(method.label);
            urls.push_back(method.url);
        }
        m_rows += std::to_string(m_count++) + '\t' + std::to_string(id);
        for (const std::string_view field :
             {std::string_view(entry.category), std::string_view(entry.title),
              std::string_view(entry.password), std::string_view(entry.timeAdded),
              std::string_view(entry.description)}) {
            m_rows += '\t';
            appendCopyField(m_rows, field);
        }
        m_rows += '\t';
        appendCopyField(m_rows, arrayLiteral(labels));
        m_rows += '\t';
        appendCopyField(m_rows, arrayLiteral(urls));
        m_rows += '\n';
        if (m_rows.size() >= 1 << 20)
            flush();
        return id;
    }

    void commit() override
    {
        flush();
        m_copying = false;
        m_db.finishCopy();
        // The pieces of every row put were counted; take off those of rows a later one with
        // the same id replaces, and those of the stored rows being replaced.
        std::sort(m_ids.begin(), m_ids.end());
        const bool repeated = std::adjacent_find(m_ids.begin(), m_ids.end()) != m_ids.end();
        if (repeated) {
            subtractPieces(m_db, m_pieces,
                           "SELECT title, time_added FROM incoming AS earlier WHERE EXISTS "
                           "(SELECT 1 FROM incoming AS later WHERE later.id = earlier.id "
                           "AND later.position > earlier.position)");
        }
        if (!foundEmpty()) {
            subtractPieces(m_db, m_pieces,
                           "SELECT title, time_added FROM resource "
                           "WHERE id IN (SELECT id FROM incoming)");
        }
        // Nobody can be reading rows from a catalogue that had none, so its indexes may go
        // while the rows come in.
        const bool bulk = m_startedEmpty && m_count >= BulkRows;
        if (bulk)
            m_db.query("DROP INDEX resource_newest, resource_category_newest, "
                       "resource_title_lower_trigram");
        // Sorting out repeated ids costs two sorts of every row, so only when there are some.
        const std::string last =
            repeated ? "SELECT DISTINCT ON (id) * FROM incoming ORDER BY id, position DESC"
                     : "SELECT * FROM incoming";
        m_db.query("INSERT INTO resource (id, category, title, password, time_added, description) "
                   "SELECT id, category, title, password, time_added, description FROM (" +
                   last + ") AS latest" +
                   (foundEmpty() ? ""
                                 : " ON CONFLICT (id) DO UPDATE SET category = EXCLUDED.category, "
                                   "title = EXCLUDED.title, password = EXCLUDED.password, "
                                   "time_added = EXCLUDED.time_added, "
                                   "description = EXCLUDED.description"));
        if (!foundEmpty())
            m_db.query(
                "DELETE FROM download_method WHERE resource_id IN (SELECT id FROM incoming)");
        m_db.query("INSERT INTO download_method (resource_id, position, label, url) "
                   "SELECT latest.id, method.position - 1, method.label, method.url FROM (" +
                   last +
                   ") AS latest, unnest(latest.labels, latest.urls) WITH ORDINALITY "
                   "AS method (label, url, position)");
        if (bulk) {
            m_db.query("SET LOCAL maintenance_work_mem = '256MB'");
            m_db.query(ResourceIndexes);
            m_db.query("ANALYZE resource");
        }
        applyPieceChanges(m_db, m_pieces);
        m_db.query(std::string("NOTIFY ") + ChangeChannel);
        m_transaction.commit();
    }

private:
    void flush()
    {
        m_db.copy(m_rows);
        m_rows.clear();
    }

    PostgresPool::Lease m_lease;
    PostgresConnection &m_db;
    Transaction m_transaction; // rolled back unless committed
    ImportMode m_mode;
    bool m_copying = false;
    std::int64_t m_nextId = 1;
    bool m_foundEmpty = true;   // no rows once the import began, after a replace's removal
    bool m_startedEmpty = true; // no rows before the import
    std::int64_t m_count = 0;
    std::string m_rows;
    std::vector<std::int64_t> m_ids;
    PieceDayChanges m_pieces;
};

} // namespace

void appendCopyField(std::string &line, std::string_view text)
{
    for (const char c : text) {
        switch (c) {
        case '\\':
            line += "\\\\";
            break;
        case '\t':
            line += "\\t";
            break;
        case '\n':
            line += "\\n";
            break;
        case '\r':
            line += "\\r";
            break;
        default:
            line += c;
        }
    }
}

PostgresConnection::PostgresConnection(const std::string &uri)
    : m_connection(PQconnectdb(uri.c_str()))
{
    if (PQstatus(m_connection) != CONNECTION_OK) {
        const std::string message = PQerrorMessage(m_connection);
        PQfinish(m_connection);
        throw PostgresConnectionLost(message);
    }
    // A database server shutting down, or ending this session, says so before it closes the
    // socket; the pool then knows not to lend the connection again.
    PQsetNoticeReceiver(
        m_connection,
        [](void *connection, const pg_result *notice) {
            const char *severity = PQresultErrorField(notice, PG_DIAG_SEVERITY_NONLOCALIZED);
            if (severity &&
                (std::string_view(severity) == "FATAL" || std::string_view(severity) == "PANIC"))
                static_cast<PostgresConnection *>(connection)->m_ending = true;
            else
                std::fputs(PQresultErrorMessage(notice), stderr);
        },
        this);
    query("SET client_encoding = 'UTF8'");
    query("SET client_min_messages = 'warning'");
}

PostgresConnection::~PostgresConnection()
{
    PQfinish(m_connection);
}

bool PostgresConnection::isBroken() const
{
    return m_ending || PQstatus(m_connection) != CONNECTION_OK;
}

void PostgresConnection::fail(const std::string &message) const
{
    if (isBroken())
        throw PostgresConnectionLost(message);
    throw PostgresError(message);
}

PostgresConnection::Result PostgresConnection::query(const std::string &sql,
                                                     const std::vector<std::string> &parameters)
{
    pg_result *answer = nullptr;
    if (parameters.empty()) { // our own fixed statements, several at once for the schema
        answer = PQexec(m_connection, sql.c_str());
    } else {
        std::vector<const char *> values;
        std::vector<int> lengths;
        std::vector<int> formats(parameters.size(), 0);
        for (const std::string &parameter : parameters) {
            values.push_back(parameter.c_str());
            lengths.push_back(static_cast<int>(parameter.size()));
        }
        answer = PQexecParams(m_connection, sql.c_str(), static_cast<int>(parameters.size()),
                              nullptr, values.data(), lengths.data(), formats.data(), 0);
    }
    try {
        return Result(answer);
    } catch (const PostgresError &error) {
        fail(error.what());
    }
}

void PostgresConnection::startCopy(const std::string &sql)
{
    pg_result *answer = PQexec(m_connection, sql.c_str());
    const bool started = PQresultStatus(answer) == PGRES_COPY_IN;
    PQclear(answer);
    if (!started)
        fail(PQerrorMessage(m_connection));
}

void PostgresConnection::copy(std::string_view rows)
{
    if (!rows.empty() &&
        PQputCopyData(m_connection, rows.data(), static_cast<int>(rows.size())) != 1)
        fail(PQerrorMessage(m_connection));
}

void PostgresConnection::finishCopy()
{
    if (PQputCopyEnd(m_connection, nullptr) != 1)
        fail(PQerrorMessage(m_connection));
    Result(PQgetResult(m_connection));
    while (pg_result *extra = PQgetResult(m_connection))
        PQclear(extra);
}

void PostgresConnection::abortCopy() noexcept
{
    if (PQputCopyEnd(m_connection, "import abandoned") == 1) {
        while (pg_result *answer = PQgetResult(m_connection))
            PQclear(answer);
    }
}

PostgresConnection::Result::Result(pg_result *result)
    : m_result(result)
{
    const ExecStatusType status = PQresultStatus(m_result);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        const std::string message =
            m_result ? PQresultErrorMessage(m_result) : "no answer from the database";
        PQclear(m_result);
        m_result = nullptr;
        throw PostgresError(message);
    }
}

PostgresConnection::Result::~Result()
{
    PQclear(m_result);
}

PostgresConnection::Result::Result(Result &&other) noexcept
    : m_result(std::exchange(other.m_result, nullptr))
{}

int PostgresConnection::Result::rows() const
{
    return PQntuples(m_result);
}

std::string PostgresConnection::Result::text(int row, int column) const
{
    return std::string(PQgetvalue(m_result, row, column),
                       static_cast<std::size_t>(PQgetlength(m_result, row, column)));
}

std::int64_t PostgresConnection::Result::integer(int row, int column) const
{
    const std::string value = text(row, column);
    std::int64_t number = 0;
    std::from_chars(value.data(), value.data() + value.size(), number);
    return number;
}

PostgresPool::PostgresPool(std::string uri, std::size_t limit)
    : m_uri(std::move(uri))
    , m_limit(limit)
{}

PostgresPool::Lease::~Lease()
{
    if (m_owner)
        m_owner->giveBack(std::move(m_connection));
}

PostgresPool::Lease PostgresPool::borrow()
{
    std::unique_lock lock(m_mutex);
    m_returned.wait(lock, [this] { return m_out < m_limit; });
    ++m_out;
    while (!m_idle.empty()) {
        auto connection = std::move(m_idle.back());
        m_idle.pop_back();
        // A database server that went away has closed the socket or said why; reading and
        // parsing what waited there notices it without a round trip.
        if (PQconsumeInput(connection->handle()) != 0 && PQisBusy(connection->handle()) == 0 &&
            !connection->isBroken())
            return Lease(*this, std::move(connection));
    }
    lock.unlock();
    try {
        return Lease(*this, std::make_unique<PostgresConnection>(m_uri));
    } catch (...) {
        giveBack(nullptr);
        throw;
    }
}

void PostgresPool::dropIdle()
{
    std::vector<std::unique_ptr<PostgresConnection>> idle;
    {
        const std::lock_guard lock(m_mutex);
        idle.swap(m_idle);
    }
}

void PostgresPool::giveBack(std::unique_ptr<PostgresConnection> connection) noexcept
{
    // A broken connection, or one left inside a transaction by a failed rollback, is closed.
    const bool reusable = connection && !connection->isBroken() &&
                          PQtransactionStatus(connection->handle()) == PQTRANS_IDLE;
    {
        const std::lock_guard lock(m_mutex);
        --m_out;
        try {
            if (reusable)
                m_idle.push_back(std::move(connection));
        } catch (...) { // out of memory: the connection closes instead
        }
    }
    m_returned.notify_one();
}

// One connection of its own that LISTENs for the catalogue's change notices and reports them.
// After a lost connection it reports a change too, since notices may have gone by meanwhile.
class ChangeListener
{
public:
    ChangeListener(std::string uri, std::function<void()> changed)
        : m_uri(std::move(uri))
        , m_changed(std::move(changed))
    {
        if (pipe2(m_wake, O_CLOEXEC) != 0)
            throw PostgresError("cannot make a pipe for the change listener");
        // No change after the start may go unreported: wait for the first LISTEN, or its failure.
        std::future<void> listening = m_listening.get_future();
        m_thread = std::thread([this] { run(); });
        listening.wait();
    }
    ~ChangeListener()
    {
        m_stopping = true;
        const char stop = 0;
        if (write(m_wake[1], &stop, 1) != 1)
            std::fputs("error: cannot wake the change listener\n", stderr);
        m_thread.join();
        close(m_wake[0]);
        close(m_wake[1]);
    }
    ChangeListener(const ChangeListener &) = delete;
    ChangeListener &operator=(const ChangeListener &) = delete;

private:
    // Waits for the socket or the wake pipe; false when asked to stop.
    bool wait(int socket, int milliseconds)
    {
        pollfd watched[2] = {{m_wake[0], POLLIN, 0}, {socket, POLLIN, 0}};
        poll(watched, socket < 0 ? 1 : 2, milliseconds);
        return !m_stopping;
    }

    void run()
    {
        bool first = true;
        while (!m_stopping) {
            try {
                PostgresConnection db(m_uri);
                db.query(std::string("LISTEN ") + ChangeChannel);
                if (std::exchange(first, false))
                    m_listening.set_value();
                else
                    m_changed();
                listen(db);
            } catch (const std::exception &error) {
                if (std::exchange(first, false))
                    m_listening.set_value();
                if (m_stopping)
                    break;
                std::fputs((std::string("error: catalogue change listener: ") + error.what() + "\n")
                               .c_str(),
                           stderr);
            }
            wait(-1, 1000);
        }
    }

    void listen(PostgresConnection &db)
    {
        for (;;) {
            const int socket = PQsocket(db.handle());
            if (socket < 0)
                throw PostgresConnectionLost("the listening connection has no socket");
            if (!wait(socket, -1))
                return;
            if (PQconsumeInput(db.handle()) == 0 || db.isBroken())
                throw PostgresConnectionLost(PQerrorMessage(db.handle()));
            bool changed = false;
            while (PGnotify *notice = PQnotifies(db.handle())) {
                PQfreemem(notice);
                changed = true;
            }
            if (changed)
                m_changed();
        }
    }

    std::string m_uri;
    std::function<void()> m_changed;
    std::atomic<bool> m_stopping = false;
    std::promise<void> m_listening;
    int m_wake[2] = {-1, -1};
    std::thread m_thread;
};

template <typename Read> auto PostgresCatalogue::reading(Read read)
{
    try {
        auto db = m_pool.borrow();
        return read(*db);
    } catch (const PostgresConnectionLost &) {
        // A restarted database server: the idle connections are gone too.
        m_pool.dropIdle();
    }
    auto db = m_pool.borrow();
    return read(*db);
}

PostgresCatalogue::PostgresCatalogue(const std::string &uri,
                                     const std::function<void(CatalogueImport &)> &seed)
    : m_uri(uri)
    , m_pool(uri, PoolSize)
    , m_matchingDays(std::make_unique<MatchingDays>())
{
    migrate(*m_pool.borrow());
    if (m_pool.borrow()->query("SELECT EXISTS (SELECT 1 FROM resource)").text(0, 0) == "t")
        return;
    // The import's table lock makes this the only server to seed.
    PostgresImport import(m_pool.borrow(), ImportMode::Merge);
    if (import.foundEmpty()) {
        seed(import);
        import.commit();
    }
}

PostgresCatalogue::~PostgresCatalogue()
{
    m_listener.reset();
}

ListingSlice PostgresCatalogue::slice(const std::optional<Search> &search, std::int64_t offset,
                                      std::int64_t limit)
{
    return reading([&](PostgresConnection &db) {
        Transaction transaction(db, "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
        ListingSlice result =
            search && !search->keyword.empty() && search->field == SearchField::Title
                ? titlePage(db, *m_matchingDays, *search, offset, limit)
                : dayPage(db, search, offset, limit);
        transaction.commit();
        return result;
    });
}

std::optional<CatalogueEntry> PostgresCatalogue::entry(std::int64_t id)
{
    return reading([&](PostgresConnection &db) -> std::optional<CatalogueEntry> {
        auto rows = db.query(std::string(Columns) + "WHERE id = $1", {std::to_string(id)});
        auto entries = readEntries(db, rows);
        if (entries.empty())
            return std::nullopt;
        return std::move(entries.front());
    });
}

std::vector<CategoryCount> PostgresCatalogue::categoryCounts()
{
    return reading([](PostgresConnection &db) {
        auto rows = db.query("SELECT category, count FROM category_count "
                             "ORDER BY count DESC, category");
        std::vector<CategoryCount> counts;
        for (int row = 0; row < rows.rows(); ++row)
            counts.push_back({rows.text(row, 0), rows.integer(row, 1)});
        return counts;
    });
}

std::vector<CatalogueEntry> PostgresCatalogue::newest(std::int64_t limit)
{
    return reading([&](PostgresConnection &db) {
        auto rows = db.query(std::string(Columns) + "ORDER BY time_added DESC, id DESC LIMIT $1",
                             {std::to_string(limit)});
        return readEntries(db, rows);
    });
}

std::unique_ptr<CatalogueImport> PostgresCatalogue::startImport(ImportMode mode)
{
    return announcing(std::make_unique<PostgresImport>(m_pool.borrow(), mode));
}

std::vector<std::int64_t> PostgresCatalogue::remove(const std::vector<std::int64_t> &ids)
{
    auto db = m_pool.borrow();
    Transaction transaction(*db, "BEGIN");
    db->query(PiecesCountedHere);
    std::string list = "{";
    for (const std::int64_t id : ids)
        list += (list.size() > 1 ? "," : "") + std::to_string(id);
    const auto removed = db->query(
        "DELETE FROM resource WHERE id = ANY($1::bigint[]) RETURNING id, title, time_added",
        {list + "}"});
    std::vector<std::int64_t> found;
    PieceDayChanges pieces;
    for (int row = 0; row < removed.rows(); ++row) {
        found.push_back(removed.integer(row, 0));
        pieces.add(removed.text(row, 1), removed.text(row, 2), -1);
    }
    std::vector<std::int64_t> unknown;
    for (const std::int64_t id : distinctIds(ids)) {
        if (std::find(found.begin(), found.end(), id) == found.end())
            unknown.push_back(id);
    }
    if (unknown.empty()) {
        applyPieceChanges(*db, pieces);
        db->query(std::string("NOTIFY ") + ChangeChannel);
        transaction.commit();
        announceChange();
    }
    return unknown;
}

void PostgresCatalogue::forEachEntry(const std::function<void(const CatalogueEntry &)> &visit)
{
    auto db = m_pool.borrow();
    Transaction transaction(*db, "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
    db->query("DECLARE every_entry NO SCROLL CURSOR FOR " + std::string(Columns) + "ORDER BY id");
    for (;;) {
        auto rows = db->query("FETCH 1000 FROM every_entry");
        if (rows.rows() == 0)
            break;
        for (const CatalogueEntry &entry : readEntries(*db, rows))
            visit(entry);
    }
    transaction.commit();
}

bool PostgresCatalogue::ping()
{
    try {
        return reading([](PostgresConnection &db) { return db.query("SELECT 1").rows() == 1; });
    } catch (const std::exception &) {
        return false;
    }
}

void PostgresCatalogue::watchOtherWriters()
{
    const std::lock_guard lock(m_listenerMutex);
    if (!m_listener)
        m_listener = std::make_unique<ChangeListener>(m_uri, [this] { announceChange(); });
}

} // namespace CatalogueServer
