/*
 * Builds the summed-area table in one pass over the image, adding each row's running sum to the
 * entry directly above.
 */
#include "surf/surf_integral.h"

cv::Mat surfIntegral(const cv::Mat& grey) {
    CV_Assert(grey.type() == CV_8UC1);
    cv::Mat integral(grey.rows + 1, grey.cols + 1, CV_32S);
    auto* previous = integral.ptr<std::uint32_t>(0);
    // The new matrix is uninitialised, so the zero top border is written here and the zero left
    // one row by row.
    std::fill(previous, previous + integral.cols, 0u);
    for (int y = 0; y < grey.rows; ++y) {
        const std::uint8_t* pixels = grey.ptr<std::uint8_t>(y);
        auto* row = integral.ptr<std::uint32_t>(y + 1);
        std::uint32_t rowSum = 0;
        row[0] = 0;
        for (int x = 0; x < grey.cols; ++x) {
            rowSum += pixels[x];
            row[x + 1] = previous[x + 1] + rowSum;  // wraps modulo 2^32 by design
        }
        previous = row;
    }
    return integral;
}
