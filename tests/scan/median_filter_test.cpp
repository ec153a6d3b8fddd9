// The median filter against cv::medianBlur, byte for byte, at every processor
// level: 3 x 3 and 5 x 5, one to four channels, the tape statistics' sizes and
// small ones, the middle rows of a larger picture (as the tape's statistics take
// them), contents with many equal values; and the cases it leaves to the library.

#include "scan/median_filter.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "test_support.h"

namespace {

cv::Mat randomPicture(cv::Size size, int type, unsigned seed, int levels) {
    cv::Mat picture(size, type);
    cv::RNG(seed).fill(picture, cv::RNG::UNIFORM, 0, levels);
    if (levels < 256) picture *= 255 / (levels - 1);
    return picture;
}

TEST(MedianFilter, GivesTheLibrarysBytes) {
    // The tape area's middle rows at 1080p (107 x 19 at 360 rows), other sizes,
    // the smallest covered.
    const std::vector<cv::Size> sizes = {{107, 19}, {33, 17}, {64, 48}, {5, 5}, {3, 3}, {6, 40}, {40, 6}};
    testing_support::forEachProcessorLevel([&] {
        for (const cv::Size size : sizes)
            for (const int side : {3, 5}) {
                if (size.width < side || size.height < side) continue;
                for (const int channels : {1, 2, 3, 4})
                    for (const int levels : {256, 4, 2}) {
                        const int type = CV_8UC(channels);
                        const std::string trace = std::to_string(size.width) + "x" + std::to_string(size.height) +
                                                  ", side " + std::to_string(side) + ", channels " +
                                                  std::to_string(channels) + ", levels " + std::to_string(levels);
                        const cv::Mat picture = randomPicture(size, type, 3, levels);
                        // The same picture as the middle rows and columns of a larger one
                        // whose other pixels differ: only its own pixels count.
                        cv::Mat larger = randomPicture(size + cv::Size(10, 8), type, 5, 256);
                        picture.copyTo(larger(cv::Rect(cv::Point(5, 4), size)));
                        for (const cv::Mat& source : {picture, larger(cv::Rect(cv::Point(5, 4), size))}) {
                            cv::Mat expected, fast;
                            cv::medianBlur(source, expected, side);
                            ASSERT_TRUE(medianFilterFast(source, side, fast)) << trace;
                            EXPECT_EQ(testing_support::differingBytes(fast, expected), 0) << trace;
                            EXPECT_EQ(testing_support::differingBytes(medianFiltered(source, side), expected), 0)
                                << trace;
                        }
                    }
            }
    });
}

TEST(MedianFilter, LeavesOtherCasesToTheLibrary) {
    const cv::Mat picture = randomPicture({20, 10}, CV_8UC3, 9, 256);
    cv::Mat wide;
    picture.convertTo(wide, CV_16UC3);
    struct Left {
        cv::Mat source;
        int side;
        const char* what;
    };
    for (const Left& c : std::vector<Left>{{picture, 7, "side 7"},
                                           {picture(cv::Rect(0, 0, 20, 4)), 5, "fewer rows than the side"},
                                           {picture(cv::Rect(0, 0, 2, 10)), 3, "fewer columns than the side"},
                                           {wide, 3, "16-bit"}}) {
        cv::Mat out(1, 1, CV_8U, cv::Scalar(9));
        EXPECT_FALSE(medianFilterFast(c.source, c.side, out)) << c.what;
        EXPECT_EQ(out.total(), 1u) << c.what;
        cv::Mat expected;
        cv::medianBlur(c.source, expected, c.side);
        EXPECT_EQ(testing_support::differingBytes(medianFiltered(c.source, c.side), expected), 0) << c.what;
    }
}

}  // namespace
