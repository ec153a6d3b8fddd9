#include "irregularity/frame_landing.h"

#include <cmath>

namespace {

// The seek's number of a frame at positionMs from the stream start.
long long timeStampNumber(double fps, double positionMs) {
    return static_cast<long long>(fps * (positionMs / 1000.0) + 0.5);
}

}  // namespace

FrameLanding startFrameLanding(double fps, int frameCount) {
    FrameLanding landing;
    landing.fps = fps;
    landing.frameCount = frameCount;
    // Without a rate or with a single frame the seek does not count by time stamps.
    landing.broken = !(fps > 0) || !std::isfinite(fps) || frameCount <= 1;
    return landing;
}

void noteFrameRead(FrameLanding& landing, int index, double positionMs) {
    if (landing.broken) return;
    if (index != landing.landingUpTo + 1 || !std::isfinite(positionMs)) {
        landing.broken = true;
        return;
    }
    if (index == 0) {
        landing.firstNumber = timeStampNumber(landing.fps, positionMs);
    } else if (positionMs != 0 &&
               timeStampNumber(landing.fps, positionMs) - landing.firstNumber != static_cast<long long>(index)) {
        landing.broken = true;
        return;
    }
    landing.landingUpTo = index;
}

bool seekLandsOnFrameRead(const FrameLanding& landing, int index) {
    return index >= 0 && index < landing.frameCount && index <= landing.landingUpTo;
}
