/*
 * Blocks the shutdown signals at construction and collects them with sigwait, using a process-wide
 * SIGUSR1 as the wake-up.
 */
#include "signal_waiter.h"

#include <pthread.h>
#include <unistd.h>

namespace CatalogueServer {

SignalWaiter::SignalWaiter()
{
    sigemptyset(&m_signals);
    sigaddset(&m_signals, SIGINT);
    sigaddset(&m_signals, SIGTERM);
    sigaddset(&m_signals, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &m_signals, nullptr);
}

int SignalWaiter::wait()
{
    int signal = 0;
    if (sigwait(&m_signals, &signal) != 0)
        return 0;
    // SIGUSR1 only means wake(), so it reports 0, as a failed sigwait does.
    return signal == SIGUSR1 ? 0 : signal;
}

void SignalWaiter::wake()
{
    kill(getpid(), SIGUSR1);
}

} // namespace CatalogueServer
