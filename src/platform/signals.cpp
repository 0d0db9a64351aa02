#include "platform/signals.hpp"

#include <pthread.h>

namespace qiv {

SignalHold::SignalHold(std::span<const int> signals) {
    sigset_t held;
    ::sigemptyset(&held);
    for (const int signal : signals) ::sigaddset(&held, signal);
    hold(held);
}

SignalHold::SignalHold(EverySignal) {
    sigset_t held;
    ::sigfillset(&held);
    hold(held);
}

void SignalHold::hold(const sigset_t& held) { ::pthread_sigmask(SIG_BLOCK, &held, &previous_); }

SignalHold::~SignalHold() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

}  // namespace qiv
