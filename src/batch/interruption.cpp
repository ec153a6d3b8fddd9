/*
 * Records SIGINT or SIGTERM in one flag, which callers must poll through interruptionSignal, as
 * the handler itself stops nothing.
 */
#include "batch/interruption.h"

#include <signal.h>

namespace {

volatile sig_atomic_t caught = 0;

void note(int signal) {
    // The first signal is kept: a SIGTERM that follows Ctrl-C still leaves SIGINT.
    if (caught == 0) caught = signal;
}

}  // namespace

void catchInterruptions() {
    struct sigaction action {};
    action.sa_handler = note;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a wait for the engine's output returns at once.
    action.sa_flags = 0;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
}

int interruptionSignal() { return caught; }

std::string interruptionName(int signal) {
    return signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM" : "signal " + std::to_string(signal);
}
