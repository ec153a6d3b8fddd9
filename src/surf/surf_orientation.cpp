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

struct Response {
    float angle;  // radians in (-pi, pi]
    float dx;
    float dy;
};

template <bool Inside>
float orientation(const cv::Mat& integral, cv::Point2f pt, float scale) {
    const std::vector<GridPoint>& grid = orientationGrid();
    const int side = surfWaveletSide(4.0f * scale);
    std::vector<Response> responses;
    responses.reserve(grid.size());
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
        if (dx == 0 && dy == 0) {
            continue;  // no direction to vote for
        }
        const float wx = g.weight * static_cast<float>(dx);
        const float wy = g.weight * static_cast<float>(dy);
        responses.push_back({std::atan2(wy, wx), wx, wy});
    }
    if (responses.empty()) {
        return 0.0f;
    }
    // Sort by angle (ties by grid order, kept by the stable sort), then try the
    // window starting at every response; prefix sums over the circle walked
    // twice give each window's vector.
    std::stable_sort(responses.begin(), responses.end(),
                     [](const Response& a, const Response& b) { return a.angle < b.angle; });
    const size_t n = responses.size();
    std::vector<double> sumX(2 * n + 1, 0.0);
    std::vector<double> sumY(2 * n + 1, 0.0);
    for (size_t k = 0; k < 2 * n; ++k) {
        sumX[k + 1] = sumX[k] + responses[k % n].dx;
        sumY[k + 1] = sumY[k] + responses[k % n].dy;
    }
    auto unwrapped = [&](size_t k) { return responses[k % n].angle + (k >= n ? 2.0 * kPi : 0.0); };
    double bestLength = -1.0;
    double bestX = 0.0;
    double bestY = 0.0;
    size_t end = 0;
    for (size_t start = 0; start < n; ++start) {
        end = std::max(end, start);
        while (end < start + n && unwrapped(end) < unwrapped(start) + kWindow) {
            ++end;
        }
        const double x = sumX[end] - sumX[start];
        const double y = sumY[end] - sumY[start];
        const double length = x * x + y * y;
        if (length > bestLength) {
            bestLength = length;
            bestX = x;
            bestY = y;
        }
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
