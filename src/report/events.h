#pragma once
// Events: the detector fires two or three times for one splice (frames a few
// apart), so the pages group the irregularities of the video into events:
// an irregularity less than EVENT_GAP_MS after the one before belongs to the
// same event. The Irregularity Files keep every irregularity; only the pages
// group them.

#include <optional>
#include <string>
#include <vector>

#include "report/tape_folder.h"

inline constexpr int EVENT_GAP_MS = 1000;

struct ReportEvent {
    int number = 0;               // from 0, in the order of the video's entries
    std::vector<size_t> entries;  // indices into TapeFolder::video, in order
    std::optional<int> firstMs;   // instant of the first entry, when it has one
    std::optional<int> lastMs;    // instant of the last entry with one
};

// The events of the video's entries, in their order. An entry without an
// instant is an event of its own.
std::vector<ReportEvent> groupEvents(const std::vector<ReportEntry>& video, int gapMs = EVENT_GAP_MS);

// The page's element of an event's card, "e-<number>", and of its mark on the
// timeline, "mark-e-<number>".
std::string eventAnchor(const ReportEvent& event);
std::string eventMarkAnchor(const ReportEvent& event);
