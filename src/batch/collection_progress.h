#pragma once
// What a collection prints while it runs: on a terminal one line rewritten in
// place (tapes done of all, failures so far, time left); off a terminal one
// line per finished tape.

#include <chrono>
#include <string>

#include "batch/summary.h"
#include "batch/tape_run.h"

struct CollectionProgress {
    int tapes = 0;                // to analyse in this command
    int done = 0;                 // of those, finished (any outcome)
    int failed = 0;               // of those, not ok (analysed elsewhere is not a failure)
    double videoSecondsDone = 0;  // video of the finished tapes that ran
    double bytesDone = 0;         // size of their videos
    double bytesLeft = 0;         // size of the videos still to analyse
    std::chrono::steady_clock::time_point start;
};

// Seconds left: the video still to analyse (its bytes, at the finished tapes'
// bytes per video second) at the rate of video seconds per wall second seen so
// far; negative while no tape has finished.
double secondsLeft(const CollectionProgress& progress, std::chrono::steady_clock::time_point now);

// "\rTapes: 3 of 8 done, 1 failed, about 0:12:30 left" (or "time left: unknown"
// before the first finished tape), padded so that it covers a longer line before it.
std::string terminalProgressText(const CollectionProgress& progress, std::chrono::steady_clock::time_point now);

// "tape01: ok, 3 irregularities, 6 Corvath entries, 0:00:05 of video in 0:00:03"
// for a tape that ran ok (", 2 warnings" after it when its run printed any); "tape02: analysed by another run right
// now, left to it"; "tape03: video-unreadable (Video unreadable.)" for a failure, with its problem.
std::string finishedTapeLine(const TapeResult& result, const SummaryRow& row);

// H:MM:SS of whole seconds.
std::string clockText(long long seconds);
