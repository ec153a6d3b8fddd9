#include "sample_tape_options.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "scene_maths.h"
#include "util/math_constants.h"

namespace sampletape {

const char* eventKindName(EventKind kind) {
    switch (kind) {
        case EventKind::splice: return "splice";
        case EventKind::leader: return "leader";
        case EventKind::brand: return "brand";
        case EventKind::tapeEnd: return "tapeEnd";
        case EventKind::darkSplice: return "darkSplice";
        case EventKind::lighterTape: return "lighterTape";
    }
    return "?";
}

std::vector<PlantedEvent> defaultEvents(double seconds, bool brands) {
    const int total = static_cast<int>(std::lround(seconds * 1000.0));
    std::vector<PlantedEvent> events;
    // A tape with brands: the frame differencing reports the first change over its
    // threshold that comes more than 5 s after the start, and on this tape every
    // frame changes that much, so the printed stretch passes the head across that
    // instant.
    if (brands) events.push_back({EventKind::brand, 4800, 2400});
    events.push_back({EventKind::splice, total * 15 / 100, 80});
    events.push_back({EventKind::leader, total * 27 / 100, 2400});
    events.push_back({EventKind::splice, total * 38 / 100, 120});
    // The tail arrives early in the last minute (after the middle frame, in
    // which the areas are searched).
    events.push_back({EventKind::tapeEnd, std::max(total / 2 + 2000, total - 54000), 0});
    return events;
}

double frameTimeMs(const SampleTapeOptions& o, int index) {
    if (o.vfrShare <= 0.0 || index == 0) return index * 1000.0 / o.fps;
    // A camera's clock that takes each frame a little early or late: the same
    // shift on every call, drawn from the seed and the frame.
    const double u = static_cast<double>(mixSeed(o.seed ^ 0x7646724A69747465ULL, index) >> 11) * 0x1.0p-53;
    return (index + o.vfrShare * (2 * u - 1)) * 1000.0 / o.fps;
}

double fieldTimeMs(const SampleTapeOptions& o, int index, int field) {
    return frameTimeMs(o, index) + (o.interlaced && field > 0 ? 500.0 / o.fps : 0.0);
}

int fieldsPerFrame(const SampleTapeOptions& o) { return o.interlaced ? 2 : 1; }

int frameCount(const SampleTapeOptions& options) {
    return static_cast<int>(std::lround(options.seconds * options.fps));
}

int frameMs(const SampleTapeOptions& options, int index) {
    return static_cast<int>(std::lround(frameTimeMs(options, index)));
}

std::string containerFourcc(const std::string& container) {
    if (container == "mp4" || container == "mov") return "avc1";
    if (container == "avi") return "MJPG";
    throw std::runtime_error("container must be mp4, mov or avi: " + container);
}

bool hasDisturbances(const SampleTapeOptions& o) {
    const SampleTapeOptions none;
    return o.exposureStep != 0.0 || o.exposureDrift != 0.0 || (o.mainsHz > 0.0 && o.mainsFlicker != 0.0) ||
           o.driftPx != 0.0 || o.breathing != 0.0 || o.glints > 0 || o.tapeColour != none.tapeColour ||
           o.bitrateKbps > 0 || o.rotateDeg != 0 || o.vfrShare > 0.0 || o.interlaced ||
           (o.shadowMs > 0.0 && o.shadowDepth != 0.0) || codedWidth(o) != o.width;
}

int codedWidth(const SampleTapeOptions& o) { return o.storedWidth > 0 ? o.storedWidth : o.width; }

double widthSqueeze(const SampleTapeOptions& o) { return static_cast<double>(codedWidth(o)) / o.width; }

double disturbanceGain(const SampleTapeOptions& o, int index) { return disturbanceGainAt(o, frameTimeMs(o, index)); }

double disturbanceGainAt(const SampleTapeOptions& o, double t) {
    double gain = 1.0;
    if (o.exposureStep != 0.0 && o.exposureStepMs > 0.0) {
        // The auto-exposure settles on a new level and stays there.
        static constexpr int LEVELS[] = {0, 1, 0, -1};
        const long step = static_cast<long>(std::floor(t / o.exposureStepMs));
        gain *= 1.0 + o.exposureStep * LEVELS[step % 4];
    }
    if (o.exposureDrift != 0.0) gain *= 1.0 + o.exposureDrift * t / std::max(1.0, o.seconds * 1000.0);
    if (o.mainsHz > 0.0 && o.mainsFlicker != 0.0) {
        // The phase keeps a rate that divides the light's frequency from seeing
        // no flicker at all, as a camera would not be locked to the mains.
        constexpr double PHASE = 0.7;
        gain *= 1.0 + o.mainsFlicker * std::sin(2 * PI * o.mainsHz * t / 1000.0 + PHASE);
    }
    return gain;
}

}  // namespace sampletape
