#pragma once
// The analyser's scan of a decoded sample tape, in this process, as a fresh
// run of the program would make it: the true areas, the shipped thresholds
// raised as a run raises them.

#include <filesystem>
#include <vector>

#include "sample_tape.h"
#include "util/frame_measurements.h"

// One row per compared frame (the measurements file the scan writes into
// folder), with the rule that fired. robust: the scan compares the robust way
// (vistrel --robust). The program state is reset before and after.
std::vector<FrameMeasurement> scanSample(const sampletape::SampleTapeTruth& truth,
                                         const sampletape::SampleTapeOptions& o, const std::filesystem::path& folder,
                                         bool robust = false);
