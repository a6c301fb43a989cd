#pragma once

#include "store/catalogue_repository.h"
#include "store/catalogue_store_connections.h"
#include "store/listing_buckets.h"
#include "store/recent_counts.h"
#include "store/sqlite_database.h"

#include <atomic>
#include <filesystem>
#include <mutex>

namespace CatalogueServer {

// The catalogue in one SQLite file in WAL mode, read through a connection per request thread,
// so readers never wait for each other or for a writer. Searches and deep pages use an index of
// their own (trigram and single-character full-text tables, the listing order by a key of its
// own, and counts per stretch of that order, so a deep page starts near its first row).
// When another program wrote to the file, the next request for a page builds the index again;
// while it cannot be built, listings come from the newest-first table index and searches are
// refused.
class SqliteCatalogue final : public CatalogueRepository
{
public:
    // Opens an existing catalogue file and indexes it when needed.
    explicit SqliteCatalogue(const std::filesystem::path &file);

    // Writes a new catalogue file holding these entries. The file appears complete or not at
    // all, so an interrupted first start does not leave a half-filled catalogue behind.
    static void createFile(const std::filesystem::path &file,
                           const std::function<void(CatalogueImport &)> &fill);

    ListingSlice slice(const std::optional<Search> &search, std::int64_t offset,
                       std::int64_t limit) override;
    std::optional<CatalogueEntry> entry(std::int64_t id) override;
    std::vector<CategoryCount> categoryCounts() override;
    std::vector<CatalogueEntry> newest(std::int64_t limit) override;
    std::unique_ptr<CatalogueImport> startImport(ImportMode mode) override;
    std::vector<std::int64_t> remove(const std::vector<std::int64_t> &ids) override;
    void forEachEntry(const std::function<void(const CatalogueEntry &)> &visit) override;
    bool ping() override;

    // Whether answers currently come from the search index.
    bool isIndexed();

private:
    // Whether the index is current after building it when no other write is under way.
    bool indexAgain(SqliteDatabase &db);

    WorkerConnections<SqliteDatabase> m_connections;
    std::mutex m_writing; // one import or index build at a time within this process
    // Rows the index cannot hold: not tried again before an import of this process.
    std::atomic<bool> m_unindexable = false;
    RecentCounts<KeywordRows> m_matching; // rows per bucket of the longer keywords last searched
};

} // namespace CatalogueServer
