/*
 * Decides when a scan prints a progress line and builds its text. The caller keeps one
 * ProgressPace per scan and passes it to progressReportDue for each frame, which both answers and
 * records what was reported. After the last frame, finalProgressReportDue reads that record to
 * tell whether a closing line is owed.
 */
#include "scan/progress_report.h"

#include <algorithm>
#include <iomanip>
#include <sstream>

namespace {

constexpr const char* FRAME_OF = "% (frame ";
constexpr const char* OF = " of ";
constexpr const char* FRAME = "frame ";
constexpr const char* FRAMES_PER_SECOND = " frames/s, irregularities: ";
constexpr double MIN_SECONDS_FOR_RATE = 0.1;

int percentOf(int frameIndex, int frameCount) {
    if (frameCount <= 0) return 0;
    // The product is taken in 64 bits, since 100 times a frame number above 21474836 overflows an
    // int. Frame 1050 of 2500 gives 42; frames past the count stay at 100.
    return static_cast<int>(std::min<long long>(100, 100LL * frameIndex / frameCount));
}

}  // namespace

ProgressMode effectiveProgressMode(ProgressMode requested, bool outputIsTerminal) {
    return outputIsTerminal ? ProgressMode::everyFrame : requested;
}

bool progressReportDue(ProgressPace& pace, int frameIndex, int frameCount, std::chrono::steady_clock::time_point now) {
    const bool first = !pace.started;
    if (first) {
        pace.started = true;
        pace.start = pace.lastReport = now;
    }
    if (pace.mode == ProgressMode::everyFrame) return true;
    const bool countKnown = frameCount > 0;
    const bool last = countKnown && frameIndex >= frameCount;
    if (pace.mode == ProgressMode::perPercent && countKnown) {
        const int percent = percentOf(frameIndex, frameCount);
        // With 2500 frames, 25 to 49 all give 1, so only frame 25 gets a line; frame 1 gives 0,
        // which differs from the initial -1.
        if (percent == pace.lastPercent && !last) return false;
        pace.lastPercent = percent;
    } else {
        // On the first call lastReport equals now, so without first the opening line would be held
        // back.
        if (now - pace.lastReport < std::chrono::seconds(1) && !last && !first) return false;
        pace.lastReport = now;
    }
    pace.lastReportedFrame = frameIndex;
    return true;
}

bool finalProgressReportDue(const ProgressPace& pace, int frameIndex) {
    return pace.mode != ProgressMode::everyFrame && frameIndex > 0 && pace.lastReportedFrame != frameIndex;
}

std::string progressReportText(int frameIndex, int frameCount, double secondsSinceStart, int irregularityCount) {
    const double rate = secondsSinceStart >= MIN_SECONDS_FOR_RATE ? frameIndex / secondsSinceStart : 0.0;
    std::ostringstream line;
    line << PROGRESS_REPORT_HEAD;
    if (frameCount > 0)
        line << percentOf(frameIndex, frameCount) << FRAME_OF << frameIndex << OF << frameCount << "), ";
    else
        line << FRAME << frameIndex << ", ";
    line << std::fixed << std::setprecision(1) << rate << FRAMES_PER_SECOND << irregularityCount << "\n";
    return line.str();
}
