#pragma once

#include "store/catalogue_entry.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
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

// A search that no index can serve now, refused rather than read row by row.
class SearchUnavailable : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

struct ListingSlice
{
    std::int64_t total = 0;
    std::vector<CatalogueEntry> entries;
};

// One all-or-nothing batch of writes: nothing is visible before commit(), and a batch destroyed
// without commit() leaves the catalogue as it was.
class CatalogueImport
{
public:
    virtual ~CatalogueImport() = default;

    // Adds the entry, or replaces the stored one with the same id when id is not 0. Entries
    // must have passed CatalogueRules::problemWith(). Returns the id the entry is stored under.
    virtual std::int64_t put(const CatalogueEntry &entry) = 0;
    virtual void commit() = 0;
};

enum class ImportMode
{
    Merge,  // rows with a known id replace it, others are added
    Replace // the catalogue becomes exactly the imported rows
};

// The ids once each, in their first order.
inline std::vector<std::int64_t> distinctIds(const std::vector<std::int64_t> &ids)
{
    std::vector<std::int64_t> distinct;
    for (const std::int64_t id : ids) {
        if (std::find(distinct.begin(), distinct.end(), id) == distinct.end())
            distinct.push_back(id);
    }
    return distinct;
}

// The stored catalogue. Newest first means latest time added, then highest id.
// Safe to use from several request threads at once.
class CatalogueRepository
{
public:
    virtual ~CatalogueRepository() = default;

    virtual ListingSlice slice(const std::optional<Search> &search, std::int64_t offset,
                               std::int64_t limit) = 0;
    virtual std::optional<CatalogueEntry> entry(std::int64_t id) = 0;
    virtual std::vector<CategoryCount> categoryCounts() = 0;
    virtual std::vector<CatalogueEntry> newest(std::int64_t limit) = 0;

    virtual std::unique_ptr<CatalogueImport> startImport(ImportMode mode) = 0;
    // Removes all the resources in one transaction, or none: the ids that are not in the
    // catalogue are returned, and then nothing was removed.
    virtual std::vector<std::int64_t> remove(const std::vector<std::int64_t> &ids) = 0;
    // Every entry in id order.
    virtual void forEachEntry(const std::function<void(const CatalogueEntry &)> &visit) = 0;
    // Whether the store answers a trivial query now; never throws.
    virtual bool ping() = 0;

    // Calls `changed` after every write committed through this object, from the writing thread
    // before the write returns, and, in stores that other processes share, after theirs too, from
    // a thread of the store's own. An empty function stops the calls.
    void onChange(std::function<void()> changed);

protected:
    void announceChange();
    // Wraps an import so that its commit is announced.
    std::unique_ptr<CatalogueImport> announcing(std::unique_ptr<CatalogueImport> import);
    // Starts reporting other processes' writes through announceChange(); called whenever a
    // function is set. Stores that no other process writes to need not.
    virtual void watchOtherWriters() {}

private:
    std::mutex m_changedMutex;
    std::function<void()> m_changed;
};

} // namespace CatalogueServer
