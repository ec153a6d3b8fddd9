/*
 * Pure arithmetic helpers that hold no state, so call order never matters.
 */
#include "scene_maths.h"

#include <algorithm>

namespace sampletape {

double clamp01(double v) { return std::min(1.0, std::max(0.0, v)); }
double smoothstep(double v) {
    v = clamp01(v);
    return v * v * (3.0 - 2.0 * v);
}

std::uint64_t mixSeed(std::uint64_t a, std::uint64_t b) {
    // Unsigned overflow wraps by definition, and the added constant keeps inputs 0, 0 from
    // yielding 0.
    std::uint64_t z = a * 0x9E3779B97F4A7C15ULL + b + 0x632BE59BD9B4E019ULL;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

}  // namespace sampletape
