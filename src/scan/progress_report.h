#pragma once
// The scan's progress off a terminal: instead of the line rewritten for every
// frame (about 5 MB per hour of video when redirected to a file), one line per
// whole percent or per second of wall time, with the percent and the frames
// per second. On a terminal, and without --progress, the scan keeps its
// rewritten line.

#include <chrono>
#include <string>

#include "config/program_state.h"

inline constexpr const char* PROGRESS_REPORT_HEAD = "Progress: ";

// When the scan prints a progress line.
struct ProgressPace {
    ProgressMode mode = ProgressMode::everyFrame;
    int lastPercent = -1;                              // last percent reported (perPercent)
    std::chrono::steady_clock::time_point start;       // first frame of the scan
    std::chrono::steady_clock::time_point lastReport;  // last line printed (perSecond)
    int lastReportedFrame = 0;
    bool started = false;
};

// The mode the scan uses: progressMode, except that on a terminal (standard
// output is one) the rewritten line stays.
ProgressMode effectiveProgressMode(ProgressMode requested, bool outputIsTerminal);

// True when frame number frameIndex (counted from 1) of frameCount, seen at
// now, gets a line in pace's mode; updates pace when it does. The last frame
// (frameIndex == frameCount) always gets one. A frameCount of 0 or less is
// unknown (a video that states none): there are no percents then, and
// perPercent gives a line per second.
bool progressReportDue(ProgressPace& pace, int frameIndex, int frameCount, std::chrono::steady_clock::time_point now);

// True when the scan ended after frameIndex without that frame's line
// (a video shorter than its frame count says): the scan then prints it.
bool finalProgressReportDue(const ProgressPace& pace, int frameIndex);

// "Progress: 42% (frame 1050 of 2500), 87.3 frames/s, irregularities: 3"
// followed by a line feed; the percent is truncated, frames per second are
// counted from the first frame of the scan (0 before a tenth of a second).
// Without a frame count (0 or less): "Progress: frame 1050, 87.3 frames/s, ...".
std::string progressReportText(int frameIndex, int frameCount, double secondsSinceStart, int irregularityCount);
