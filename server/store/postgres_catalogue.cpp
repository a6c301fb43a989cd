#include "store/postgres_catalogue.h"

#include "store/catalogue_rules.h"

#include <libpq-fe.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <exception>
#include <unordered_map>
#include <utility>

namespace CatalogueServer {

namespace {

// A transaction that rolls back unless committed, however its scope is left.
class Transaction
{
public:
    Transaction(PostgresConnection &db, const std::string &begin)
        : m_db(db)
    {
        m_db.query(begin);
    }
    ~Transaction()
    {
        if (!m_open)
            return;
        try {
            m_db.query("ROLLBACK");
        } catch (const PostgresError &error) {
            std::fputs((std::string("error: rollback failed: ") + error.what() + "\n").c_str(),
                       stderr);
        }
    }
    Transaction(const Transaction &) = delete;
    Transaction &operator=(const Transaction &) = delete;

    void commit()
    {
        m_db.query("COMMIT");
        m_open = false;
    }

private:
    PostgresConnection &m_db;
    bool m_open = true;
};

// The text columns use the "C" collation, under which lower() folds the ASCII letters only, as
// SQLite's lower() does, and costs a fraction of translate(). Indexes on the translate() form of
// older catalogues are replaced.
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
CREATE INDEX IF NOT EXISTS resource_newest ON resource (time_added DESC, id DESC);
DROP INDEX IF EXISTS resource_title_trigram, resource_category_trigram;
CREATE INDEX IF NOT EXISTS resource_title_lower_trigram
    ON resource USING gin (lower(title) gin_trgm_ops);
CREATE INDEX IF NOT EXISTS resource_category_lower_trigram
    ON resource USING gin (lower(category) gin_trgm_ops);
CREATE OR REPLACE FUNCTION short_grams(folded text) RETURNS text[]
    LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE COST 1000
    RETURN ARRAY(SELECT DISTINCT substr(folded, start, size)
                 FROM generate_series(1, length(folded)) AS start, generate_series(1, 2) AS size
                 WHERE start + size - 1 <= length(folded));
CREATE INDEX IF NOT EXISTS resource_title_short_grams
    ON resource USING gin (short_grams(lower(title)));
CREATE INDEX IF NOT EXISTS resource_category_short_grams
    ON resource USING gin (short_grams(lower(category)));
CREATE TABLE IF NOT EXISTS download_method (
    resource_id bigint NOT NULL REFERENCES resource (id) ON DELETE CASCADE,
    position integer NOT NULL,
    label text COLLATE "C" NOT NULL,
    url text COLLATE "C" NOT NULL,
    PRIMARY KEY (resource_id, position)
);
)sql";

constexpr const char *Columns =
    "SELECT id, category, title, password, time_added, description FROM resource ";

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

struct SearchCondition
{
    std::string counting; // the cheapest form for COUNT(*)
    std::string walking;  // the cheapest form for a walk in listing order
    std::vector<std::string> parameters;
};

using Lease = WorkerConnections<PostgresConnection>::Lease;

// 1: catalogues made before the schema had a version; 2: resource.description.
constexpr std::int64_t SchemaVersion = 2;

// Brings the tables of an older catalogue up to SchemaVersion, after Schema and under the
// start-up advisory lock. Every step is safe to run on tables that already have it.
void migrate(PostgresConnection &db)
{
    auto stored = db.query("SELECT version FROM schema_version");
    const std::int64_t version = stored.rows() > 0 ? stored.integer(0, 0) : 1;
    if (version > SchemaVersion)
        throw PostgresError("the catalogue was made by a newer catalogue-server (schema version " +
                            std::to_string(version) + ")");
    if (version < 2)
        db.query("ALTER TABLE resource ADD COLUMN IF NOT EXISTS description text COLLATE \"C\" "
                 "NOT NULL DEFAULT ''");
    db.query("INSERT INTO schema_version (one, version) VALUES (1, $1) "
             "ON CONFLICT (one) DO UPDATE SET version = $1",
             {std::to_string(SchemaVersion)});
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

// Trigrams need three characters, so a shorter keyword is looked up among the text's one- and
// two-character substrings instead, which is exact on its own and lets COUNT(*) skip the rows
// themselves. A longer keyword without a trigram, such as punctuation, is looked up by all its
// two-character substrings and then checked in full. A walk in listing order checks strpos()
// first, as short_grams() is costly per row. No LIKE beside it: that let the planner AND in the
// trigram index, which hands over every row, and recompute short_grams() for all of them.
SearchCondition searchCondition(const std::optional<Search> &search)
{
    if (!search || search->keyword.empty())
        return {};
    const std::string column =
        search->field == SearchField::Category ? "lower(category)" : "lower(title)";
    const std::string lowered = CatalogueRules::asciiLower(search->keyword);
    const std::vector<std::string_view> keyword = characters(lowered);
    if (keyword.size() <= 2) {
        const std::string grams = "short_grams(" + column + ") @> ARRAY[$1::text] ";
        return {
            "WHERE " + grams, "WHERE strpos(" + column + ", $1::text) > 0 AND " + grams, {lowered}};
    }
    if (!hasTrigram(keyword)) {
        std::vector<std::string> pairs;
        for (std::size_t i = 0; i + 1 < keyword.size(); ++i) {
            std::string pair = std::string(keyword[i]) + std::string(keyword[i + 1]);
            if (std::find(pairs.begin(), pairs.end(), pair) == pairs.end())
                pairs.push_back(std::move(pair));
        }
        const std::string where = "WHERE strpos(" + column + ", $1::text) > 0 AND short_grams(" +
                                  column + ") @> $2::text[] ";
        return {where, where, {lowered, arrayLiteral(pairs)}};
    }
    const std::string like = "WHERE " + column + " LIKE $1 ";
    return {like, like, {containsPattern(search->keyword)}};
}

std::vector<CatalogueEntry> readEntries(PostgresConnection &db, PostgresConnection::Result &result)
{
    std::vector<CatalogueEntry> entries;
    std::string ids = "{";
    for (int row = 0; row < result.rows(); ++row) {
        CatalogueEntry entry;
        entry.id = result.integer(row, 0);
        entry.category = result.text(row, 1);
        entry.title = result.text(row, 2);
        entry.password = result.text(row, 3);
        entry.timeAdded = result.text(row, 4);
        entry.description = result.text(row, 5);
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

class PostgresImport final : public CatalogueImport
{
public:
    PostgresImport(Lease db, ImportMode mode)
        : m_lease(std::move(db))
        , m_db(*m_lease)
        , m_transaction(m_db, "BEGIN")
    {
        // One import at a time, and auto ids continue from the highest, as in SQLite.
        m_db.query("LOCK TABLE resource IN SHARE ROW EXCLUSIVE MODE");
        if (mode == ImportMode::Replace)
            m_db.query("DELETE FROM resource");
        m_nextId = m_db.query("SELECT COALESCE(MAX(id), 0) + 1 FROM resource").integer(0, 0);
    }
    void put(const CatalogueEntry &entry) override
    {
        const std::int64_t id = entry.id != 0 ? entry.id : m_nextId;
        if (id > CatalogueRules::MaxId)
            throw PostgresError("the catalogue has no free id left: ids end at " +
                                std::to_string(CatalogueRules::MaxId));
        m_nextId = std::max(m_nextId, id + 1);
        const std::string key = std::to_string(id);
        m_db.query(
            "INSERT INTO resource (id, category, title, password, time_added, description) "
            "VALUES ($1, $2, $3, $4, $5, $6) ON CONFLICT (id) DO UPDATE SET "
            "category = $2, title = $3, password = $4, time_added = $5, description = $6",
            {key, entry.category, entry.title, entry.password, entry.timeAdded, entry.description});
        m_db.query("DELETE FROM download_method WHERE resource_id = $1", {key});
        int position = 0;
        for (const DownloadMethod &method : entry.downloads) {
            m_db.query("INSERT INTO download_method (resource_id, position, label, url) "
                       "VALUES ($1, $2, $3, $4)",
                       {key, std::to_string(position++), method.label, method.url});
        }
    }

    void commit() override { m_transaction.commit(); }

private:
    Lease m_lease;
    PostgresConnection &m_db;
    Transaction m_transaction; // rolled back unless committed
    std::int64_t m_nextId = 1;
};

} // namespace

PostgresConnection::PostgresConnection(const std::string &uri)
    : m_connection(PQconnectdb(uri.c_str()))
{
    if (PQstatus(m_connection) != CONNECTION_OK) {
        const std::string message = PQerrorMessage(m_connection);
        PQfinish(m_connection);
        throw PostgresError(message);
    }
    query("SET client_encoding = 'UTF8'");
    query("SET client_min_messages = 'warning'");
}

PostgresConnection::~PostgresConnection()
{
    PQfinish(m_connection);
}

PostgresConnection::Result PostgresConnection::query(const std::string &sql,
                                                     const std::vector<std::string> &parameters)
{
    // A restarted database server: connect again rather than fail every request from now on.
    if (PQstatus(m_connection) == CONNECTION_BAD)
        PQreset(m_connection);
    if (parameters.empty()) // our own fixed statements, several at once for the schema
        return Result(PQexec(m_connection, sql.c_str()));
    std::vector<const char *> values;
    std::vector<int> lengths;
    std::vector<int> formats(parameters.size(), 0);
    for (const std::string &parameter : parameters) {
        values.push_back(parameter.c_str());
        lengths.push_back(static_cast<int>(parameter.size()));
    }
    Result result(PQexecParams(m_connection, sql.c_str(), static_cast<int>(parameters.size()),
                               nullptr, values.data(), lengths.data(), formats.data(), 0));
    return result;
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

PostgresCatalogue::PostgresCatalogue(const std::string &uri,
                                     const std::function<void(CatalogueImport &)> &seed)
    : m_connections([uri] { return std::make_unique<PostgresConnection>(uri); })
{
    auto db = m_connections.borrow();
    db->query("SELECT pg_advisory_lock(4201)"); // two servers starting at once
    const bool newIndexes =
        db->query("SELECT to_regclass('resource_title_short_grams') IS NULL").text(0, 0) == "t";
    db->query(Schema);
    migrate(*db);
    const bool empty = db->query("SELECT NOT EXISTS (SELECT 1 FROM resource)").text(0, 0) == "t";
    if (empty) {
        PostgresImport import(m_connections.borrow(), ImportMode::Merge);
        seed(import);
        import.commit();
    }
    // The planner knows nothing of a newly indexed expression until the table is analysed.
    if (newIndexes && !empty)
        db->query("ANALYZE resource");
    db->query("SELECT pg_advisory_unlock(4201)");
}

ListingSlice PostgresCatalogue::slice(const std::optional<Search> &search, std::int64_t offset,
                                      std::int64_t limit)
{
    auto [counting, where, parameters] = searchCondition(search);
    auto db = m_connections.borrow();
    Transaction transaction(*db, "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
    // Parallel workers start cold on every query and made an indexed search several times
    // slower than this connection alone; compiling the costly-looking plan took longer than
    // running it; a deep page of a common keyword sorts more than the default work_mem.
    if (!where.empty()) {
        db->query("SET LOCAL max_parallel_workers_per_gather = 0; SET LOCAL jit = off; "
                  "SET LOCAL work_mem = '32MB'");
    }
    ListingSlice result;
    result.total = db->query("SELECT COUNT(*) FROM resource " + counting, parameters).integer(0, 0);
    if (offset < result.total) {
        // OFFSET steps over every row before the page, so a page in the older half is
        // reached from the oldest end.
        const bool fromOldest = offset > result.total / 2;
        const std::int64_t wanted = std::min(limit, result.total - offset);
        const std::string n = std::to_string(parameters.size() + 1);
        const std::string m = std::to_string(parameters.size() + 2);
        parameters.push_back(std::to_string(wanted));
        parameters.push_back(std::to_string(fromOldest ? result.total - offset - wanted : offset));
        auto rows = db->query(
            Columns + where +
                (fromOldest ? "ORDER BY time_added, id" : "ORDER BY time_added DESC, id DESC") +
                " LIMIT $" + n + " OFFSET $" + m,
            parameters);
        result.entries = readEntries(*db, rows);
        if (fromOldest)
            std::reverse(result.entries.begin(), result.entries.end());
    }
    transaction.commit();
    return result;
}

std::optional<CatalogueEntry> PostgresCatalogue::entry(std::int64_t id)
{
    auto db = m_connections.borrow();
    auto rows = db->query(std::string(Columns) + "WHERE id = $1", {std::to_string(id)});
    auto entries = readEntries(*db, rows);
    if (entries.empty())
        return std::nullopt;
    return std::move(entries.front());
}

std::vector<CategoryCount> PostgresCatalogue::categoryCounts()
{
    auto db = m_connections.borrow();
    auto rows = db->query("SELECT category, COUNT(*) FROM resource GROUP BY category "
                          "ORDER BY COUNT(*) DESC, category");
    std::vector<CategoryCount> counts;
    for (int row = 0; row < rows.rows(); ++row)
        counts.push_back({rows.text(row, 0), rows.integer(row, 1)});
    return counts;
}

std::vector<CatalogueEntry> PostgresCatalogue::newest(std::int64_t limit)
{
    auto db = m_connections.borrow();
    auto rows = db->query(std::string(Columns) + "ORDER BY time_added DESC, id DESC LIMIT $1",
                          {std::to_string(limit)});
    return readEntries(*db, rows);
}

std::unique_ptr<CatalogueImport> PostgresCatalogue::startImport(ImportMode mode)
{
    return std::make_unique<PostgresImport>(m_connections.borrow(), mode);
}

std::vector<std::int64_t> PostgresCatalogue::remove(const std::vector<std::int64_t> &ids)
{
    auto db = m_connections.borrow();
    Transaction transaction(*db, "BEGIN");
    std::vector<std::int64_t> unknown;
    for (const std::int64_t id : distinctIds(ids)) {
        const auto removed =
            db->query("DELETE FROM resource WHERE id = $1 RETURNING id", {std::to_string(id)});
        if (removed.rows() == 0)
            unknown.push_back(id);
    }
    if (unknown.empty())
        transaction.commit();
    return unknown;
}

void PostgresCatalogue::forEachEntry(const std::function<void(const CatalogueEntry &)> &visit)
{
    auto db = m_connections.borrow();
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
        return m_connections.borrow()->query("SELECT 1").rows() == 1;
    } catch (const std::exception &) {
        return false;
    }
}

} // namespace CatalogueServer
