/*
 * Blocks SIGINT and SIGTERM so that one arriving early stays pending instead of ending the
 * process, then takes it with sigwait, which needs the same set already blocked.
 */
#include "tools/standin/stop_request.h"

#include <csignal>
#include <pthread.h>

namespace velkyn::standin {
namespace {

sigset_t stop_signals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    return signals;
}

} // namespace

void prepare_for_stop_request() {
    const sigset_t signals = stop_signals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

void wait_for_stop_request() {
    const sigset_t signals = stop_signals();
    int received = 0;
    sigwait(&signals, &received);
}

} // namespace velkyn::standin
