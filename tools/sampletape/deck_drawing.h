#pragma once
// The parts of the picture drawn once per scene: the deck plate, the head
// assembly, the textures of the tape and of the leader, and the printed cap of
// the pinch roller's spindle.

#include <opencv2/core.hpp>

#include "deck_layout.h"
#include "sample_tape_options.h"

namespace sampletape {

constexpr int TAPE_PERIOD = 1 << 15;  // columns of the repeating tape texture

cv::Scalar grey(double v);

// Brushed metal: a grey with horizontal streaks and a soft vignette.
cv::Mat makeDeck(const SampleTapeOptions& o, const Layout& l, cv::RNG& rng);

// Composites the head assembly, turned by angleDeg (clockwise on screen), onto deck.
void placeHead(cv::Mat& deck, const Layout& l, double angleDeg);

// The tape's own texture: a dark back coating with lengthwise streaks, a faint
// grain, slow changes of density and sparse specks, shaded darker at its
// edges. Lengths scale with s so that every frame size sees the same tape.
// rows x (TAPE_PERIOD + width + 4) BGR float, the last columns repeating the first.
cv::Mat makeTapeStrip(const SampleTapeOptions& o, double s, int rows, cv::Vec3f colour, double textureGain,
                      cv::RNG& rng);

// A size x size BGR picture on black (black is left out when it is pasted).
cv::Mat makeCapLabel(int size);

}  // namespace sampletape
