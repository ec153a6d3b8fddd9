#pragma once
// The timelines of a tape's report. The main one spans the whole video: a row
// of marks for the events found in the video and one for Corvath's entries
// (each mark links to its card or entry on the page), and, when measurements
// exist, the curves of the tape and capstan tests with their thresholds, so
// that a reader sees how close a frame came to firing. Each event's card has
// a strip of its own: the same rows and curves over ten seconds on either
// side of it, at about one pixel per frame.

#include <optional>
#include <string>
#include <vector>

#include "report/events.h"
#include "report/tape_folder.h"

// Horizontal layout of the main timeline in CSS pixels: the plot spans
// [TIMELINE_PLOT_LEFT, TIMELINE_PLOT_LEFT + TIMELINE_PLOT_WIDTH) of the
// picture, the instant ms lies at TIMELINE_PLOT_LEFT + ms / durationMs *
// TIMELINE_PLOT_WIDTH. The plot's background is the element with id
// "timeline-plot" (in a strip, class "strip-plot").
inline constexpr int TIMELINE_WIDTH = 1200;
inline constexpr int TIMELINE_PLOT_LEFT = 96;
inline constexpr int TIMELINE_PLOT_WIDTH = 1088;

// A strip spans its event with this much on either side.
inline constexpr int EVENT_STRIP_MARGIN_MS = 10000;
// Only the first events get a strip: the page of a tape with thousands stays
// small.
inline constexpr size_t MAX_EVENT_STRIPS = 40;

// Marks closer than this (CSS pixels, their width) would overlap: they are
// one mark with a count, linking to the first.
inline constexpr int MARK_WIDTH = 3;

// A panel's axis stops at this many times its threshold when its values go
// higher (the axis is then clipped, its top value written), so that the
// threshold and the values near it can be read.
inline constexpr double CLIP_AT_THRESHOLD_TIMES = 4;

struct TimelineThresholds {
    std::optional<double> tapePercent;     // tape threshold after the raise, percent
    std::optional<double> capstanPercent;  // capstan threshold, percent
};

// The main timeline (an SVG element, inline in the page). Event marks link to
// "#e-<event>" and carry the ids "mark-e-<event>" of their events; Corvath
// marks link to "#a-<index>"; Corvath entries without a readable instant get
// no mark.
std::string timelineSvg(const TapeFolder& tape, const std::vector<ReportEvent>& events, long long durationMs,
                        const TimelineThresholds& thresholds);

// The strip of an event (its id "zoom-e-<event>"): marks of each irregularity
// (linking to "#v-<index>") and Corvath entry in it, and the curves.
std::string eventStripSvg(const TapeFolder& tape, const ReportEvent& event, long long durationMs,
                          const TimelineThresholds& thresholds);

// The index's timeline of one tape: its events as red ticks and Corvath's
// entries as short blue ones over its length (MINI_TIMELINE_WIDTH pixels).
inline constexpr int MINI_TIMELINE_WIDTH = 160;
std::string miniTimelineSvg(const TapeFolder& tape, const std::vector<ReportEvent>& events, long long durationMs);
