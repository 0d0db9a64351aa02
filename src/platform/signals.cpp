#include "platform/signals.hpp"

#include <pthread.h>

#include <algorithm>

namespace qiv {

bool ends_the_run(int signal) {
    if (signal >= SIGRTMIN && signal <= SIGRTMAX) return true;
    return std::find(ending_signals.begin(), ending_signals.end(), signal) != ending_signals.end();
}

SignalHold::SignalHold() {
    sigset_t held;
    ::sigemptyset(&held);
    for (int signal = 1; signal < NSIG; ++signal) {
        if (ends_the_run(signal)) ::sigaddset(&held, signal);
    }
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
