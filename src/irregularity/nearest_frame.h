#pragma once
// The frame shown at an instant: among the frames of a video read in turn,
// the one whose presentation time is nearest to it.
//
// Times are in milliseconds from the video stream's start, as the capture's
// CAP_PROP_POS_MSEC gives them, and increase from frame to frame. An instant
// halfway between two frames (to within TIE_TOLERANCE_MS, which absorbs the
// rounding of time stamps turned into milliseconds) goes to the later frame.
// The video ends one frame period (at the rate the capture reports) after its
// last frame: an instant nearer to that end than to the last frame, or
// halfway, lies past the last frame and has no frame. At a whole number of
// frames per second, with frame i at i / rate, this is frame
// round(ms * rate / 1000), halves up, and no frame from the frame count on.

#include <optional>
#include <string>
#include <vector>

inline constexpr double TIE_TOLERANCE_MS = 1e-6;

// True when instantMs is nearer to laterMs than to earlierMs, or halfway.
bool laterIsNearer(double instantMs, double earlierMs, double laterMs);

// Where the video ends after its last frame at lastMs: one frame period
// later; never, when the period is unknown (0).
double endAfterLastFrame(double lastMs, double periodMs);

// One frame period at a reported rate, 0 when the rate is unusable.
double framePeriodMs(double fps);

// The presentation times of a video's frames as they are read in turn; one
// per reading from the start.
struct FrameClock {
    std::string videoPath;  // whose packets give the times the capture leaves out
    double periodMs = 0;    // framePeriodMs of the capture's rate
    int lastIndex = -1;     // of the last frame timed
    double lastMs = 0;      // its time
    bool packetsRead = false;
    std::vector<double> packetTimesMs;  // VideoPackets::shownTimesMs, once read
};

FrameClock startFrameClock(const std::string& videoPath, double fps);

// The time of frame index (the frame after the last one timed) whose
// CAP_PROP_POS_MSEC was reportedPositionMs. A frame after the first reported
// at 0 came from the decoder without a time stamp (its last frames of an mp4
// or mov, one per decoding thread): it takes the first presentation time the
// demuxer finds among the video's packets after the previous frame's (the
// packets are read once, when first needed), or one period after the previous
// frame when there is none.
double frameTimeMs(FrameClock& clock, int index, double reportedPositionMs);

// The plain form: the index of the frame of timesMs (increasing) nearest to
// instantMs, each frame against every other; nothing when the instant lies
// past the last frame (or there is no frame).
std::optional<int> nearestFrame(const std::vector<double>& timesMs, double periodMs, double instantMs);
