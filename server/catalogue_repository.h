#pragma once

#include "catalogue_entry.h"
#include "sqlite_database.h"

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace CatalogueServer {

enum class SearchField
{
    Category,
    Title
};

// "Contains", ASCII case-insensitive; an empty keyword matches everything.
struct Search
{
    SearchField field = SearchField::Title;
    std::string keyword;
};

struct ListingSlice
{
    std::int64_t total = 0;
    std::vector<CatalogueEntry> entries;
};

// The stored catalogue. Newest first means latest time added, then highest id.
// Safe to use from several request threads at once.
class CatalogueRepository
{
public:
    // Opens an existing catalogue file.
    explicit CatalogueRepository(const std::filesystem::path &file);

    // Writes a new catalogue file holding these entries. The file appears complete or not at
    // all, so an interrupted first start does not leave a half-filled catalogue behind.
    static void createFile(const std::filesystem::path &file,
                           const std::vector<CatalogueEntry> &entries);

    ListingSlice slice(const std::optional<Search> &search, std::int64_t offset,
                       std::int64_t limit);
    std::optional<CatalogueEntry> entry(std::int64_t id);
    std::vector<CategoryCount> categoryCounts();
    std::vector<CatalogueEntry> newest(std::int64_t limit);

private:
    static void createSchema(SqliteDatabase &db);
    static void insert(SqliteDatabase &db, const std::vector<CatalogueEntry> &entries);
    std::vector<CatalogueEntry> readEntries(SqliteStatement &statement);
    std::vector<DownloadMethod> downloads(std::int64_t id);

    std::mutex m_mutex;
    SqliteDatabase m_db;
};

} // namespace CatalogueServer
