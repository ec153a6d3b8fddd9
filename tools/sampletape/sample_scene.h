#pragma once
// A scene: everything of a sample tape that does not change from frame to
// frame, built once from the options.

#include <memory>

#include <opencv2/core.hpp>

#include "deck_layout.h"
#include "sample_tape_options.h"

namespace sampletape {

// Everything that does not change from frame to frame, built once.
struct Scene {
    SampleTapeOptions options;
    Layout layout;
    double pixelsPerMs = 0.0;
    cv::Mat base;       // deck and head assembly, clean, BGR
    cv::Mat tapeStrip;  // TAPE_PERIOD + width columns of tape texture, band height rows, BGR float
    cv::Mat leaderStrip;
    cv::Mat noisePlus, noiseMinus;  // sensor noise bank, larger than the frame
    cv::Mat capLabel;               // printed cap of the pinch roller spindle
    cv::Vec3f tapeColour;           // the tape's colour without texture (options.tapeColour)
    int tapeEndIndex = -1;
};

// Checks the options (throws std::runtime_error when they are unusable) and
// builds the scene with the head turned by headAngleDeg.
Scene makeScene(const SampleTapeOptions& o, double headAngleDeg);

// Building a scene takes a good part of a second at 1080 rows; callers that
// render frame after frame of the same options get the last one again.
std::shared_ptr<const Scene> cachedScene(const SampleTapeOptions& o, double headAngleDeg);

}  // namespace sampletape
