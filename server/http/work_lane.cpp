/*
 * Runs jobs on a fixed number of threads that share one mutex-guarded queue. trySubmit appends a
 * job and wakes one worker, and each worker loops in work taking the front job. close marks the
 * lane stopping, wakes all workers and joins them, first calling the waiting jobs as dropped when
 * asked.
 */
#include "http/work_lane.h"

namespace CatalogueServer {

WorkLane::WorkLane(int threads, std::size_t queueLimit)
    : m_queueLimit(queueLimit)
{
    m_threads.reserve(static_cast<std::size_t>(threads));
    for (int i = 0; i < threads; ++i)
        m_threads.emplace_back([this] { work(); });
}

WorkLane::~WorkLane()
{
    stop();
}

bool WorkLane::trySubmit(Job job)
{
    {
        const std::lock_guard lock(m_mutex);
        if (m_stopping || m_waiting.size() >= m_queueLimit)
            return false;
        m_waiting.push_back(std::move(job));
    }
    m_wake.notify_one();
    return true;
}

void WorkLane::finish()
{
    close(false);
}

void WorkLane::stop()
{
    close(true);
}

void WorkLane::close(bool dropWaiting)
{
    std::deque<Job> dropped;
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
        if (dropWaiting)
            dropped.swap(m_waiting);
    }
    m_wake.notify_all();
    // Dropped jobs are called on the closing thread after the lock is released, so a job that
    // calls trySubmit does not block on m_mutex.
    for (Job &job : dropped)
        job(true);
    for (std::thread &thread : m_threads) {
        if (thread.joinable())
            thread.join();
    }
}

void WorkLane::work()
{
    for (;;) {
        Job job;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_waiting.empty(); });
            if (m_waiting.empty())
                return; // stopping
            job = std::move(m_waiting.front());
            m_waiting.pop_front();
        }
        job(false);
    }
}

} // namespace CatalogueServer
