#pragma once
// SIGINT (Ctrl-C) and SIGTERM while a collection runs: noted rather than
// ending the process at once, so that the collection stops its engine, writes
// its summary and index from the tapes' records, and then ends with 128 plus
// the signal's number (130, 143).

#include <string>

// Installs the handlers (and ignores SIGPIPE, so that an engine that ended
// early cannot end the collection through its input pipe).
void catchInterruptions();

// The signal that arrived since catchInterruptions, 0 when none.
int interruptionSignal();

// "SIGINT" or "SIGTERM".
std::string interruptionName(int signal);
