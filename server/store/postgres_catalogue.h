#pragma once

#include "store/catalogue_repository.h"
#include "store/catalogue_store_connections.h"

#include <stdexcept>
#include <string>
#include <vector>

struct pg_conn;
struct pg_result;

namespace CatalogueServer {

class PostgresError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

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

private:
    pg_conn *m_connection;
};

// The catalogue in PostgreSQL, so that several server processes can serve one catalogue. Each
// request thread queries on a connection of its own. Searches use a trigram index (pg_trgm) on
// the ASCII-lowered text, and an index of the text's one- and two-character substrings for
// keywords of one or two characters and for those that give pg_trgm no trigram to look up.
class PostgresCatalogue final : public CatalogueRepository
{
public:
    // Connects and creates the tables when missing; `seed` fills a catalogue that has none yet.
    PostgresCatalogue(const std::string &uri, const std::function<void(CatalogueImport &)> &seed);

    ListingSlice slice(const std::optional<Search> &search, std::int64_t offset,
                       std::int64_t limit) override;
    std::optional<CatalogueEntry> entry(std::int64_t id) override;
    std::vector<CategoryCount> categoryCounts() override;
    std::vector<CatalogueEntry> newest(std::int64_t limit) override;
    std::unique_ptr<CatalogueImport> startImport(ImportMode mode) override;
    std::vector<std::int64_t> remove(const std::vector<std::int64_t> &ids) override;
    void forEachEntry(const std::function<void(const CatalogueEntry &)> &visit) override;
    bool ping() override;

private:
    WorkerConnections<PostgresConnection> m_connections;
};

} // namespace CatalogueServer
