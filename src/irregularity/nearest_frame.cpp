/*
 * Times the frames of a video as they are read and finds the one nearest to an instant. A
 * FrameClock carries the previous frame's time from call to call, so frames must be timed in
 * reading order; nearestFrame then works on a finished list of such times.
 */
#include "irregularity/nearest_frame.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "video/video_input.h"

bool laterIsNearer(double instantMs, double earlierMs, double laterMs) {
    // The doubled tolerance moves the midpoint by one tolerance: with frames at 0 and 40, an
    // instant from 20 - TIE_TOLERANCE_MS on goes to 40.
    return laterMs - instantMs <= instantMs - earlierMs + 2 * TIE_TOLERANCE_MS;
}

double endAfterLastFrame(double lastMs, double periodMs) {
    return periodMs > 0 ? lastMs + periodMs : std::numeric_limits<double>::infinity();
}

double framePeriodMs(double fps) { return fps > 0 && std::isfinite(fps) ? 1000.0 / fps : 0.0; }

FrameClock startFrameClock(const std::string& videoPath, double fps) {
    FrameClock clock;
    clock.videoPath = videoPath;
    clock.periodMs = framePeriodMs(fps);
    return clock;
}

double frameTimeMs(FrameClock& clock, int index, double reportedPositionMs) {
    double timeMs = reportedPositionMs;
    if (index > 0 && reportedPositionMs == 0) {
        if (!clock.packetsRead) {
            // Set before the read, so that a failed one is not repeated for every later frame.
            clock.packetsRead = true;
            if (std::optional<VideoPackets> packets = readVideoPackets(clock.videoPath, true))
                clock.packetTimesMs = std::move(packets->shownTimesMs);
        }
        const auto after =
            std::upper_bound(clock.packetTimesMs.begin(), clock.packetTimesMs.end(), clock.lastMs + TIE_TOLERANCE_MS);
        timeMs = after != clock.packetTimesMs.end() ? *after : clock.lastMs + clock.periodMs;
    }
    clock.lastIndex = index;
    clock.lastMs = timeMs;
    return timeMs;
}

std::optional<int> nearestFrame(const std::vector<double>& timesMs, double periodMs, double instantMs) {
    if (timesMs.empty()) return std::nullopt;
    std::size_t nearest = 0;
    for (std::size_t i = 1; i < timesMs.size(); ++i)
        if (std::fabs(timesMs[i] - instantMs) <= std::fabs(timesMs[nearest] - instantMs) + 2 * TIE_TOLERANCE_MS)
            nearest = i;
    // Only the last frame competes with the video's end: last at 80, period 40, instant 100 gives
    // nothing, 99 gives the last frame.
    if (nearest + 1 == timesMs.size() &&
        laterIsNearer(instantMs, timesMs.back(), endAfterLastFrame(timesMs.back(), periodMs)))
        return std::nullopt;
    return static_cast<int>(nearest);
}
