// Frame differencing on small hand-made frames. The areas are axis-aligned with
// centres on half pixels, so their cut-outs are exact copies of frame regions.

#include "scan/frame_difference.h"

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/program_state.h"
#include "test_support.h"

namespace {

const cv::Vec3b BACKGROUND(10, 10, 10);
const cv::Vec3b CAPSTAN_COLOUR(100, 100, 100);
// Tape area: x 10..29, y 5..14 (200 pixels). Capstan area: x 45..54, y 25..34 (100 pixels).
const cv::Rect TAPE_REGION(10, 5, 20, 10);
const cv::Rect CAPSTAN_REGION(45, 25, 10, 10);

cv::RotatedRect areaOf(const cv::Rect& region) {
    return cv::RotatedRect(cv::Point2f(region.x + (region.width - 1) / 2.0f, region.y + (region.height - 1) / 2.0f),
                           cv::Size2f(static_cast<float>(region.width), static_cast<float>(region.height)), 0.0f);
}

// Changes channel 0 of the first `count` pixels of region (row by row) by one.
void changePixels(cv::Mat& frame, const cv::Rect& region, int count) {
    for (int i = 0; i < count; ++i) {
        cv::Vec3b& pixel = frame.at<cv::Vec3b>(region.y + i / region.width, region.x + i % region.width);
        pixel[0] = pixel[0] == 255 ? 254 : pixel[0] + 1;
    }
}

struct Frames {
    cv::Mat prev, current;
};

// The current frame shows tapeColour in the tape area; the previous frame is the
// same except for tapeChanged pixels of the tape area and capstanChanged pixels of
// the capstan area.
Frames makeFrames(cv::Vec3b tapeColour, int tapeChanged, int capstanChanged) {
    cv::Mat current(40, 60, CV_8UC3, cv::Scalar(BACKGROUND[0], BACKGROUND[1], BACKGROUND[2]));
    current(TAPE_REGION).setTo(cv::Scalar(tapeColour[0], tapeColour[1], tapeColour[2]));
    current(CAPSTAN_REGION).setTo(cv::Scalar(CAPSTAN_COLOUR[0], CAPSTAN_COLOUR[1], CAPSTAN_COLOUR[2]));
    cv::Mat prev = current.clone();
    changePixels(prev, TAPE_REGION, tapeChanged);
    changePixels(prev, CAPSTAN_REGION, capstanChanged);
    return {prev, current};
}

struct State {
    float mediaPrev = 0.0f;
    bool endTape = false;
    bool firstBrandLeft = true;
};

struct DifferenceCase {
    const char* name;
    State before;
    bool brands;
    float firstInstantMs;
    cv::Vec3b tapeColour;  // its channel sum is the mean brightness of the tape crop
    int tapeChanged;       // of 200; the tape limit is 20 (10 %)
    int capstanChanged;    // of 100; the capstan limit is 50 (50 %)
    int msToEnd;
    bool expected;
    State after;
};

// Tape colour (30, 30, 30) has brightness 90.
const cv::Vec3b k90(30, 30, 30);

const DifferenceCase CASES[] = {
    {"IdenticalFrames", {0, false, true}, false, 0, k90, 0, 0, 100000, false, {90, false, true}},
    {"CountEqualToLimit", {0, false, true}, false, 0, k90, 20, 0, 100000, false, {90, false, true}},
    {"CountOneAboveLimit", {0, false, true}, false, 0, k90, 21, 0, 100000, true, {90, false, true}},
    {"BrighterBy7", {90, false, true}, false, 0, cv::Vec3b(33, 32, 32), 200, 0, 100000, false, {97, false, true}},
    {"BrighterBy8", {90, false, true}, false, 0, cv::Vec3b(34, 32, 32), 200, 0, 100000, true, {98, false, true}},
    {"DarkerBy7", {90, false, true}, false, 0, cv::Vec3b(27, 28, 28), 200, 0, 100000, false, {83, false, true}},
    {"DarkerBy8", {90, false, true}, false, 0, cv::Vec3b(26, 28, 28), 200, 0, 100000, true, {82, false, true}},
    {"FirstTapeTestMean7", {0, false, true}, false, 0, cv::Vec3b(3, 2, 2), 200, 0, 100000, false, {7, false, true}},
    {"FirstTapeTestMean8", {0, false, true}, false, 0, cv::Vec3b(4, 2, 2), 200, 0, 100000, true, {8, false, true}},
    // Capstan: the tape is unchanged, so only the capstan test can fire.
    {"CapstanAt60000Skipped", {90, false, true}, false, 0, k90, 0, 100, 60000, false, {90, false, true}},
    {"CapstanAt59999", {5, false, true}, false, 0, k90, 0, 100, 59999, true, {5, true, true}},
    {"CapstanPastTheEnd", {5, false, true}, false, 0, k90, 0, 100, -40, true, {5, true, true}},
    {"CapstanAtLimit", {5, false, true}, false, 0, k90, 0, 50, 1000, false, {90, false, true}},
    {"CapstanOnlyOnce", {5, true, true}, false, 0, k90, 0, 100, 1000, false, {90, true, true}},
    {"CapstanOnceTapeGoesOn", {5, true, true}, false, 0, k90, 200, 100, 1000, true, {90, true, true}},
    // Brands: the tape changes over the limit without a brightness jump.
    {"BrandAt5000", {90, false, true}, true, 10000, k90, 200, 0, 5000, false, {90, false, true}},
    {"BrandAt5001", {90, false, true}, true, 10000, k90, 200, 0, 4999, true, {90, false, false}},
    {"BrandOnlyOnce", {90, false, false}, true, 10000, k90, 200, 0, 4999, false, {90, false, false}},
    {"BrandNeedsCount", {90, false, true}, true, 10000, k90, 20, 0, 4999, false, {90, false, true}},
    {"NoBrandsKeepsFirstBrand", {90, false, true}, false, 10000, k90, 200, 0, 4999, false, {90, false, true}},
    {"BrandAndBrightness", {0, false, true}, true, 10000, k90, 200, 0, 4999, true, {90, false, false}},
};

void PrintTo(const DifferenceCase& c, std::ostream* os) { *os << c.name; }

class FrameDifferenceTable : public ::testing::TestWithParam<DifferenceCase> {
protected:
    void SetUp() override {
        resetProgramState();
        rectTape = areaOf(TAPE_REGION);
        rectCapstan = areaOf(CAPSTAN_REGION);
        tapeThresholdPercentual = 10.0f;
        capstanThresholdPercentual = 50.0f;
    }
};

// Sets the state before the case and returns its frames.
Frames startCase(const DifferenceCase& c) {
    mediaPrevFrame = c.before.mediaPrev;
    endTapeSaved = c.before.endTape;
    firstBrand = c.before.firstBrandLeft;
    brands = c.brands;
    firstInstant = c.firstInstantMs;
    return makeFrames(c.tapeColour, c.tapeChanged, c.capstanChanged);
}

TEST_P(FrameDifferenceTable, DecisionAndState) {
    const DifferenceCase& c = GetParam();
    const Frames frames = startCase(c);
    const cv::Mat prevCopy = frames.prev.clone(), currentCopy = frames.current.clone();

    EXPECT_EQ(frameDifference(frames.prev, frames.current, c.msToEnd), c.expected);
    EXPECT_EQ(mediaPrevFrame, c.after.mediaPrev);
    EXPECT_EQ(endTapeSaved, c.after.endTape);
    EXPECT_EQ(firstBrand, c.after.firstBrandLeft);
    EXPECT_EQ(cv::norm(frames.prev, prevCopy, cv::NORM_INF), 0) << "the frames are only read";
    EXPECT_EQ(cv::norm(frames.current, currentCopy, cv::NORM_INF), 0);
}

// The form the scan uses, fed with the reference cut-outs of the same frames:
// the same decision and state, and each area's crops asked for only when its
// test runs.
TEST_P(FrameDifferenceTable, CropFormGivesTheSameDecisionAndState) {
    const DifferenceCase& c = GetParam();
    const Frames frames = startCase(c);
    int capstanAsked = 0, tapeAsked = 0;
    const auto cropsOf = [&](const cv::RotatedRect& area, int& asked) -> AreaCrops {
        return [&, area](cv::Mat& prevCrop, cv::Mat& currentCrop) {
            ++asked;
            prevCrop = cutOutArea(frames.prev, area, areaRotation(area), areaCropSize(area));
            currentCrop = cutOutArea(frames.current, area, areaRotation(area), areaCropSize(area));
        };
    };
    const bool capstanRuns = !c.before.endTape && c.msToEnd < 60000;
    const bool capstanFires = capstanRuns && c.after.endTape;

    EXPECT_EQ(frameDifferenceOfCrops(cropsOf(rectCapstan, capstanAsked), cropsOf(rectTape, tapeAsked), c.msToEnd),
              c.expected);
    EXPECT_EQ(mediaPrevFrame, c.after.mediaPrev);
    EXPECT_EQ(endTapeSaved, c.after.endTape);
    EXPECT_EQ(firstBrand, c.after.firstBrandLeft);
    EXPECT_EQ(capstanAsked, capstanRuns ? 1 : 0);
    EXPECT_EQ(tapeAsked, capstanFires ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, FrameDifferenceTable, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<DifferenceCase>& info) { return info.param.name; });

TEST(FrameDifference, ZeroTapeAreaGivesMeanZero) {
    resetProgramState();
    // 0.9 x 0.9 is 0 whole pixels; its crop is one pixel, which changes.
    rectTape = cv::RotatedRect(cv::Point2f(12, 6), cv::Size2f(0.9f, 0.9f), 0.0f);
    rectCapstan = areaOf(CAPSTAN_REGION);
    tapeThresholdPercentual = 10.0f;
    capstanThresholdPercentual = 50.0f;
    brands = false;
    endTapeSaved = true;
    cv::Mat current(40, 60, CV_8UC3, cv::Scalar(200, 200, 200));
    cv::Mat prev(40, 60, CV_8UC3, cv::Scalar(0, 0, 0));

    mediaPrevFrame = 0.0f;
    EXPECT_FALSE(frameDifference(prev, current, 100000));
    EXPECT_EQ(mediaPrevFrame, 0.0f);
    mediaPrevFrame = 20.0f;  // more than 7 above the mean of 0
    EXPECT_TRUE(frameDifference(prev, current, 100000));
    EXPECT_EQ(mediaPrevFrame, 0.0f);
}

TEST(FrameDifference, MeanIsTakenOverTheWholeArea) {
    resetProgramState();
    // 20.6 x 10 is 206 whole pixels; its crop is 21 x 10 = 210 pixels of brightness
    // 90: the sum 18900 over 206 gives 91, over the crop it would give 90.
    rectTape = cv::RotatedRect(cv::Point2f(20.0f, 9.5f), cv::Size2f(20.6f, 10.0f), 0.0f);
    rectCapstan = areaOf(CAPSTAN_REGION);
    tapeThresholdPercentual = 10.0f;
    endTapeSaved = true;
    brands = false;
    cv::Mat current(40, 60, CV_8UC3, cv::Scalar(30, 30, 30));
    mediaPrevFrame = 0.0f;
    frameDifference(current.clone(), current, 100000);
    EXPECT_EQ(mediaPrevFrame, 91.0f);
}

TEST(Difference, ChangeOfOneInOneChannelCounts) {
    for (int channel = 0; channel < 3; ++channel) {
        cv::Mat prev(2, 3, CV_8UC3, cv::Scalar(50, 60, 70));
        cv::Mat current = prev.clone();
        current.at<cv::Vec3b>(1, 2)[channel] += 1;
        const cv::Mat prevCopy = prev.clone(), currentCopy = current.clone();
        const cv::Mat result = difference(prev, current);
        ASSERT_EQ(result.size(), current.size());
        ASSERT_EQ(result.type(), CV_8UC3);
        for (int row = 0; row < 2; ++row)
            for (int column = 0; column < 3; ++column) {
                const cv::Vec3b pixel = result.at<cv::Vec3b>(row, column);
                const bool changed = row == 1 && column == 2;
                EXPECT_EQ(pixel[0], changed ? 0 : 255) << "channel " << channel;
                // Channels 1 and 2 keep the current crop's values.
                EXPECT_EQ(pixel[1], current.at<cv::Vec3b>(row, column)[1]);
                EXPECT_EQ(pixel[2], current.at<cv::Vec3b>(row, column)[2]);
            }
        EXPECT_EQ(cv::norm(prev, prevCopy, cv::NORM_INF), 0);
        EXPECT_EQ(cv::norm(current, currentCopy, cv::NORM_INF), 0);
    }
}

// The counts without the difference image against the counts through it, on
// random crops with few, many and no changed pixels, changes of one level in
// single channels among them.
TEST(Difference, FusedCountsMatchTheDifferenceImage) {
    std::mt19937 random(99);
    std::uniform_int_distribution<int> side(1, 90), level(0, 255), channel(0, 2), sign(0, 1);
    for (int i = 0; i < 300; ++i) {
        cv::Mat current(side(random), side(random), CV_8UC3);
        cv::randu(current, cv::Scalar::all(0), cv::Scalar::all(256));
        if (i % 7 == 0) current.setTo(cv::Scalar::all(255));  // the largest sums
        cv::Mat prev = current.clone();
        const int changes = i % 3 == 0 ? 0 : std::uniform_int_distribution<int>(0, prev.rows * prev.cols)(random);
        for (int k = 0; k < changes; ++k) {
            uchar& value =
                prev.at<cv::Vec3b>(std::uniform_int_distribution<int>(0, prev.rows - 1)(random),
                                   std::uniform_int_distribution<int>(0, prev.cols - 1)(random))[channel(random)];
            value = k % 2 == 0 ? static_cast<uchar>(level(random))
                               : static_cast<uchar>(value == 0 ? 1 : value - sign(random));
        }
        const cv::Mat marks = difference(prev, current);
        int expectedChanged = 0;
        long long expectedSum = 0;
        for (int row = 0; row < current.rows; ++row)
            for (int column = 0; column < current.cols; ++column) {
                const cv::Vec3b pixel = current.at<cv::Vec3b>(row, column);
                expectedSum += pixel[0] + pixel[1] + pixel[2];
                if (marks.at<cv::Vec3b>(row, column)[0] == 0) ++expectedChanged;
            }
        // Each form the processor allows (plain and AVX2 loop), against the difference image.
        testing_support::forEachProcessorLevel([&] {
            long long sum = -1;
            ASSERT_EQ(countChangedPixels(prev, current, sum), expectedChanged) << i;
            ASSERT_EQ(sum, expectedSum) << i;
        });
        if (HasFatalFailure()) return;
    }
}

TEST(SeparateFrame, FiveRowsGiveTwoOddAndThreeEven) {
    cv::Mat source(5, 4, CV_8UC3);
    for (int row = 0; row < 5; ++row) source.row(row).setTo(cv::Scalar(row * 10, row * 10 + 1, row * 10 + 2));
    // One spare row each, marked, to show that rows beyond those filled stay.
    cv::Mat odd(3, 4, CV_8UC3, cv::Scalar(7, 7, 7)), even(4, 4, CV_8UC3, cv::Scalar(7, 7, 7));
    separateFrame(source, odd, even);
    for (int k = 0; k < 2; ++k) EXPECT_EQ(cv::norm(odd.row(k), source.row(2 * k + 1), cv::NORM_INF), 0) << k;
    for (int k = 0; k < 3; ++k) EXPECT_EQ(cv::norm(even.row(k), source.row(2 * k), cv::NORM_INF), 0) << k;
    EXPECT_EQ(odd.at<cv::Vec3b>(2, 0), cv::Vec3b(7, 7, 7));
    EXPECT_EQ(even.at<cv::Vec3b>(3, 3), cv::Vec3b(7, 7, 7));
}

struct CropCase {
    float width, height, angle;
    cv::Size size;
    float cropAngle;
};

TEST(CutOut, AngleRuleAndRoundedSize) {
    const CropCase cases[] = {
        {30.0f, 10.0f, -45.0f, {30, 10}, -45.0f},  // exactly -45 is kept
        {30.0f, 10.0f, -60.0f, {10, 30}, 30.0f},   // below -45: +90, sides exchanged
        {30.0f, 10.0f, -44.5f, {30, 10}, -44.5f}, {30.0f, 10.0f, -90.0f, {10, 30}, 0.0f},
        {30.0f, 10.0f, 12.0f, {30, 10}, 12.0f},   {2.5f, 3.5f, 0.0f, {2, 4}, 0.0f},  // halves go to the even neighbour
        {2.4f, 3.6f, 0.0f, {2, 4}, 0.0f},
    };
    for (const CropCase& c : cases) {
        const cv::RotatedRect area(cv::Point2f(50, 40), cv::Size2f(c.width, c.height), c.angle);
        EXPECT_EQ(areaCropSize(area), c.size) << c.width << "x" << c.height << " at " << c.angle;
        EXPECT_EQ(areaCropAngle(area), c.cropAngle) << c.angle;
    }
}

TEST(CutOut, UprightAreaIsTheFrameRegion) {
    cv::Mat frame(40, 60, CV_8UC3);
    cv::randu(frame, 0, 256);
    for (const cv::Rect& region : {TAPE_REGION, CAPSTAN_REGION}) {
        const cv::RotatedRect area = areaOf(region);
        const cv::Mat crop = cutOutArea(frame, area, areaRotation(area), areaCropSize(area));
        ASSERT_EQ(crop.size(), region.size());
        EXPECT_EQ(crop.type(), CV_8UC3);
        EXPECT_EQ(cv::norm(crop, frame(region), cv::NORM_INF), 0);
    }
    // At -90 the area is cut at angle 0 with its sides exchanged: a 10 x 20 area
    // standing on its side gives the 20 x 10 region.
    const cv::RotatedRect standing(areaOf(TAPE_REGION).center, cv::Size2f(10, 20), -90.0f);
    const cv::Mat crop = cutOutArea(frame, standing, areaRotation(standing), areaCropSize(standing));
    EXPECT_EQ(cv::norm(crop, frame(TAPE_REGION), cv::NORM_INF), 0);
}

TEST(CutOut, TurnsTheFrameAndFillsOutsideWithBlack) {
    // A 4 x 30 area at 90 degrees on the left edge: the frame turns by 90 degrees
    // counter-clockwise about the centre, so the top of the crop shows the frame
    // right of the centre and the bottom shows the black beyond the left edge.
    cv::Mat frame(40, 60, CV_8UC3, cv::Scalar(200, 200, 200));
    const cv::RotatedRect area(cv::Point2f(2, 20), cv::Size2f(4, 30), 90.0f);
    const cv::Mat crop = cutOutArea(frame, area, areaRotation(area), areaCropSize(area));
    ASSERT_EQ(crop.size(), cv::Size(4, 30));
    for (int column = 0; column < 4; ++column) {
        EXPECT_EQ(crop.at<cv::Vec3b>(0, column), cv::Vec3b(200, 200, 200));
        EXPECT_EQ(crop.at<cv::Vec3b>(29, column), cv::Vec3b(0, 0, 0));
    }
}

}  // namespace
