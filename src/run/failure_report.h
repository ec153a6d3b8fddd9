#pragma once
// The report of a failure that ends a run unexpectedly: an error that escaped
// the run (a library assertion, a full disk), running out of memory, or a
// thread that could not be started, also when that happens on a worker thread
// of a library, where the C++ runtime would otherwise abort the program.

#include <cstddef>
#include <exception>

inline constexpr const char* STOPPED_WHILE = " stopped while ";
inline constexpr const char* OUT_OF_MEMORY = " ran out of memory while ";
inline constexpr const char* NO_THREAD = " could not start a thread while ";
inline constexpr const char* MEMORY_ADVICE = "; free memory or raise the limit (ulimit -v) and run again.";
inline constexpr const char* THREAD_ADVICE = "; free memory or raise the limits (ulimit -v, ulimit -u) and run again.";

// Writes into buffer (at most size bytes, always terminated; nothing is
// allocated) the red report for error, or for an unknown error when error is
// null, raised while stage:
//   "<program> ran out of memory while <stage>; free memory or ..."
//   "<program> could not start a thread while <stage> (<what>); free memory ..."
//   "<program> stopped while <stage>: <what>" (anything else)
// with a line feed at its end; without the red when NO_COLOR refuses colours
// (util/colour_choice.h).
void composeFailureReport(char* buffer, std::size_t size, const char* program, const char* stage,
                          const std::exception* error);

// From now on, an exception that escapes any thread (and every other call of
// std::terminate) prints the report above for the stage *stage names at that
// moment and ends the process with status 255 instead of an abort.
void reportTerminationAs(const char* program, const char* const* stage);
