/*
 * Turns a time into positions of the tape, its tail and the roller, derived from one distance
 * curve: rest, constant acceleration, then constant speed. whenTravelled inverts that curve, nipMs
 * uses the inverse to time the tail, and rollerOffset starts from that instant. Nothing is stored,
 * so times may be asked for in any order.
 */
#include "tape_motion.h"

#include <algorithm>
#include <cmath>

#include "deck_layout.h"
#include "scene_maths.h"

namespace sampletape {

double startMs(const Scene& sc) { return 1500.0 / sc.options.fps; }

double travel(const Scene& sc, double t) {
    const double v = sc.pixelsPerMs, t0 = startMs(sc);
    if (t <= t0) return 0.0;
    if (t <= t0 + RAMP_MS) return v * (t - t0) * (t - t0) / (2 * RAMP_MS);
    // The ramp covers half the distance of full speed; at its end both branches give v * 100.
    return v * (t - t0 - RAMP_MS / 2);
}

double whenTravelled(const Scene& sc, double fromMs, double px) {
    const double v = sc.pixelsPerMs, t0 = startMs(sc);
    const double p = travel(sc, fromMs) + px;
    // Distance 0 holds throughout the rest, so an earlier fromMs is returned as it is.
    if (p <= 0.0) return std::min(fromMs, t0);
    if (p <= v * RAMP_MS / 2) return t0 + std::sqrt(2 * RAMP_MS * p / v);
    return p / v + t0 + RAMP_MS / 2;
}

double tailX(const Scene& sc, double t) {
    if (sc.tapeEndIndex < 0) return -1e18;
    const auto& e = sc.options.events[sc.tapeEndIndex];
    return sc.layout.headCentre.x + travel(sc, t) - travel(sc, e.startMs);
}

double nipMs(const Scene& sc) {
    const auto& e = sc.options.events[sc.tapeEndIndex];
    return whenTravelled(sc, e.startMs, sc.layout.rollX0 - sc.layout.headCentre.x);
}

double rollerOffset(const Scene& sc, double t) {
    if (sc.tapeEndIndex < 0) return 0.0;
    const double nip = nipMs(sc);
    return sc.layout.retract * smoothstep((t - nip) / RELEASE_MS);
}

double tapePixelsPerFrame(const SampleTapeOptions& options) {
    return options.tapeSpeedIps * 25.4 * PIXELS_PER_MM * (options.height / REFERENCE_ROWS) / options.fps;
}

}  // namespace sampletape
