#pragma once
// The timeline of a tape's report: the whole video on one time axis, a row of
// marks for the irregularities found in the video and one for Corvath's
// entries (each mark links to its entry on the page), and, when measurements
// exist, the curves of the tape and capstan tests with their thresholds, so
// that a reader sees how close a frame came to firing.

#include <optional>
#include <string>

#include "report/tape_folder.h"

// Horizontal layout in CSS pixels: the plot spans [TIMELINE_PLOT_LEFT,
// TIMELINE_PLOT_LEFT + TIMELINE_PLOT_WIDTH) of the picture, the instant ms lies
// at TIMELINE_PLOT_LEFT + ms / durationMs * TIMELINE_PLOT_WIDTH. The plot's
// background is the element with id "timeline-plot".
inline constexpr int TIMELINE_WIDTH = 1200;
inline constexpr int TIMELINE_PLOT_LEFT = 96;
inline constexpr int TIMELINE_PLOT_WIDTH = 1088;

struct TimelineThresholds {
    std::optional<double> tapePercent;     // tape threshold after the raise, percent
    std::optional<double> capstanPercent;  // capstan threshold, percent
};

// The SVG element (inline in the page). Marks link to "#v-<index>" and
// "#a-<index>"; Corvath entries without a readable instant get no mark.
std::string timelineSvg(const TapeFolder& tape, long long durationMs, const TimelineThresholds& thresholds);
