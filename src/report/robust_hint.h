#pragma once
// When a standard run's irregularities look like the camera's light or noise
// rather than the tape: the brightness part of the tape rule fires on an
// exposure step, flicker, noise or a glint anywhere on the tape, while splices
// and leaders fire it a few times each, at their places. So a run whose tape
// rule fired many times, spread over most of the tape, gets a hint to analyse
// the tape again with vistrel --robust.
// The firings are the measurements file's rows whose rule is "tape"; without
// that file, the irregularities found in the video (all but at most two of
// them are the tape rule's: the brand and capstan rules fire once each).
// A standard run does not measure the deck's still patches, so whether the
// deck changed too is not part of the decision.

#include <cstddef>

#include "report/tape_folder.h"

// Firings at least, and in at least this many of the tenths of the video.
inline constexpr size_t ROBUST_HINT_FIRINGS = 20;
inline constexpr int ROBUST_HINT_PARTS = 10;
inline constexpr int ROBUST_HINT_PARTS_WITH_FIRINGS = 8;

struct BrightnessFirings {
    size_t count = 0;               // frames at which the tape rule fired
    int partsWithFirings = 0;       // of the ROBUST_HINT_PARTS equal parts of the video
    bool fromMeasurements = false;  // counted in the measurements file (else the video's irregularities)
};

// Of the part of the video the run analysed (the whole video when not known).
BrightnessFirings brightnessFirings(const TapeFolder& tape);

// Whether the page suggests the robust mode: a standard run (the record says
// so) with at least ROBUST_HINT_FIRINGS firings in at least
// ROBUST_HINT_PARTS_WITH_FIRINGS parts.
bool suggestsRobustMode(const TapeFolder& tape, const BrightnessFirings& firings);
