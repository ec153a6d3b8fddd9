#pragma once
// When a standard run's irregularities look like the camera's light or noise
// rather than the tape: the brightness part of the tape rule fires on an
// exposure step, flicker, noise or a glint anywhere on the tape, while splices
// and leaders fire it a few times each, at their places; and the light, the
// noise and the camera's motion change the deck beside the tape too, where a
// splice changes the tape alone.
//
// The rule: a standard run gets a hint to analyse the tape again with
// vistrel --robust when its tape rule fired at least ROBUST_HINT_FIRINGS
// times, in at least ROBUST_HINT_PARTS_WITH_FIRINGS of the ROBUST_HINT_PARTS
// equal parts of the video it analysed, and the deck's still patches changed
// at more than half of the firings at which the run compared them (the
// record's "StillPatches", scan/still_patches.h). A record without those
// counts (a run of an earlier version, or counts taken out as damaged), or
// whose run had no still patches or compared them at no firing, leaves the
// deck out: the spread alone decides.
// The firings are the measurements file's rows whose rule is "tape"; without
// that file, the irregularities found in the video (all but at most two of
// them are the tape rule's: the brand and capstan rules fire once each).

#include <cstddef>
#include <optional>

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

// The record's still-patch counts when they take part in the rule: there,
// with patches and firings.
std::optional<StillPatchCounts> deckMeasured(const TapeFolder& tape);

// Whether the page suggests the robust mode (the rule above) for a standard
// run (the record says so).
bool suggestsRobustMode(const TapeFolder& tape, const BrightnessFirings& firings);
