/*
 * Draws grey 8-bit test pictures from formulas and a seeded generator, so no image files are
 * needed. One function layers smooth random shading, filled ellipses and a blur; the other
 * evaluates a single Gaussian bump pixel by pixel.
 */
#include "surf_test_images.h"

#include <cmath>

#include <opencv2/imgproc.hpp>

cv::Mat surfTexture(cv::Size size, int seed) {
    cv::RNG rng(static_cast<uint64_t>(seed));
    cv::Mat shading(size, CV_32F, cv::Scalar(128));
    for (int scale = 4; scale <= 64; scale *= 2) {
        // The enlarged grid is three cells wider and higher than the picture, and the crop starts
        // one cell in, which keeps the resize borders out: width 100 at scale 4 gives 28 cells,
        // 112 pixels, cropped from 4 to 104.
        cv::Mat coarse(size.height / scale + 3, size.width / scale + 3, CV_32F);
        rng.fill(coarse, cv::RNG::UNIFORM, -45.0, 45.0);
        cv::Mat fine;
        cv::resize(coarse, fine, cv::Size(size.width + 3 * scale, size.height + 3 * scale), 0, 0, cv::INTER_CUBIC);
        shading += fine(cv::Rect(cv::Point(scale, scale), size));
    }
    cv::Mat grey;
    shading.convertTo(grey, CV_8U);
    for (int k = 0; k < size.area() / 500; ++k) {
        const cv::Point centre(rng.uniform(0, size.width), rng.uniform(0, size.height));
        // Drawing the logarithm uniformly favours small ellipses: radii from 2 to 5 come up as
        // often as those from 5 to 12.5.
        const int radius = static_cast<int>(std::exp(rng.uniform(std::log(2.0), std::log(25.0))));
        cv::ellipse(grey, centre, cv::Size(radius, radius * 2 / 3 + 1), rng.uniform(0.0, 180.0), 0, 360,
                    cv::Scalar(rng.uniform(0, 256)), -1, cv::LINE_AA);
    }
    cv::GaussianBlur(grey, grey, cv::Size(0, 0), 0.8);  // the camera's optics
    return grey;
}

cv::Mat gaussianBlob(cv::Size size, cv::Point2f centre, double sigma, bool bright) {
    cv::Mat grey(size, CV_8UC1);
    for (int y = 0; y < size.height; ++y) {
        for (int x = 0; x < size.width; ++x) {
            const double dx = x - centre.x;
            const double dy = y - centre.y;
            const double bump = 100.0 * std::exp(-(dx * dx + dy * dy) / (2.0 * sigma * sigma));
            // The bump peaks at 100, so values stay between 28 and 228 and the blob never clips.
            grey.at<uchar>(y, x) = cv::saturate_cast<uchar>(128.0 + (bright ? bump : -bump));
        }
    }
    return grey;
}
