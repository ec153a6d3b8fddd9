#pragma once
// How the tape, its tail and the pinch roller move: positions as functions of
// the time in milliseconds.

#include "sample_scene.h"
#include "sample_tape_options.h"

namespace sampletape {

// The recorder starts a moment after the camera: the tape stands still in the
// first two frames (so the first comparison of a video sees no change in the
// tape area), then takes RAMP_MS to reach its speed.
constexpr double RAMP_MS = 200.0;
double startMs(const Scene& sc);

// Pixels of tape that have passed a fixed point by time t.
double travel(const Scene& sc, double t);

// The instant at which travel reaches its value at fromMs plus px.
double whenTravelled(const Scene& sc, double fromMs, double px);

// Column of the tail (first tape column) at time t; -inf before the tape end.
double tailX(const Scene& sc, double t);

// When the tail has passed the nip the pinch roller is released (a solenoid:
// within RELEASE_MS) and the capstan stops STOP_MS later.
constexpr double RELEASE_MS = 60.0;
constexpr double STOP_MS = 200.0;

// When the tail passes the nip of the pinch roller (a scene with a tape end only).
double nipMs(const Scene& sc);

// How far the pinch roller has let go (0 .. retract) at time t.
double rollerOffset(const Scene& sc, double t);

// Tape speed on screen in pixels per frame (the tape runs left to right).
double tapePixelsPerFrame(const SampleTapeOptions& options);

}  // namespace sampletape
