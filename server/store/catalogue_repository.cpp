/*
 * Keeps one change callback behind a mutex and wraps imports so that each successful commit calls
 * it. Setting a non-empty callback also starts watching other writers.
 */
#include "store/catalogue_repository.h"

#include <utility>

namespace CatalogueServer {

namespace {

class AnnouncedImport final : public CatalogueImport
{
public:
    AnnouncedImport(std::unique_ptr<CatalogueImport> import, std::function<void()> committed)
        : m_import(std::move(import))
        , m_committed(std::move(committed))
    {}

    std::int64_t put(const CatalogueEntry &entry) override { return m_import->put(entry); }
    void commit() override
    {
        m_import->commit();
        // Runs only after the inner commit returns, so a commit that throws announces nothing.
        m_committed();
    }

private:
    std::unique_ptr<CatalogueImport> m_import;
    std::function<void()> m_committed;
};

} // namespace

void CatalogueRepository::onChange(std::function<void()> changed)
{
    bool watching = false;
    {
        const std::lock_guard lock(m_changedMutex);
        m_changed = std::move(changed);
        watching = static_cast<bool>(m_changed);
    }
    // This is called outside the lock, so a store that announces from inside watchOtherWriters
    // does not deadlock on the non-recursive m_changedMutex.
    if (watching)
        watchOtherWriters();
}

void CatalogueRepository::announceChange()
{
    const std::lock_guard lock(m_changedMutex);
    if (m_changed)
        m_changed();
}

std::unique_ptr<CatalogueImport>
CatalogueRepository::announcing(std::unique_ptr<CatalogueImport> import)
{
    return std::make_unique<AnnouncedImport>(std::move(import), [this] { announceChange(); });
}

} // namespace CatalogueServer
