// The reduction by area against cv::resize(..., cv::INTER_AREA), byte for byte,
// at every processor level: whole factors and others, one to four channels,
// pictures cut out of larger ones, contents that round at every step; and the
// cases it leaves to the library.

#include "scan/area_reduction.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "test_support.h"

namespace {

struct ReductionCase {
    cv::Size from, to;
    const char* what;
};

// The robust comparison's sizes at 1080p (a patch's window, a capstan area, a
// tape area), at 2160p, and factors that are whole in one direction only,
// just above 1, or far from whole.
const std::vector<ReductionCase> COVERED = {
    {{192, 192}, {64, 64}, "1080p patch window, factor 3"},
    {{225, 222}, {75, 74}, "capstan area, factor 3"},
    {{384, 384}, {64, 64}, "2160p patch window, factor 6"},
    {{96, 64}, {32, 32}, "factors 3 and 2"},
    {{90, 30}, {30, 30}, "factors 3 and 1"},
    {{320, 80}, {107, 27}, "1080p tape area, factor 2.99 and 2.96"},
    {{37, 23}, {12, 9}, "small, odd sizes"},
    {{100, 100}, {99, 33}, "factor just above 1 and 3.03"},
    {{640, 480}, {213, 160}, "factors 3.005 and 3"},
    {{57, 41}, {10, 20}, "factors 5.7 and 2.05"},
    {{1, 7}, {1, 2}, "one column"},
};

cv::Mat randomPicture(cv::Size size, int type, unsigned seed) {
    cv::Mat picture(size, type);
    cv::RNG(seed).fill(picture, cv::RNG::UNIFORM, 0, 256);
    return picture;
}

// Contents that put the sums on and around the library's rounding points:
// uniform noise, two levels only, and a constant.
std::vector<cv::Mat> contents(cv::Size size, int type) {
    cv::Mat twoLevels = randomPicture(size, type, 7);
    cv::threshold(twoLevels, twoLevels, 127, 255, cv::THRESH_BINARY);
    return {randomPicture(size, type, 3), twoLevels, cv::Mat(size, type, cv::Scalar::all(129))};
}

TEST(AreaReduction, GivesTheLibrarysBytesAtEveryFactor) {
    testing_support::forEachProcessorLevel([] {
        for (const ReductionCase& c : COVERED) {
            for (const int channels : {1, 2, 3, 4}) {
                const int type = CV_8UC(channels);
                int index = 0;
                for (const cv::Mat& picture : contents(c.from, type)) {
                    // Also cut out of a larger picture, so that rows are a step apart.
                    cv::Mat larger = randomPicture(c.from + cv::Size(13, 5), type, 11);
                    picture.copyTo(larger(cv::Rect(cv::Point(7, 3), c.from)));
                    for (const cv::Mat& source : {picture, larger(cv::Rect(cv::Point(7, 3), c.from))}) {
                        const std::string trace = std::string(c.what) + ", channels " + std::to_string(channels) +
                                                  ", content " + std::to_string(index) +
                                                  (source.isContinuous() ? "" : ", cut out");
                        cv::Mat expected, fast;
                        cv::resize(source, expected, c.to, 0, 0, cv::INTER_AREA);
                        ASSERT_TRUE(areaReductionFast(source, c.to, fast)) << trace;
                        EXPECT_EQ(testing_support::differingBytes(fast, expected), 0) << trace;
                        EXPECT_EQ(testing_support::differingBytes(areaReduced(source, c.to), expected), 0) << trace;
                    }
                    ++index;
                }
            }
        }
    });
}

TEST(AreaReduction, LeavesOtherCasesToTheLibrary) {
    const cv::Mat picture = randomPicture({64, 48}, CV_8UC3, 5);
    struct Left {
        cv::Mat source;
        cv::Size to;
        const char* what;
    };
    cv::Mat wide;
    picture.convertTo(wide, CV_16UC3);
    for (const Left& c : std::vector<Left>{{picture, {32, 24}, "factor 2 in both directions"},
                                           {picture, {64, 48}, "the same size"},
                                           {picture, {128, 24}, "wider"},
                                           {picture, {32, 96}, "taller"},
                                           {wide, {16, 16}, "16-bit"},
                                           {cv::Mat(), {1, 1}, "empty"}}) {
        cv::Mat out = cv::Mat(1, 1, CV_8U, cv::Scalar(9));
        EXPECT_FALSE(areaReductionFast(c.source, c.to, out)) << c.what;
        EXPECT_EQ(out.total(), 1u) << c.what;
        if (c.source.empty()) continue;
        cv::Mat expected;
        cv::resize(c.source, expected, c.to, 0, 0, cv::INTER_AREA);
        EXPECT_EQ(testing_support::differingBytes(areaReduced(c.source, c.to), expected), 0) << c.what;
    }
}

}  // namespace
