#pragma once
// The sample tape maker: a synthetic camera view of an open-reel recorder while
// a tape plays, with planted events and the ground truth of where everything is.
// It is a tool for the demo, the end-to-end tests and the benchmarks; it is never
// linked into the two programs.
//
// Coordinates: every position and size is in pixels of the full-resolution
// frame (options.width x options.height), origin at the top-left corner, y down.
// Angles are in degrees in the convention of cv::RotatedRect and of the Guil
// detector: a positive angle turns clockwise on screen. Times are milliseconds
// from the start of the video; frame i shows the instant i * 1000 / fps.
//
// Determinism: renderFrame(options, i) depends only on the options (seed
// included) and i; two calls give identical pixels. The video written by
// makeSampleTape is those frames passed through the chosen encoder.

#include <filesystem>

#include "deck_layout.h"
#include "frame_rendering.h"
#include "ground_truth.h"
#include "sample_tape_options.h"
#include "scene_config.h"
#include "tape_motion.h"

namespace sampletape {

// Renders everything and writes the working folder: the video, Corvath's
// Irregularity File, the ground truth, the two templates and (when
// options.configPath is set) the configuration. Throws std::runtime_error when
// the video writer cannot be opened or the options are unusable.
SampleTapeTruth makeSampleTape(const SampleTapeOptions& options, const std::filesystem::path& workingFolder);

}  // namespace sampletape
