#pragma once
// The review page of one tape, report.html in its output folder: the run's
// facts and what needs attention first, the area picture, the timeline with
// the rules as they decide, the Corvath entries that got no picture, one card
// per event found in the video (its frames with their measurements beside the
// thresholds, close-ups of the areas, the timeline around it, the closest
// Corvath picture within a second) and Corvath's pictures. Pictures are
// linked relatively (the first ones loaded at once, the rest when scrolled
// near), so the page opens at once for thousands of entries and keeps working
// when the folder is moved or packed.

#include <string>

#include "report/tape_folder.h"

// A Corvath picture is shown beside a video irregularity when their instants
// are at most this far apart.
inline constexpr int CORVATH_PAIR_MS = 1000;

// The page for tape; writtenBy names the program and version for the footer.
std::string tapePageHtml(const TapeFolder& tape, const std::string& writtenBy);
