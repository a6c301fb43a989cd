#pragma once

#include "store/catalogue_repository.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct pg_conn;
struct pg_result;

namespace CatalogueServer {

// Taken inside a transaction by whoever changes the tables, so that servers starting at once
// never create or migrate them side by side.
inline constexpr const char *PostgresSchemaLock = "SELECT pg_advisory_xact_lock(4201)";

class PostgresError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The connection to the database server broke; a new one may well work.
class PostgresConnectionLost : public PostgresError
{
public:
    using PostgresError::PostgresError;
};

// Appends the text as one field of COPY's text form.
void appendCopyField(std::string &line, std::string_view text);

// One libpq connection. Values only ever reach SQL as bound parameters.
class PostgresConnection
{
public:
    explicit PostgresConnection(const std::string &uri);
    ~PostgresConnection();
    PostgresConnection(const PostgresConnection &) = delete;
    PostgresConnection &operator=(const PostgresConnection &) = delete;

    class Result
    {
    public:
        explicit Result(pg_result *result);
        ~Result();
        Result(Result &&other) noexcept;
        Result(const Result &) = delete;
        Result &operator=(const Result &) = delete;
        Result &operator=(Result &&) = delete;

        int rows() const;
        std::string text(int row, int column) const;
        std::int64_t integer(int row, int column) const;

    private:
        pg_result *m_result;
    };

    Result query(const std::string &sql, const std::vector<std::string> &parameters = {});

    // COPY ... FROM STDIN: start() once, then rows in COPY's text form, then finish() or abort().
    void startCopy(const std::string &sql);
    void copy(std::string_view rows);
    void finishCopy();
    void abortCopy() noexcept;

    bool isBroken() const;
    pg_conn *handle() const { return m_connection; }

private:
    [[noreturn]] void fail(const std::string &message) const;

    pg_conn *m_connection;
    bool m_ending = false; // the database server said it ends this connection
};

// At most `limit` connections; a borrower waits while all are out. A connection that broke is
// closed rather than handed out again.
class PostgresPool
{
public:
    class Lease
    {
    public:
        Lease(PostgresPool &owner, std::unique_ptr<PostgresConnection> connection)
            : m_owner(&owner)
            , m_connection(std::move(connection))
        {}
        ~Lease();
        Lease(Lease &&other) noexcept
            : m_owner(std::exchange(other.m_owner, nullptr))
            , m_connection(std::move(other.m_connection))
        {}
        Lease(const Lease &) = delete;
        Lease &operator=(const Lease &) = delete;
        Lease &operator=(Lease &&) = delete;

        PostgresConnection &operator*() const { return *m_connection; }
        PostgresConnection *operator->() const { return m_connection.get(); }

    private:
        PostgresPool *m_owner;
        std::unique_ptr<PostgresConnection> m_connection;
    };

    PostgresPool(std::string uri, std::size_t limit);

    // Throws what connecting throws; then the place is free again.
    Lease borrow();
    // After a lost connection the idle ones most likely went with it.
    void dropIdle();

private:
    void giveBack(std::unique_ptr<PostgresConnection> connection) noexcept;

    std::string m_uri;
    std::size_t m_limit;
    std::mutex m_mutex;
    std::condition_variable m_returned;
    std::size_t m_out = 0;
    std::vector<std::unique_ptr<PostgresConnection>> m_idle;
};

class ChangeListener;
class MatchingDays;

// The catalogue in PostgreSQL, so that several server processes can serve one catalogue. Each
// request thread queries on a pooled connection of its own; every write announces itself on a
// notification channel, which watchOtherWriters() listens to. Counts are kept per category and day
// and per one- or two-character piece of the titles and day, so totals and deep pages need no scan;
// longer title keywords are looked up in a trigram index (pg_trgm) on the ASCII-lowered title.
class PostgresCatalogue final : public CatalogueRepository
{
public:
    // Connects and creates the tables when missing; `seed` fills a catalogue that has none yet.
    PostgresCatalogue(const std::string &uri, const std::function<void(CatalogueImport &)> &seed);
    ~PostgresCatalogue() override;

    ListingSlice slice(const std::optional<Search> &search, std::int64_t offset,
                       std::int64_t limit) override;
    std::optional<CatalogueEntry> entry(std::int64_t id) override;
    std::vector<CategoryCount> categoryCounts() override;
    std::vector<CatalogueEntry> newest(std::int64_t limit) override;
    std::unique_ptr<CatalogueImport> startImport(ImportMode mode) override;
    std::vector<std::int64_t> remove(const std::vector<std::int64_t> &ids) override;
    void forEachEntry(const std::function<void(const CatalogueEntry &)> &visit) override;
    bool ping() override;

protected:
    void watchOtherWriters() override;

private:
    // Runs a read, once more on a new connection when the first one turns out to be lost.
    template <typename Read> auto reading(Read read);

    std::string m_uri;
    PostgresPool m_pool;
    std::mutex m_listenerMutex;
    std::unique_ptr<ChangeListener> m_listener;
    std::unique_ptr<MatchingDays> m_matchingDays;
};

} // namespace CatalogueServer
