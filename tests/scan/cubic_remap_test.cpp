// The own bicubic remap against cv::remap: every fraction, source positions in,
// at the edge of and outside the frame, pixels that drive the sums below 0 and
// above 255, and frames that are views into larger images.

#include "scan/cubic_remap.h"

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "test_support.h"

using testing_support::differingBytes;

namespace {

enum class Pixels { Random, BlackAndWhite };

cv::Mat randomFrame(cv::Size size, Pixels kind, std::mt19937& random) {
    cv::Mat frame(size, CV_8UC3);
    for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < 3 * size.width; ++x) {
            const unsigned value = random();
            frame.ptr<uchar>(y)[x] = kind == Pixels::Random ? value & 255 : (value & 1 ? 255 : 0);
        }
    return frame;
}

// Maps of rows x 1024 pixels: each row holds every fraction once, in a random
// order, at source pixels drawn from [-margin, size + margin).
void randomMaps(cv::Size frameSize, int rows, int margin, std::mt19937& random, cv::Mat& map1, cv::Mat& map2) {
    map1.create(rows, 1024, CV_16SC2);
    map2.create(rows, 1024, CV_16UC1);
    std::uniform_int_distribution<int> x(-margin, frameSize.width + margin - 1);
    std::uniform_int_distribution<int> y(-margin, frameSize.height + margin - 1);
    for (int row = 0; row < rows; ++row) {
        std::vector<ushort> fractions(1024);
        for (int f = 0; f < 1024; ++f) fractions[f] = static_cast<ushort>(f);
        std::shuffle(fractions.begin(), fractions.end(), random);
        for (int column = 0; column < 1024; ++column) {
            map1.at<cv::Vec2s>(row, column) = cv::Vec2s(static_cast<short>(x(random)), static_cast<short>(y(random)));
            map2.at<ushort>(row, column) = fractions[column];
        }
    }
}

}  // namespace

TEST(CubicRemap, GivesTheBytesOfTheLibrarysRemap) {
    struct Case {
        cv::Size frameSize;
        Pixels pixels;
        int margin;  // how far outside the frame source positions may lie
        bool view;   // the frame is a view into a larger image (rows not contiguous)
    };
    const Case cases[] = {
        {{1920, 1080}, Pixels::Random, 0, false},       // mostly inside, every fraction
        {{333, 101}, Pixels::Random, 6, false},         // odd size, edges and outside
        {{333, 101}, Pixels::BlackAndWhite, 6, false},  // sums below 0 and above 255
        {{7, 5}, Pixels::Random, 5, false},             // smaller than the kernel's reach
        {{1, 1}, Pixels::BlackAndWhite, 4, false},
        {{150, 40}, Pixels::Random, 3, true},
        {{150, 40}, Pixels::BlackAndWhite, 3, true},
    };
    std::mt19937 random(20261221);
    for (const Case& c : cases) {
        const std::string what = std::to_string(c.frameSize.width) + "x" + std::to_string(c.frameSize.height) +
                                 (c.pixels == Pixels::Random ? " random" : " black and white") +
                                 (c.view ? " view" : "");
        cv::Mat frame;
        if (c.view) {
            const cv::Mat larger = randomFrame(c.frameSize + cv::Size(37, 9), c.pixels, random);
            frame = larger(cv::Rect(cv::Point(11, 4), c.frameSize));
            ASSERT_FALSE(frame.isContinuous());
        } else {
            frame = randomFrame(c.frameSize, c.pixels, random);
        }
        cv::Mat map1, map2;
        randomMaps(c.frameSize, 24, c.margin, random, map1, map2);
        cv::Mat expected, actual;
        cv::remap(frame, expected, map1, map2, cv::INTER_CUBIC, cv::BORDER_CONSTANT, cv::Scalar::all(0));
        // Each form the processor allows (plain and AVX2 kernel), against the library.
        testing_support::forEachProcessorLevel([&] {
            actual.release();
            remapCubic(frame, map1, map2, actual);
            EXPECT_EQ(differingBytes(actual, expected), 0) << what;
        });
    }
}

// The output buffer is reused when it fits and replaced when it does not.
TEST(CubicRemap, ReusesAFittingOutput) {
    std::mt19937 random(7);
    const cv::Mat frame = randomFrame({64, 48}, Pixels::Random, random);
    cv::Mat map1, map2;
    randomMaps(frame.size(), 2, 2, random, map1, map2);
    cv::Mat out(map1.size(), CV_8UC3);
    const uchar* buffer = out.data;
    remapCubic(frame, map1, map2, out);
    EXPECT_EQ(out.data, buffer);
    cv::Mat wrong(3, 3, CV_8UC1), expected;
    remapCubic(frame, map1, map2, wrong);
    cv::remap(frame, expected, map1, map2, cv::INTER_CUBIC, cv::BORDER_CONSTANT, cv::Scalar::all(0));
    EXPECT_EQ(differingBytes(wrong, expected), 0);
}
