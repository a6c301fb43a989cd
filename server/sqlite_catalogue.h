#pragma once

#include "catalogue_repository.h"
#include "sqlite_database.h"

#include <filesystem>
#include <mutex>

namespace CatalogueServer {

// The catalogue in one SQLite file. Searches and deep pages use an index of their own (trigram
// and single-character full-text tables, and the listing order by rank); whenever anything else
// wrote to the file, answers come from plain scans until the server indexes the file again.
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
    std::unique_ptr<CatalogueImport> startImport() override;
    void forEachEntry(const std::function<void(const CatalogueEntry &)> &visit) override;

    // Whether answers currently come from the search index.
    bool isIndexed();

private:
    class Import;

    ListingSlice indexedSlice(const std::optional<Search> &search, std::int64_t offset,
                              std::int64_t limit, std::int64_t total);
    ListingSlice scannedSlice(const std::optional<Search> &search, std::int64_t offset,
                              std::int64_t limit);
    std::vector<CatalogueEntry> readEntries(SqliteStatement &statement);
    std::vector<DownloadMethod> downloads(std::int64_t id);

    std::mutex m_mutex;
    SqliteDatabase m_db;
};

} // namespace CatalogueServer
