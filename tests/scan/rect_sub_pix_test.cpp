// The own patch against cv::getRectSubPix: random sources and patches, centres
// on whole, half and arbitrary fractions, one and three channels, pixels of 0
// and 255 only, views into larger images; and the border cases it leaves to
// the library.

#include "scan/rect_sub_pix.h"

#include <cmath>
#include <random>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "test_support.h"

using testing_support::differingBytes;

TEST(RectSubPix, GivesTheLibrarysPatchWhereverItLiesInside) {
    std::mt19937 random(4242);
    int inside = 0;
    for (int t = 0; t < 6000; ++t) {
        const int channels = t % 2 ? 3 : 1;
        const int width = 2 + static_cast<int>(random() % 160), height = 2 + static_cast<int>(random() % 90);
        cv::Mat source(height + 6, width + 9, CV_MAKETYPE(CV_8U, channels));
        cv::randu(source, 0, 256);
        if (t % 3 == 0) source = (source > 127) & 255;  // sums at their extremes
        if (t % 5 == 0)
            source = source(cv::Rect(4, 3, width, height));  // rows not contiguous
        else
            source = source(cv::Rect(0, 0, width, height)).clone();

        const cv::Size size(1 + static_cast<int>(random() % width), 1 + static_cast<int>(random() % height));
        std::uniform_real_distribution<float> x(-2.0f, width + 2.0f), y(-2.0f, height + 2.0f);
        cv::Point2f centre(x(random), y(random));
        if (t % 4 == 1) centre = cv::Point2f(std::round(centre.x), std::round(centre.y));
        if (t % 4 == 2) centre = cv::Point2f(std::round(centre.x * 2) / 2, std::round(centre.y * 2) / 2);

        cv::Mat expected, actual;
        cv::getRectSubPix(source, size, centre, expected);
        // The library's own test of a patch inside the source.
        const cv::Point2f corner(centre.x - (size.width - 1) * 0.5f, centre.y - (size.height - 1) * 0.5f);
        const int left = cvFloor(corner.x), top = cvFloor(corner.y);
        const bool within = left >= 0 && left < width - size.width && top >= 0 && top < height - size.height;
        inside += within;
        // Each form the processor allows (plain and vector rows), against the library.
        testing_support::forEachProcessorLevel([&] {
            actual.release();
            ASSERT_EQ(rectSubPixInside(source, size, centre, actual), within) << "case " << t;
            if (!within) {
                EXPECT_TRUE(actual.empty()) << "case " << t;
                return;
            }
            ASSERT_EQ(differingBytes(actual, expected), 0)
                << "case " << t << ": " << size << " at " << centre << " in " << source.size() << "x" << channels;
        });
        if (HasFatalFailure()) return;
    }
    EXPECT_GT(inside, 1000);  // the random cases reach the computed path often enough to mean something
}

TEST(RectSubPix, LeavesOtherDepthsToTheLibrary) {
    const cv::Mat source(20, 20, CV_32FC1, cv::Scalar(1.0f));
    cv::Mat patch;
    EXPECT_FALSE(rectSubPixInside(source, cv::Size(4, 4), cv::Point2f(10.5f, 10.5f), patch));
    EXPECT_TRUE(patch.empty());
}
