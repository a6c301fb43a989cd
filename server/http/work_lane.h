#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace CatalogueServer {

// A fixed set of worker threads taking jobs from a bounded queue, so one kind of request can
// never take the threads another kind needs, nor queue without end. Owns its threads and
// joins them on stop() or destruction.
class WorkLane
{
public:
    // A job learns whether it runs (false) or was dropped by stop() before it began (true);
    // either way it is called exactly once.
    using Job = std::function<void(bool dropped)>;

    WorkLane(int threads, std::size_t queueLimit);
    ~WorkLane();
    WorkLane(const WorkLane &) = delete;
    WorkLane &operator=(const WorkLane &) = delete;

    // False, leaving the job uncalled, when queueLimit jobs already wait or the lane stopped.
    bool trySubmit(Job job);

    // Takes no more jobs, lets the workers run those already waiting, and joins the threads.
    void finish();
    // Takes no more jobs, lets the running ones end, calls the waiting ones as dropped, and
    // joins the threads.
    void stop();

private:
    void close(bool dropWaiting);
    void work();

    const std::size_t m_queueLimit;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Job> m_waiting;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};

} // namespace CatalogueServer
