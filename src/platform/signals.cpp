#include "platform/signals.hpp"

namespace qiv {

SignalHold::SignalHold(std::span<const int> signals) {
    sigset_t held;
    ::sigemptyset(&held);
    for (const int signal : signals) ::sigaddset(&held, signal);
    ::sigprocmask(SIG_BLOCK, &held, &previous_);
}

SignalHold::~SignalHold() { ::sigprocmask(SIG_SETMASK, &previous_, nullptr); }

}  // namespace qiv
