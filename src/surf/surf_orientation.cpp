#include "surf/surf_orientation.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "surf/surf_haar.h"

namespace {

constexpr int kRadius = 6;  // in units of the scale
constexpr double kPi = 3.14159265358979323846;
constexpr double kWindow = kPi / 3.0;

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
        for (int j = -kRadius; j <= kRadius; ++j) {
            for (int i = -kRadius; i <= kRadius; ++i) {
                if (i * i + j * j <= kRadius * kRadius) {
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
constexpr int kBins = 72;
constexpr int kWindowBins = 12;
static_assert(kWindowBins * 6 == kBins, "the window spans pi / 3");

// Direction of (x, y) in [0, 2 pi), to within 1e-5 radians: a polynomial for
// the arc tangent on [0, 1] and the octant folded around it. Plain arithmetic,
// so the same on every machine and thread.
inline float direction(float x, float y) {
    const float ax = std::abs(x);
    const float ay = std::abs(y);
    const float big = std::max(ax, ay);
    if (big == 0.0f) {
        return 0.0f;
    }
    const float z = std::min(ax, ay) / big;
    const float z2 = z * z;
    float a = z * (0.99997726f +
                   z2 * (-0.33262347f + z2 * (0.19354346f + z2 * (-0.11643287f + z2 * (0.05265332f + z2 * -0.01172120f)))));
    constexpr auto pi = static_cast<float>(kPi);
    if (ay > ax) {
        a = pi * 0.5f - a;
    }
    if (x < 0.0f) {
        a = pi - a;
    }
    if (y < 0.0f) {
        a = 2.0f * pi - a;
    }
    return a;
}

template <bool Inside>
float orientation(const cv::Mat& integral, cv::Point2f pt, float scale) {
    const std::vector<GridPoint>& grid = orientationGrid();
    const int side = surfWaveletSide(4.0f * scale);
    std::array<float, kBins> binX{};
    std::array<float, kBins> binY{};
    constexpr float binsPerRadian = static_cast<float>(kBins / (2.0 * kPi));
    for (const GridPoint& g : grid) {
        const int x0 = surfWaveletStart(pt.x + static_cast<float>(g.i) * scale, side);
        const int y0 = surfWaveletStart(pt.y + static_cast<float>(g.j) * scale, side);
        int dx = 0;
        int dy = 0;
        if (Inside) {
            surfHaarInside(integral, x0, y0, side, dx, dy);
        } else {
            surfHaarPlain(integral, x0, y0, side, dx, dy);
        }
        const float wx = g.weight * static_cast<float>(dx);
        const float wy = g.weight * static_cast<float>(dy);
        const int bin = std::min(kBins - 1, static_cast<int>(direction(wx, wy) * binsPerRadian));
        binX[static_cast<size_t>(bin)] += wx;
        binY[static_cast<size_t>(bin)] += wy;
    }
    double bestLength = 0.0;
    double bestX = 0.0;
    double bestY = 0.0;
    for (int start = 0; start < kBins; ++start) {
        double x = 0.0;
        double y = 0.0;
        for (int k = 0; k < kWindowBins; ++k) {
            x += binX[static_cast<size_t>((start + k) % kBins)];
            y += binY[static_cast<size_t>((start + k) % kBins)];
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
    double degrees = std::atan2(bestY, bestX) * 180.0 / kPi;
    if (degrees < 0.0) {
        degrees += 360.0;
    }
    const auto result = static_cast<float>(degrees);
    return result >= 360.0f ? 0.0f : result;
}

}  // namespace

float surfOrientation(const cv::Mat& integral, cv::Point2f pt, float scale) {
    const int side = surfWaveletSide(4.0f * scale);
    if (surfWaveletsInside(integral, pt, static_cast<float>(kRadius) * scale, side)) {
        return orientation<true>(integral, pt, scale);
    }
    return orientation<false>(integral, pt, scale);
}

float surfOrientationPlain(const cv::Mat& integral, cv::Point2f pt, float scale) {
    return orientation<false>(integral, pt, scale);
}
