#pragma once
// The review page of one tape, report.html in its output folder: the run's
// facts and what needs attention first, the area picture, the timeline, the
// Corvath entries that got no picture, the contact sheet of the irregularities
// found in the video (each beside the closest Corvath picture within a second)
// and Corvath's pictures. Pictures are linked relatively and loaded lazily, so
// the page opens at once for thousands of entries and keeps working when the
// folder is moved or packed.

#include <string>

#include "report/tape_folder.h"

// A Corvath picture is shown beside a video irregularity when their instants
// are at most this far apart.
inline constexpr int CORVATH_PAIR_MS = 1000;

// The page for tape; writtenBy names the program and version for the footer.
std::string tapePageHtml(const TapeFolder& tape, const std::string& writtenBy);
