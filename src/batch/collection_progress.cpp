/*
 * Turns a collection's running totals and a finished tape's result into text, printing and keeping
 * nothing itself. The caller updates the totals and passes the current time, so the same input
 * gives the same text. The time estimate feeds the terminal line, and both that line and a
 * finished tape's line write their durations through clockText.
 */
#include "batch/collection_progress.h"

#include <cmath>
#include <cstdio>

namespace {

constexpr const char* TAPES = "\rTapes: ";
constexpr const char* OF = " of ";
constexpr const char* DONE = " done, ";
constexpr const char* FAILED = " failed, ";
constexpr const char* ABOUT = "about ";
constexpr const char* LEFT = " left";
constexpr const char* UNKNOWN_LEFT = "time left: unknown";
constexpr const char* IRREGULARITIES = " irregularities, ";
constexpr const char* CORVATH_ENTRIES = " Corvath entries, ";
constexpr const char* OF_VIDEO_IN = " of video in ";
constexpr const char* WARNING = " warning";
constexpr const char* ELSEWHERE = ": analysed by another run right now, left to it";
constexpr const char* UP_TO_DATE = ": up to date (";
constexpr const char* PADDING = "        ";

}  // namespace

// Negative input counts as zero, and hours are not wrapped into days: 3725 gives 1:02:05 and
// 100000 gives 27:46:40.
std::string clockText(long long seconds) {
    if (seconds < 0) seconds = 0;
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", seconds / 3600, seconds / 60 % 60, seconds % 60);
    return text;
}

double secondsLeft(const CollectionProgress& progress, std::chrono::steady_clock::time_point now) {
    const double elapsed = std::chrono::duration<double>(now - progress.start).count();
    if (progress.videoSecondsDone <= 0 || progress.bytesDone <= 0 || elapsed <= 0) return -1;
    // With 600 bytes left, and 200 bytes that held 100 seconds of video done in 50 seconds, 300
    // video seconds remain at 2 per second: 150 seconds left.
    const double videoSecondsLeft = progress.bytesLeft * progress.videoSecondsDone / progress.bytesDone;
    const double videoPerWall = progress.videoSecondsDone / elapsed;
    return videoSecondsLeft / videoPerWall;
}

std::string terminalProgressText(const CollectionProgress& progress, std::chrono::steady_clock::time_point now) {
    std::string text = TAPES + std::to_string(progress.done) + OF + std::to_string(progress.tapes) + DONE +
                       std::to_string(progress.failed) + FAILED;
    const double left = secondsLeft(progress, now);
    text += left < 0 ? std::string(UNKNOWN_LEFT) : ABOUT + clockText(std::llround(left)) + LEFT;
    // The trailing spaces wipe what a text up to eight characters longer left on the line.
    return text + PADDING;
}

std::string finishedTapeLine(const TapeResult& result, const SummaryRow& row) {
    // The action is tested before the outcome, because the row of a tape that did not run here can
    // carry an earlier record's outcome.
    if (result.action == ACTION_LOCKED) return result.tape + ELSEWHERE;
    if (result.action == ACTION_UP_TO_DATE) return result.tape + UP_TO_DATE + row.outcome + ")";
    std::string line = result.tape + ": " + row.outcome;
    if (row.outcome != OUTCOME_OK) return row.problem.empty() ? line : line + " (" + row.problem + ")";
    line += ", " + std::to_string(row.irregularities) + IRREGULARITIES + std::to_string(row.corvathEntries) +
            CORVATH_ENTRIES + clockText(std::llround(row.videoSeconds)) + OF_VIDEO_IN + clockText(row.wallSeconds);
    // A run can end ok and still have lost something (an area file or a
    // picture it could not write): its warnings are in its console file.
    if (row.warnings > 0) line += ", " + std::to_string(row.warnings) + WARNING + (row.warnings == 1 ? "" : "s");
    return line;
}
