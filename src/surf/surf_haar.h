#pragma once
// Haar-wavelet responses on the integral image, shared by the orientation and
// the descriptor. Two forms give the same integers: the plain one sums four
// clipped boxes, the fast one reads nine table entries without bounds checks
// and may only be used where the whole wavelet lies inside the image.

#include <cmath>
#include <cstdint>

#include <opencv2/core.hpp>

#include "surf/surf_integral.h"

// Side in pixels of a square wavelet of nominal side size (rounded to an even
// number, at least 2).
inline int surfWaveletSide(float size) { return 2 * std::max(1, static_cast<int>(std::lround(size * 0.5f))); }

// Plain form: dx = right half minus left half, dy = lower half minus upper half
// of the side x side square whose top-left pixel is (x0, y0), parts outside the
// image counting 0.
inline void surfHaarPlain(const cv::Mat& integral, int x0, int y0, int side, int& dx, int& dy) {
    const int half = side / 2;
    dx = surfBoxSumClipped(integral, x0 + half, y0, x0 + side, y0 + side) -
         surfBoxSumClipped(integral, x0, y0, x0 + half, y0 + side);
    dy = surfBoxSumClipped(integral, x0, y0 + half, x0 + side, y0 + side) -
         surfBoxSumClipped(integral, x0, y0, x0 + side, y0 + half);
}

// Fast form of surfHaarPlain for a square wholly inside the image.
inline void surfHaarInside(const cv::Mat& integral, int x0, int y0, int side, int& dx, int& dy) {
    const int half = side / 2;
    const auto* top = integral.ptr<std::uint32_t>(y0) + x0;
    const auto* middle = integral.ptr<std::uint32_t>(y0 + half) + x0;
    const auto* bottom = integral.ptr<std::uint32_t>(y0 + side) + x0;
    // right - left = (B2 - T2 - B1 + T1) - (B1 - T1 - B0 + T0)
    dx = static_cast<int>((bottom[side] - top[side]) - 2u * (bottom[half] - top[half]) + (bottom[0] - top[0]));
    // lower - upper = (B2 - M2 - B0 + M0) - (M2 - T2 - M0 + T0)
    dy = static_cast<int>((bottom[side] - bottom[0]) - 2u * (middle[side] - middle[0]) + (top[side] - top[0]));
}

// Wavelet of side side (even) centred exactly on (x, y) (pixels, origin at the
// centre of the top-left pixel), for pictures taken as constant over each
// pixel: the bilinear interpolation of the four pixel-aligned wavelets around
// it. Centred on the point, so that a picture turned by 90 or 180 degrees
// gives the same responses turned. Inside selects surfHaarInside, which needs
// the four wavelets wholly inside the image; otherwise surfHaarPlain.
template <bool Inside>
inline void surfHaarAt(const cv::Mat& integral, float x, float y, int side, float& dx, float& dy) {
    // A wavelet starting at pixel x0 is centred at x0 + side / 2 - 0.5.
    const float startX = x - static_cast<float>(side / 2) + 0.5f;
    const float startY = y - static_cast<float>(side / 2) + 0.5f;
    const float floorX = std::floor(startX);
    const float floorY = std::floor(startY);
    const float fx = startX - floorX;
    const float fy = startY - floorY;
    const int x0 = static_cast<int>(floorX);
    const int y0 = static_cast<int>(floorY);
    int hx[4];
    int hy[4];
    for (int k = 0; k < 4; ++k) {
        if (Inside) {
            surfHaarInside(integral, x0 + (k & 1), y0 + (k >> 1), side, hx[k], hy[k]);
        } else {
            surfHaarPlain(integral, x0 + (k & 1), y0 + (k >> 1), side, hx[k], hy[k]);
        }
    }
    const float w[4] = {(1.0f - fx) * (1.0f - fy), fx * (1.0f - fy), (1.0f - fx) * fy, fx * fy};
    dx = w[0] * static_cast<float>(hx[0]) + w[1] * static_cast<float>(hx[1]) + w[2] * static_cast<float>(hx[2]) +
         w[3] * static_cast<float>(hx[3]);
    dy = w[0] * static_cast<float>(hy[0]) + w[1] * static_cast<float>(hy[1]) + w[2] * static_cast<float>(hy[2]) +
         w[3] * static_cast<float>(hy[3]);
}

// True when every wavelet of side side centred within radius pixels of p lies
// inside the image of the integral (surfHaarAt<true> may be used for them).
inline bool surfWaveletsInside(const cv::Mat& integral, cv::Point2f p, float radius, int side) {
    const float reach = radius + static_cast<float>(side) + 1.0f;
    return p.x - reach >= 0.0f && p.y - reach >= 0.0f && p.x + reach <= static_cast<float>(integral.cols - 1) &&
           p.y + reach <= static_cast<float>(integral.rows - 1);
}
