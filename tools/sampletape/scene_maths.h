#pragma once
// Small numbers of the scene: clamping, a smooth ramp and seed mixing.

#include <cstdint>

namespace sampletape {

double clamp01(double v);
double smoothstep(double v);  // 0 below 0, 1 above 1, a cubic ease between

// A seed for frame i that does not repeat between seeds and neighbouring frames.
std::uint64_t mixSeed(std::uint64_t a, std::uint64_t b);

}  // namespace sampletape
