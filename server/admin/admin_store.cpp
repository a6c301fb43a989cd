/*
 * Keeps admin accounts, sessions, sign-in failures and the audit log through one SqlRunner
 * interface, so each AdminStore method writes its SQL once, with $N placeholders, for both SQLite
 * and PostgreSQL. openAdminStore picks the runner from the location, and the AdminStore
 * constructor then creates any missing tables before other calls are made. The SQLite runner
 * rewrites placeholders and serialises calls on one connection. The PostgreSQL runner sends every
 * value as text over a small pool, which is why numeric parameters are cast to BIGINT in the SQL.
 */
#include "admin/admin_store.h"

#include "store/catalogue_store.h"
#include "store/postgres_catalogue.h"
#include "store/sqlite_database.h"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <stdexcept>

namespace CatalogueServer {

namespace {

// The same tables in both; only the audit log's numbering is said differently.
std::string schema(bool postgres)
{
    // The admin_audit id differs only in how its type is spelled: BIGSERIAL in PostgreSQL and
    // INTEGER PRIMARY KEY in SQLite.
    return std::string(R"sql(
CREATE TABLE IF NOT EXISTS admin_account (
  name TEXT PRIMARY KEY, password_hash TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS admin_session (
  token_digest TEXT PRIMARY KEY, account TEXT NOT NULL, last_seen BIGINT NOT NULL);
CREATE INDEX IF NOT EXISTS admin_session_by_account ON admin_session (account);
CREATE TABLE IF NOT EXISTS admin_failure (
  subject TEXT PRIMARY KEY, failures BIGINT NOT NULL, since BIGINT NOT NULL,
  locked_until BIGINT NOT NULL);
CREATE TABLE IF NOT EXISTS admin_audit (
  id )sql") +
           (postgres ? "BIGSERIAL" : "INTEGER") + R"sql( PRIMARY KEY, at BIGINT NOT NULL,
  account TEXT NOT NULL, action TEXT NOT NULL, resource_id BIGINT NOT NULL,
  before_json TEXT NOT NULL, after_json TEXT NOT NULL);
)sql";
}

std::string asText(const SqlValue &value)
{
    if (const auto *number = std::get_if<std::int64_t>(&value))
        return std::to_string(*number);
    return std::get<std::string>(value);
}

// One connection behind a lock: the admin area's traffic is small.
class SqliteRunner final : public SqlRunner
{
public:
    explicit SqliteRunner(const std::string &file)
        : m_db(file, SqliteDatabase::OpenMode::ExistingFile)
    {}

    SqlRows run(const std::string &sql, const std::vector<SqlValue> &values, int columns) override
    {
        const std::lock_guard lock(m_mutex);
        // A call with no values and no columns, like the schema script, runs as a plain script,
        // which can hold several statements.
        if (values.empty() && columns == 0) {
            m_db.execute(sql.c_str());
            return {};
        }
        // ?N binds by number just as $N does.
        std::string numbered = sql;
        // Every '$' becomes '?', so $1 turns into ?1 with the same parameter number.
        std::replace(numbered.begin(), numbered.end(), '$', '?');
        auto statement = m_db.prepare(numbered);
        for (std::size_t i = 0; i < values.size(); ++i) {
            const int index = static_cast<int>(i + 1);
            if (const auto *number = std::get_if<std::int64_t>(&values[i]))
                statement.bind(index, *number);
            else
                statement.bind(index, std::get<std::string>(values[i]));
        }
        SqlRows rows;
        // Each stepped row is added even when columns is 0, in which case it is an empty row.
        while (statement.step()) {
            auto &row = rows.emplace_back();
            for (int column = 0; column < columns; ++column)
                row.push_back(statement.columnText(column));
        }
        return rows;
    }

private:
    std::mutex m_mutex;
    SqliteDatabase m_db;
};

// A few pooled connections, so a restarted database server costs no more than a new one.
class PostgresRunner final : public SqlRunner
{
public:
    explicit PostgresRunner(const std::string &uri)
        : m_pool(uri, 2)
    {
        m_pool.borrow(); // a catalogue that cannot be reached fails here, at start
    }

    SqlRows run(const std::string &sql, const std::vector<SqlValue> &values, int columns) override
    {
        std::vector<std::string> parameters;
        // Numbers become decimal text, and the SQL casts back the ones that must be numbers.
        std::transform(values.begin(), values.end(), std::back_inserter(parameters), asText);
        try {
            return runOn(*m_pool.borrow(), sql, parameters, columns);
        } catch (const PostgresConnectionLost &) {
            // Idle connections may have broken as well, so they are dropped before a SELECT is
            // retried once on a fresh borrow. A second failure propagates.
            m_pool.dropIdle();
            // A write may have been done before the connection broke; a read is safe to repeat.
            if (!sql.starts_with("SELECT "))
                throw;
        }
        return runOn(*m_pool.borrow(), sql, parameters, columns);
    }

private:
    static SqlRows runOn(PostgresConnection &db, const std::string &sql,
                         const std::vector<std::string> &parameters, int columns)
    {
        const auto result = db.query(sql, parameters);
        SqlRows rows;
        // With columns 0 no rows are collected, since the statement runs only for its effect.
        for (int row = 0; row < (columns > 0 ? result.rows() : 0); ++row) {
            auto &values = rows.emplace_back();
            for (int column = 0; column < columns; ++column)
                values.push_back(result.text(row, column));
        }
        return rows;
    }

    PostgresPool m_pool;
};

std::int64_t number(const std::string &text)
{
    // Empty text counts as 0. Any other text must start with a number, or stoll throws.
    return text.empty() ? 0 : std::stoll(text);
}

} // namespace

AdminStore::AdminStore(std::unique_ptr<SqlRunner> runner, bool postgres)
    : m_sql(std::move(runner))
{
    // Several servers may start at once, and concurrent CREATE ... IF NOT EXISTS can collide in
    // PostgreSQL.
    m_sql->run(postgres
                   ? "BEGIN; " + std::string(PostgresSchemaLock) + "; " + schema(true) + "COMMIT;"
                   : schema(false));
}

bool AdminStore::hasAccounts()
{
    // LIMIT 1 stops at the first account, since only whether any row comes back matters.
    return !m_sql->run("SELECT 1 FROM admin_account LIMIT 1", {}, 1).empty();
}

std::optional<std::string> AdminStore::passwordHash(const std::string &account)
{
    const auto rows =
        m_sql->run("SELECT password_hash FROM admin_account WHERE name = $1", {account}, 1);
    if (rows.empty())
        return std::nullopt;
    return rows.front().front();
}

bool AdminStore::addAccount(const std::string &account, const std::string &passwordHash)
{
    // ON CONFLICT DO NOTHING returns no row for an existing name, so the result is empty exactly
    // when the account was already there.
    return !m_sql
                ->run("INSERT INTO admin_account (name, password_hash) VALUES ($1, $2) "
                      "ON CONFLICT (name) DO NOTHING RETURNING name",
                      {account, passwordHash}, 1)
                .empty();
}

bool AdminStore::setPasswordHash(const std::string &account, const std::string &passwordHash)
{
    const bool changed = !m_sql
                              ->run("UPDATE admin_account SET password_hash = $2 WHERE name = $1 "
                                    "RETURNING name",
                                    {account, passwordHash}, 1)
                              .empty();
    // A new password ends the sessions signed in with the old one.
    if (changed)
        m_sql->run("DELETE FROM admin_session WHERE account = $1", {account});
    return changed;
}

bool AdminStore::removeAccount(const std::string &account)
{
    // Sessions go first; even if any remained, useSession refuses sessions whose account is gone.
    m_sql->run("DELETE FROM admin_session WHERE account = $1", {account});
    return !m_sql->run("DELETE FROM admin_account WHERE name = $1 RETURNING name", {account}, 1)
                .empty();
}

void AdminStore::addSession(const std::string &tokenDigest, const std::string &account,
                            std::int64_t now)
{
    m_sql->run("INSERT INTO admin_session (token_digest, account, last_seen) "
               "VALUES ($1, $2, CAST($3 AS BIGINT))",
               {tokenDigest, account, now});
}

std::optional<AdminSession> AdminStore::useSession(const std::string &tokenDigest,
                                                   std::int64_t idleSince, std::int64_t now)
{
    // Idle sessions of anyone go as well, so the table does not grow.
    m_sql->run("DELETE FROM admin_session WHERE last_seen <= CAST($1 AS BIGINT)", {idleSince});
    // The account check makes a session of a removed account fail even while its row remains.
    // RETURNING gives a row only when the digest matched a live session.
    const auto rows = m_sql->run(
        "UPDATE admin_session SET last_seen = CAST($2 AS BIGINT) WHERE token_digest = $1 AND "
        "account IN (SELECT name FROM admin_account) RETURNING account",
        {tokenDigest, now}, 1);
    if (rows.empty())
        return std::nullopt;
    return AdminSession{rows.front().front(), now};
}

void AdminStore::removeSession(const std::string &tokenDigest)
{
    m_sql->run("DELETE FROM admin_session WHERE token_digest = $1", {tokenDigest});
}

std::int64_t AdminStore::lockedUntil(const std::string &subject, std::int64_t now)
{
    const auto rows = m_sql->run("SELECT locked_until FROM admin_failure WHERE subject = $1 AND "
                                 "locked_until > CAST($2 AS BIGINT)",
                                 {subject, now}, 1);
    // A lock that has passed counts as none, because the query only matches a locked_until later
    // than now.
    return rows.empty() ? 0 : number(rows.front().front());
}

void AdminStore::countFailure(const std::string &subject, std::int64_t now)
{
    // Rows that neither lock nor count any more go, so guessed names cannot grow the table.
    m_sql->run("DELETE FROM admin_failure WHERE locked_until <= CAST($1 AS BIGINT) AND "
               "since <= CAST($2 AS BIGINT)",
               {now, now - LockSeconds});
    // Failures older than a lock's length are forgotten; the count that reaches the limit
    // turns into a lock and starts again.
    m_sql->run("INSERT INTO admin_failure (subject, failures, since, locked_until) "
               "VALUES ($1, 1, CAST($2 AS BIGINT), 0) "
               "ON CONFLICT (subject) DO UPDATE SET "
               "failures = CASE WHEN admin_failure.since <= CAST($3 AS BIGINT) THEN 1 "
               "ELSE admin_failure.failures + 1 END, "
               "since = CASE WHEN admin_failure.since <= CAST($3 AS BIGINT) "
               "THEN CAST($2 AS BIGINT) ELSE admin_failure.since END",
               {subject, now, now - LockSeconds});
    // With 5 failures and 900 seconds: failures at 1000, 1100, 1200, 1300 and 1400 bring the count
    // to 5 with since at 1000. This statement then turns that into a lock until 2300, with the
    // count back at 0 and since at 1400. A failure at 1900 or later would instead have found since
    // 1000 old enough and restarted the count at 1.
    m_sql->run("UPDATE admin_failure SET failures = 0, since = CAST($2 AS BIGINT), "
               "locked_until = CAST($3 AS BIGINT) WHERE subject = $1 AND failures >= $4",
               {subject, now, now + LockSeconds, FailuresBeforeLock});
}

void AdminStore::forgetFailures(const std::string &subject)
{
    // Only rows never locked are removed. A row with a lock, current or past, stays until
    // countFailure's cleanup deletes it, so a successful sign-in cannot lift a lock.
    m_sql->run("DELETE FROM admin_failure WHERE subject = $1 AND locked_until = 0", {subject});
}

void AdminStore::addAuditRecord(const AuditRecord &record)
{
    m_sql->run(
        "INSERT INTO admin_audit (at, account, action, resource_id, before_json, after_json) "
        "VALUES (CAST($1 AS BIGINT), $2, $3, CAST($4 AS BIGINT), $5, $6)",
        {record.at, record.account, record.action, record.resourceId, record.before, record.after});
}

std::vector<AuditRecord> AdminStore::auditRecords(std::int64_t resourceId)
{
    std::vector<AuditRecord> records;
    // ORDER BY id lists a resource's records by id. The selected columns follow AuditRecord's
    // field order for the initialiser below.
    for (const auto &row : m_sql->run(
             "SELECT account, at, action, resource_id, before_json, after_json FROM admin_audit "
             "WHERE resource_id = CAST($1 AS BIGINT) ORDER BY id",
             {resourceId}, 6)) {
        records.push_back({row[0], number(row[1]), row[2], number(row[3]), row[4], row[5]});
    }
    return records;
}

std::unique_ptr<AdminStore> openAdminStore(const std::string &location)
{
    if (isPostgresLocation(location))
        return std::make_unique<AdminStore>(std::make_unique<PostgresRunner>(location), true);
    // SQLite is never asked to create a catalogue, so the file must already exist.
    if (!std::filesystem::exists(location))
        throw std::runtime_error("no catalogue at " + location);
    return std::make_unique<AdminStore>(std::make_unique<SqliteRunner>(location), false);
}

} // namespace CatalogueServer
