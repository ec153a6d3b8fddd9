// The fast forms of the SURF steps against their plain per-pixel forms: they
// must agree exactly, at the borders of the image too.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>

#include "surf/own_surf.h"
#include "surf/surf_descriptor.h"
#include "surf/surf_hessian.h"
#include "surf/surf_integral.h"
#include "surf/surf_orientation.h"
#include "surf_test_images.h"

namespace {

std::int64_t directSum(const cv::Mat& grey, int x0, int y0, int x1, int y1) {
    std::int64_t sum = 0;
    for (int y = std::max(y0, 0); y < std::min(y1, grey.rows); ++y) {
        for (int x = std::max(x0, 0); x < std::min(x1, grey.cols); ++x) {
            sum += grey.at<uchar>(y, x);
        }
    }
    return sum;
}

}  // namespace

TEST(SurfFastForms, BoxSumsAreExactEvenPastTheRangeOfTheTable) {
    // A white picture of 4200 x 4200 sums to 4.5e9, beyond 32 bits: boxes near
    // its far corner still come out exact.
    const cv::Mat white(4200, 4200, CV_8UC1, cv::Scalar(255));
    const cv::Mat whiteIntegral = surfIntegral(white);
    EXPECT_EQ(surfBoxSumClipped(whiteIntegral, 4100, 4150, 4200, 4200), 255 * 100 * 50);
    EXPECT_EQ(surfBoxSumClipped(whiteIntegral, 3000, 4000, 5000, 4400), 255 * 1200 * 200);

    // Random boxes, partly or wholly outside, on a texture.
    const cv::Mat grey = surfTexture(cv::Size(97, 61), 3);
    const cv::Mat integral = surfIntegral(grey);
    cv::RNG rng(1);
    for (int k = 0; k < 2000; ++k) {
        const int x0 = rng.uniform(-20, 110);
        const int y0 = rng.uniform(-20, 75);
        const int x1 = x0 + rng.uniform(-3, 60);
        const int y1 = y0 + rng.uniform(-3, 60);
        ASSERT_EQ(surfBoxSumClipped(integral, x0, y0, x1, y1), directSum(grey, x0, y0, x1, y1))
            << "box [" << x0 << ", " << x1 << ") x [" << y0 << ", " << y1 << ")";
    }
}

TEST(SurfFastForms, LayerMapsEqualThePlainDeterminant) {
    const cv::Mat grey = surfTexture(cv::Size(211, 157), 4);
    const cv::Mat integral = surfIntegral(grey);
    struct Case {
        int size;
        int step;
    };
    const Case cases[] = {{9, 1}, {15, 1}, {33, 1}, {27, 2}, {63, 2}, {51, 4}, {147, 8}, {243, 8}};
    for (const Case& c : cases) {
        const cv::Mat map = surfHessianLayer(integral, c.size, c.step);
        ASSERT_EQ(map.rows, (grey.rows - 1) / c.step + 1);
        ASSERT_EQ(map.cols, (grey.cols - 1) / c.step + 1);
        const int radius = (c.size - 1) / 2;
        int compared = 0;
        for (int r = 0; r < map.rows; ++r) {
            for (int col = 0; col < map.cols; ++col) {
                const int x = col * c.step;
                const int y = r * c.step;
                const bool fits = x >= radius && y >= radius && x + radius < grey.cols && y + radius < grey.rows;
                const float expected = fits ? surfHessianPlain(integral, x, y, c.size) : 0.0f;
                ASSERT_EQ(map.at<float>(r, col), expected)
                    << "side " << c.size << ", step " << c.step << ", pixel (" << x << ", " << y << ")";
                compared += fits ? 1 : 0;
            }
        }
        if (c.size < 157) {
            EXPECT_GT(compared, 0) << "side " << c.size;
        }
    }
}

TEST(SurfFastForms, OrientationAndDescriptorEqualThePlainForms) {
    // Key points all over a small picture, many of them near its borders where
    // the fast forms fall back to clipping.
    const cv::Mat grey = surfTexture(cv::Size(240, 180), 8);
    const cv::Mat integral = surfIntegral(grey);
    const std::vector<cv::KeyPoint> found = findSurfKeyPoints(integral, 20, 4, 3);
    ASSERT_GT(found.size(), 100u);
    std::vector<cv::KeyPoint> points = found;
    // Also sizes and places the detector would not give, up to the corners.
    cv::RNG rng(2);
    for (int k = 0; k < 200; ++k) {
        points.emplace_back(rng.uniform(0.0f, 239.0f), rng.uniform(0.0f, 179.0f), rng.uniform(9.0f, 120.0f));
    }
    int inside = 0;
    for (bool extended : {false, true}) {
        const int length = surfDescriptorLength(extended);
        std::vector<float> fast(static_cast<size_t>(length));
        std::vector<float> plain(static_cast<size_t>(length));
        for (size_t k = 0; k < points.size(); ++k) {
            cv::KeyPoint point = points[k];
            const float scale = 1.2f * point.size / 9.0f;
            const float angle = surfOrientation(integral, point.pt, scale);
            ASSERT_EQ(angle, surfOrientationPlain(integral, point.pt, scale)) << "key point " << k;
            point.angle = angle;
            surfDescriptor(integral, point, extended, fast.data());
            surfDescriptorPlain(integral, point, extended, plain.data());
            ASSERT_EQ(std::memcmp(fast.data(), plain.data(), fast.size() * sizeof(float)), 0)
                << "descriptor of key point " << k << (extended ? " (extended)" : "");
            // Within 45 pixels reach all the descriptor's wavelets of a key point
            // smaller than 20: these take the fast form.
            inside += point.pt.x > 60 && point.pt.x < 180 && point.pt.y > 60 && point.pt.y < 120 && point.size < 20;
        }
    }
    EXPECT_GT(inside, 0) << "no key point away from the borders, so the fast path was not compared";
}

TEST(SurfFastForms, WholeDetectionEqualsThePlainFormsAtEveryThreadCount) {
    // What VISTREL_PLAIN=1 selects: every step in its plain form. A picture of
    // odd size, with key points up to its borders.
    const cv::Mat grey = surfTexture(cv::Size(333, 251), 9);
    const int threadsBefore = cv::getNumThreads();
    for (const bool extended : {false, true}) {
        cv::setNumThreads(1);
        std::vector<cv::KeyPoint> plainPoints;
        cv::Mat plainDescriptors;
        detectAndComputeOwnSurf(grey, plainPoints, plainDescriptors, 50, 4, 3, extended, false, true);
        ASSERT_GT(plainPoints.size(), 100u);
        for (const int threads : {1, 2, 5, cv::getNumberOfCPUs()}) {
            SCOPED_TRACE(std::to_string(threads) + " threads" + (extended ? ", extended" : ""));
            cv::setNumThreads(threads);
            std::vector<cv::KeyPoint> points;
            cv::Mat descriptors;
            detectAndComputeOwnSurf(grey, points, descriptors, 50, 4, 3, extended, false, false);
            ASSERT_EQ(points.size(), plainPoints.size());
            for (size_t k = 0; k < points.size(); ++k) {
                const cv::KeyPoint& a = points[k];
                const cv::KeyPoint& b = plainPoints[k];
                ASSERT_TRUE(a.pt == b.pt && a.size == b.size && a.angle == b.angle && a.response == b.response &&
                            a.octave == b.octave && a.class_id == b.class_id)
                    << "key point " << k;
            }
            ASSERT_EQ(descriptors.size(), plainDescriptors.size());
            EXPECT_EQ(std::memcmp(descriptors.data, plainDescriptors.data, descriptors.total() * sizeof(float)), 0);
        }
    }
    cv::setNumThreads(threadsBefore);
}
