#pragma once

#include <csignal>

namespace CatalogueServer {

// Turns SIGINT and SIGTERM into an ordinary wait on the thread that owns the server, so the
// shutdown runs outside a signal handler. Construct it before starting any other thread: the
// signals are blocked in this thread and every thread started after it.
class SignalWaiter
{
public:
    SignalWaiter();

    // Blocks until SIGINT or SIGTERM arrives, or wake() is called; returns the signal number,
    // or 0 after wake().
    int wait();

    // Ends a wait() from another thread.
    static void wake();

private:
    sigset_t m_signals;
};

} // namespace CatalogueServer
