#include "surf/surf_orientation.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "surf/surf_haar.h"
#include "util/math_constants.h"

namespace {

constexpr int RADIUS = 6;  // in units of the scale
constexpr double WINDOW = PI / 3.0;

struct GridPoint {
    int i;
    int j;
    float weight;
};

// Grid offsets (in units of the scale) within the circle, with their Gaussian
// weight (sigma 2 in the same units).
const std::vector<GridPoint>& orientationGrid() {
    static const std::vector<GridPoint> grid = [] {
        std::vector<GridPoint> points;
        for (int j = -RADIUS; j <= RADIUS; ++j) {
            for (int i = -RADIUS; i <= RADIUS; ++i) {
                if (i * i + j * j <= RADIUS * RADIUS) {
                    points.push_back({i, j, static_cast<float>(std::exp(-(i * i + j * j) / (2.0 * 2.0 * 2.0)))});
                }
            }
        }
        return points;
    }();
    return grid;
}

// The window slides in steps of 5 degrees: responses are summed into 72 bins
// of direction, and each window is 12 neighbouring bins.
constexpr int BINS = 72;
constexpr int WINDOW_BINS = 12;
static_assert(WINDOW_BINS * 6 == BINS, "the window spans pi / 3");

constexpr int BINS_PER_QUADRANT = BINS / 4;

// Bin of the direction of (x, y), not both 0. The quadrant comes from the
// signs, the angle within it from a polynomial for the arc tangent (to within
// 1e-5 radians) of the same two magnitudes in every quadrant: a vector turned
// by a multiple of 90 degrees lands, exactly, in the bin turned by as many
// quadrants, so that a picture turned so keeps its orientations. Plain
// arithmetic, so the same on every machine and thread.
inline int directionBin(float x, float y) {
    int quadrant = 0;
    float along = 0.0f;   // > 0
    float across = 0.0f;  // >= 0
    if (x > 0.0f && y >= 0.0f) {
        along = x;
        across = y;
    } else if (x <= 0.0f && y > 0.0f) {
        quadrant = 1;
        along = y;
        across = -x;
    } else if (x < 0.0f && y <= 0.0f) {
        quadrant = 2;
        along = -x;
        across = -y;
    } else {
        quadrant = 3;
        along = -y;
        across = x;
    }
    const bool steep = across > along;
    const float z = steep ? along / across : across / along;
    const float z2 = z * z;
    float a =
        z * (0.99997726f +
             z2 * (-0.33262347f + z2 * (0.19354346f + z2 * (-0.11643287f + z2 * (0.05265332f + z2 * -0.01172120f)))));
    if (steep) {
        a = static_cast<float>(PI) * 0.5f - a;
    }
    constexpr float binsPerRadian = static_cast<float>(BINS / (2.0 * PI));
    return quadrant * BINS_PER_QUADRANT + std::min(BINS_PER_QUADRANT - 1, static_cast<int>(a * binsPerRadian));
}

template <bool Inside>
float orientation(const cv::Mat& integral, cv::Point2f pt, float scale) {
    const std::vector<GridPoint>& grid = orientationGrid();
    const int side = surfWaveletSide(4.0f * scale);
    std::array<float, BINS> binX{};
    std::array<float, BINS> binY{};
    for (const GridPoint& g : grid) {
        float dx = 0.0f;
        float dy = 0.0f;
        surfHaarAt<Inside>(integral, pt.x + static_cast<float>(g.i) * scale, pt.y + static_cast<float>(g.j) * scale,
                           side, dx, dy);
        const float wx = g.weight * dx;
        const float wy = g.weight * dy;
        if (wx == 0.0f && wy == 0.0f) {
            continue;  // no direction, adds nothing
        }
        const int bin = directionBin(wx, wy);
        binX[static_cast<size_t>(bin)] += wx;
        binY[static_cast<size_t>(bin)] += wy;
    }
    double bestLength = 0.0;
    double bestX = 0.0;
    double bestY = 0.0;
    for (int start = 0; start < BINS; ++start) {
        double x = 0.0;
        double y = 0.0;
        for (int k = 0; k < WINDOW_BINS; ++k) {
            x += binX[static_cast<size_t>((start + k) % BINS)];
            y += binY[static_cast<size_t>((start + k) % BINS)];
        }
        const double length = x * x + y * y;
        if (length > bestLength) {
            bestLength = length;
            bestX = x;
            bestY = y;
        }
    }
    if (bestLength == 0.0) {
        return 0.0f;  // a flat neighbourhood has no direction
    }
    double degrees = std::atan2(bestY, bestX) * 180.0 / PI;
    if (degrees < 0.0) {
        degrees += 360.0;
    }
    const auto result = static_cast<float>(degrees);
    return result >= 360.0f ? 0.0f : result;
}

}  // namespace

float surfOrientation(const cv::Mat& integral, cv::Point2f pt, float scale) {
    const int side = surfWaveletSide(4.0f * scale);
    if (surfWaveletsInside(integral, pt, static_cast<float>(RADIUS) * scale, side)) {
        return orientation<true>(integral, pt, scale);
    }
    return orientation<false>(integral, pt, scale);
}

float surfOrientationPlain(const cv::Mat& integral, cv::Point2f pt, float scale) {
    return orientation<false>(integral, pt, scale);
}
