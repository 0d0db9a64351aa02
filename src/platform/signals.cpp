#include "platform/signals.hpp"

#include <pthread.h>

#include <algorithm>
#include <optional>

namespace qiv {
namespace {

// The mask from before the hold kept until the run's output, while one is.
std::optional<sigset_t>& kept_for_output() {
    static std::optional<sigset_t> previous;
    return previous;
}

}  // namespace

bool ends_the_run(int signal) {
    if (signal >= SIGRTMIN && signal <= SIGRTMAX) return true;
    return std::find(ending_signals.begin(), ending_signals.end(), signal) != ending_signals.end();
}

bool ending_signal_held() {
    sigset_t pending;
    ::sigemptyset(&pending);
    if (::sigpending(&pending) != 0) return false;
    for (int signal = 1; signal < NSIG; ++signal) {
        if (ends_the_run(signal) && ::sigismember(&pending, signal) == 1) return true;
    }
    return false;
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

SignalHold::~SignalHold() {
    if (until_output_ && ending_signal_held()) {
        // A hold made while another is kept began with the signals held:
        // the mask to go back to is the first one's.
        if (!kept_for_output()) kept_for_output() = previous_;
        return;
    }
    ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

void release_signals_held_for_output() {
    std::optional<sigset_t>& kept = kept_for_output();
    if (!kept) return;
    const sigset_t previous = *kept;
    kept.reset();
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

}  // namespace qiv
