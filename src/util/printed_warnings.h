#pragma once
// Every warning and error report a run prints passes through printWarning, so
// that the run record can list them in the order they were printed. Safe to
// call from any thread.

#include <ostream>
#include <string>
#include <vector>

// Writes printed to stream, exactly as given, and flushes it; keeps its text
// without colour sequences and without its last line feed.
void printWarning(std::ostream& stream, const std::string& printed);

// The texts kept so far, oldest first.
std::vector<std::string> printedWarnings();

// Drops the texts kept so far; resetProgramState (config/program_state.h) calls
// it for a new run.
void forgetPrintedWarnings();

// A red line on standard error: text in red, then a line feed; kept like any
// other warning.
void reportFailure(const std::string& text);

// text without its ANSI colour sequences ("\e[...m").
std::string withoutColours(const std::string& text);
