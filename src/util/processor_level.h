#pragma once
// The instruction-set levels that the vector forms are built for, and which one
// the program takes.
//
// Each fast loop that has an AVX2 form keeps a plain form beside it that gives
// the same bytes; the program takes the highest level this processor has. The
// tests lower the level, as FFmpeg's checkasm does with --cpuflags, so that
// the plain forms run and are compared with their references on this machine
// too.

#include <vector>

enum class ProcessorLevel {
    PLAIN,  // x86-64 baseline (or any other processor): the plain loops
    AVX2,   // the AVX2 forms
};

// The highest level this processor has (read once).
ProcessorLevel supportedProcessorLevel();

// The level the fast forms take: the supported one, or lower where limited.
ProcessorLevel processorLevel();

// Every level from PLAIN up to the supported one.
std::vector<ProcessorLevel> availableProcessorLevels();

// Caps processorLevel() at highest (for tests and benchmarks); PLAIN forces
// the plain loops, AVX2 lifts the cap.
void limitProcessorLevel(ProcessorLevel highest);

// "plain" or "avx2".
const char* processorLevelName(ProcessorLevel level);
