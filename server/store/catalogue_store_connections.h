#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace CatalogueServer {

// Database connections for request threads: each request borrows one for its whole run and
// hands it back, so no thread waits for another's query. There are never more connections than
// requests that ran at the same time, which the server's worker threads bound.
template <typename Connection> class WorkerConnections
{
public:
    class Lease
    {
    public:
        Lease(WorkerConnections &owner, std::unique_ptr<Connection> connection)
            : m_owner(&owner)
            , m_connection(std::move(connection))
        {}
        ~Lease()
        {
            if (m_connection)
                m_owner->giveBack(std::move(m_connection));
        }
        Lease(Lease &&other) noexcept = default;
        Lease(const Lease &) = delete;
        Lease &operator=(const Lease &) = delete;
        Lease &operator=(Lease &&) = delete;

        Connection &operator*() const { return *m_connection; }
        Connection *operator->() const { return m_connection.get(); }

    private:
        WorkerConnections *m_owner;
        std::unique_ptr<Connection> m_connection;
    };

    explicit WorkerConnections(std::function<std::unique_ptr<Connection>()> open)
        : m_open(std::move(open))
    {}

    // An idle connection, or a new one when all are in use. Throws what opening throws.
    Lease borrow()
    {
        {
            const std::lock_guard lock(m_mutex);
            if (!m_idle.empty()) {
                auto connection = std::move(m_idle.back());
                m_idle.pop_back();
                return Lease(*this, std::move(connection));
            }
        }
        return Lease(*this, m_open());
    }

private:
    void giveBack(std::unique_ptr<Connection> connection) noexcept
    {
        try {
            const std::lock_guard lock(m_mutex);
            m_idle.push_back(std::move(connection));
        } catch (...) { // out of memory: the connection closes instead
        }
    }

    std::function<std::unique_ptr<Connection>()> m_open;
    std::mutex m_mutex;
    std::vector<std::unique_ptr<Connection>> m_idle;
};

} // namespace CatalogueServer
