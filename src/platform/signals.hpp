// Holding back the signals that end a run at a terminal, for the short
// stretches of work that must not be cut in two.
#pragma once

#include <signal.h>

#include <array>
#include <span>

namespace qiv {

// SIGINT, SIGTERM and SIGHUP: the signals a user or a closing terminal sends.
inline constexpr std::array<int, 3> stopping_signals = {SIGINT, SIGTERM, SIGHUP};

// Every signal that can be held back (all but SIGKILL and SIGSTOP).
struct EverySignal {};
inline constexpr EverySignal every_signal{};

// Blocks `signals` in the calling thread for as long as it lives; at its end
// the mask is what it was before, so a signal that came meanwhile is
// delivered then and acts as it would have.
class SignalHold {
public:
    explicit SignalHold(std::span<const int> signals = stopping_signals);
    explicit SignalHold(EverySignal);
    ~SignalHold();
    SignalHold(const SignalHold&) = delete;
    SignalHold& operator=(const SignalHold&) = delete;

    // The mask from before the hold: the one a program started meanwhile
    // should begin with.
    const sigset_t& previous_mask() const { return previous_; }

private:
    void hold(const sigset_t& held);
    sigset_t previous_{};
};

}  // namespace qiv
