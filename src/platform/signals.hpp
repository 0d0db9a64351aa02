// Holding back the signals that end a run, for the short stretches of work
// that must not be cut in two.
#pragma once

#include <signal.h>

#include <array>

namespace qiv {

// The signals that end a run when they come: every one that can be caught
// and whose default action ends the program, the real-time signals besides
// (ends_the_run). Left out are those the kernel raises for a fault of the
// program's own code (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP) and SIGABRT:
// the program is broken then, and a crash report should see it as it was.
inline constexpr std::array<int, 16> ending_signals = {
    SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGPIPE, SIGALRM,
    SIGSTKFLT, SIGIO, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGPWR, SIGSYS,
};

// Whether `signal` is one of ending_signals or a real-time signal.
bool ends_the_run(int signal);

// Whether a signal that ends the run has come and is held back.
bool ending_signal_held();

// Every signal that can be held back (all but SIGKILL and SIGSTOP).
struct EverySignal {};
inline constexpr EverySignal every_signal{};

// Blocks the signals that end the run (or every signal) in the calling
// thread for as long as it lives; at its end the mask is what it was before,
// so a signal that came meanwhile is delivered then and acts as it would
// have. A thread started meanwhile begins with the held mask and keeps it:
// the keyring's calls are made under an EverySignal hold, so that the
// threads its libraries start never take a signal meant for the process.
class SignalHold {
public:
    SignalHold();
    explicit SignalHold(EverySignal);
    ~SignalHold();
    SignalHold(const SignalHold&) = delete;
    SignalHold& operator=(const SignalHold&) = delete;

    // The mask from before the hold: the one a program started meanwhile
    // should begin with.
    const sigset_t& previous_mask() const { return previous_; }

    // For work the run's output tells of: a signal that ends the run and
    // came during the hold stays held at its end, until the run has written
    // its output (release_signals_held_for_output), and acts only then. A
    // hold kept so is not made inside another one kept so.
    void last_until_output() { until_output_ = true; }

private:
    void hold(const sigset_t& held);
    sigset_t previous_{};
    bool until_output_ = false;
};

// Once the run has written its output: ends the hold that a signal kept
// past its end (SignalHold::last_until_output), so that the signals are as
// they were before that hold and the one that came acts now, as it would
// have at the hold's end (ending the run). Nothing when no hold was kept.
void release_signals_held_for_output();

}  // namespace qiv
