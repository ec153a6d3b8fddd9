#pragma once
// Integral image and box sums for the SURF box filters.
//
// The integral holds running sums modulo 2^32 (CV_32S storage read as unsigned):
// the difference of four entries is then the exact sum of any box whose true sum
// fits in 32 bits (any box of fewer than 16.8 million pixels), whatever the size
// of the image, without a 64-bit table.

#include <cstdint>

#include <opencv2/core.hpp>

// (rows + 1) x (cols + 1) CV_32S matrix: entry (y, x) is the sum of the grey
// pixels in rows [0, y) and columns [0, x), modulo 2^32. grey is CV_8UC1, any step.
cv::Mat surfIntegral(const cv::Mat& grey);

// Sum of the pixels in columns [x0, x1) and rows [y0, y1) of the image whose
// integral is given; the box is clipped to the image first (an empty or wholly
// outside box sums to 0). Coordinates in image pixels.
inline int surfBoxSumClipped(const cv::Mat& integral, int x0, int y0, int x1, int y1) {
    const int maxX = integral.cols - 1;
    const int maxY = integral.rows - 1;
    x0 = std::min(std::max(x0, 0), maxX);
    x1 = std::min(std::max(x1, 0), maxX);
    y0 = std::min(std::max(y0, 0), maxY);
    y1 = std::min(std::max(y1, 0), maxY);
    if (x1 <= x0 || y1 <= y0) {
        return 0;
    }
    const auto* top = integral.ptr<std::uint32_t>(y0);
    const auto* bottom = integral.ptr<std::uint32_t>(y1);
    return static_cast<int>(bottom[x1] - bottom[x0] - top[x1] + top[x0]);
}
