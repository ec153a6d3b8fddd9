// The robust comparison's steps, each on a synthetic disturbance of known
// size: the still patches, the light's gain, the noise and the camera's shift
// measured on them, the tape's trimmed statistics, the capstan's comparison
// beyond the noise, the rules' limits, and the decision as a whole.

#include "scan/robust_difference.h"

#include <cmath>
#include <random>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "config/program_state.h"
#include "scan_scene.h"

namespace {

using namespace scan_scene::deck;

TEST(RobustPatches, TexturedStillPatchesAwayFromTheTapeAndTheCapstan) {
    cv::Mat frame = texturedDeck(FRAME, 1);
    // A flat part of the deck offers nothing to measure.
    frame(cv::Rect(0, 0, 160, 120)).setTo(cv::Scalar::all(120));
    const std::vector<cv::Rect> patches = chooseStillPatches(frame, TAPE, CAPSTAN);
    ASSERT_GE(patches.size(), 3u);
    EXPECT_LE(patches.size(), static_cast<size_t>(MAX_STILL_PATCHES));
    const cv::Rect tape = TAPE.boundingRect(), capstan = CAPSTAN.boundingRect();
    for (const cv::Rect& p : patches) {
        const cv::Rect window = patchWindow(p);
        EXPECT_EQ(window & cv::Rect(0, 0, FRAME.width, FRAME.height), window) << p;
        EXPECT_TRUE(window.y + window.height <= tape.y - tape.height || window.y >= tape.y + 2 * tape.height) << p;
        EXPECT_EQ((window & capstan).area(), 0) << p;
        EXPECT_EQ((p & cv::Rect(0, 0, 160, 120)).area(), 0) << p;
        for (const cv::Rect& q : patches)
            EXPECT_TRUE(q == p || std::abs(q.x - p.x) >= 2 * p.width || std::abs(q.y - p.y) >= 2 * p.width);
    }
    // A flat frame has none.
    EXPECT_TRUE(chooseStillPatches(cv::Mat(FRAME, CV_8UC3, cv::Scalar::all(90)), TAPE, CAPSTAN).empty());
}

TEST(RobustCamera, GainShiftAndNoiseOfAKnownDisturbance) {
    const cv::Mat deck = texturedDeck(FRAME, 2);
    const std::vector<cv::Rect> patches = chooseStillPatches(deck, TAPE, CAPSTAN);
    ASSERT_FALSE(patches.empty());
    struct Case {
        double gain;
        cv::Point2d shift;
        double noise;
    };
    double quietNoise = 0, noisyNoise = 0;
    for (const Case c : {Case{1.0, {0, 0}, 0}, Case{1.07, {1.3, -0.7}, 0}, Case{0.9, {-2.6, 3.1}, 0},
                         Case{1.0, {0.4, 0.2}, 3}, Case{1.0, {0.4, 0.2}, 6}}) {
        StillReference reference;
        takeStillReference(reference, patches, deck, comparisonBlur(FRAME.height));
        cv::Mat frame;
        moved(deck, c.shift).convertTo(frame, CV_8UC3, c.gain);
        if (c.noise > 0) frame = withNoise(frame, c.noise, 7);
        const CameraState measured = measureCamera(reference, frame);
        EXPECT_EQ(measured.patchesUsed, static_cast<int>(patches.size()));
        EXPECT_NEAR(measured.gain, c.gain, 0.006) << c.gain;
        EXPECT_NEAR(measured.shift.x, c.shift.x, 0.15) << c.shift;
        EXPECT_NEAR(measured.shift.y, c.shift.y, 0.15) << c.shift;
        EXPECT_TRUE(c.noise > 0 || measured.noise < 1.0) << c.shift << " " << measured.noise;
        if (c.noise == 3) quietNoise = measured.noise;
        if (c.noise == 6) noisyNoise = measured.noise;
    }
    // The noise measured grows with the noise put in, twice for twice.
    EXPECT_GT(quietNoise, 0.5);
    EXPECT_NEAR(noisyNoise / quietNoise, 2.0, 0.35);
}

TEST(RobustCamera, ADriftFarBeyondThePatchesMarginIsFollowed) {
    const cv::Mat deck = texturedDeck(cv::Size(640, 360), 3);
    StillReference reference;
    takeStillReference(reference, chooseStillPatches(deck, TAPE, CAPSTAN), deck, comparisonBlur(360));
    ASSERT_FALSE(reference.patches.empty());
    const int margin = patchMargin(reference.patches[0]);
    CameraState drifted;
    // Half a pixel a frame, to three margins.
    const int steps = 6 * margin;
    for (int i = 1; i <= steps; ++i) drifted = measureCamera(reference, moved(deck, {0.5 * i, 0.25 * i}));
    // Each new reference adds the error of one registration: within 3 %.
    EXPECT_NEAR(drifted.shift.x, 0.5 * steps, 0.03 * 0.5 * steps);
    EXPECT_NEAR(drifted.shift.y, 0.25 * steps, 0.03 * 0.5 * steps);
    EXPECT_NEAR(drifted.gain, 1.0, 0.01);
}

TEST(RobustTape, TrimmedMeansMatchTheirPlainFormAndIgnoreGlints) {
    std::mt19937 random(5);
    std::uniform_int_distribution<int> value(0, 255);
    for (const cv::Size size : {cv::Size(1, 1), cv::Size(7, 3), cv::Size(120, 30), cv::Size(33, 17)}) {
        cv::Mat crop(size, CV_8UC3);
        for (auto it = crop.begin<cv::Vec3b>(); it != crop.end<cv::Vec3b>(); ++it)
            *it = cv::Vec3b(value(random), value(random), value(random));
        for (double gain : {1.0, 1.13}) {
            const cv::Vec3d fast = trimmedChannelMeans(crop, gain), plain = trimmedChannelMeansPlain(crop, gain);
            for (int c = 0; c < 3; ++c) EXPECT_NEAR(fast[c], plain[c], 1e-9) << size;
        }
    }
    // Dark tape with 8 % of its pixels in bright glints: the mean moves by
    // tens, the trimmed means of the statistics picture by about nothing.
    cv::Mat tape = withNoise(cv::Mat(30, 120, CV_8UC3, cv::Scalar(40, 46, 54)), 3, 9);
    const cv::Vec3d plain = trimmedChannelMeans(tapeStatisticsPicture(tape), 1.0);
    cv::Mat glinted = tape.clone();
    cv::RNG rng(4);
    for (int g = 0; g < 24; ++g)
        cv::rectangle(glinted, cv::Rect(rng.uniform(0, 117), rng.uniform(0, 28), 3, 2), cv::Scalar::all(250),
                      cv::FILLED);
    const cv::Scalar meanBefore = cv::mean(tape), meanAfter = cv::mean(glinted);
    EXPECT_GT(robustBrightness({meanAfter[0], meanAfter[1], meanAfter[2]}) -
                  robustBrightness({meanBefore[0], meanBefore[1], meanBefore[2]}),
              20);
    EXPECT_LT(
        std::abs(robustBrightness(trimmedChannelMeans(tapeStatisticsPicture(glinted), 1.0)) - robustBrightness(plain)),
        2.0);
    // A splice over half the area moves them by far more than the rule's limit.
    cv::Mat spliced = tape.clone();
    spliced(cv::Rect(0, 0, 60, 30)).setTo(cv::Scalar(180, 182, 186));
    EXPECT_GT(robustBrightness(trimmedChannelMeans(tapeStatisticsPicture(spliced), 1.0)) - robustBrightness(plain), 50);
}

TEST(RobustTape, ColourDistanceSeesHueNotBrightness) {
    const cv::Vec3d brown(28, 44, 70);
    EXPECT_NEAR(colourDistance(brown, brown + cv::Vec3d(10, 10, 10)), 0.0, 1e-12);
    // Blue and red exchanged: the same brightness, a distance of 2 |B - R|.
    const cv::Vec3d swapped(70, 44, 28);
    EXPECT_NEAR(robustBrightness(swapped), robustBrightness(brown), 1e-12);
    EXPECT_NEAR(colourDistance(brown, swapped), 2 * 42.0, 1e-9);
}

TEST(RobustTape, RegisteredCropUndoesTheCameraShift) {
    const cv::Mat deck = texturedDeck(FRAME, 6);
    const cv::Rect box = TAPE.boundingRect();
    const cv::Mat shifted = moved(deck, {2.0, -1.0});
    const cv::Mat back = registeredCrop(shifted(box).clone(), TAPE, {2.0, -1.0});
    // Away from the edges the crop is the unshifted one again.
    const cv::Rect inner(4, 4, box.width - 8, box.height - 8);
    EXPECT_LT(cv::norm(back(inner), deck(box)(inner), cv::NORM_INF), 2.0);
    EXPECT_GT(cv::norm(shifted(box)(inner), deck(box)(inner), cv::NORM_INF), 20.0);
}

TEST(RobustCapstan, ChangeBeyondTheNoiseAfterShiftAndGain) {
    const cv::Mat deck = texturedDeck(cv::Size(80, 80), 8);
    const double blur = comparisonBlur(360);
    const cv::Mat reference = comparisonPicture(deck, blur);
    cv::Mat frame;
    moved(deck, {1.5, 2.0}).convertTo(frame, CV_8UC3, 1.1);
    frame = withNoise(frame, 4, 3);
    const cv::Mat current = comparisonPicture(frame, blur);
    const double tolerance = noiseTolerance(4.0);
    // Shift and gain undone: only the edges the shift brought in stay.
    EXPECT_LT(changedBeyondTolerance(reference, current, {1.5, 2.0}, 1.1, tolerance), 8.0);
    // Not undone: most of the textured picture counts as changed.
    EXPECT_GT(changedBeyondTolerance(reference, current, {0, 0}, 1.0, tolerance), 40.0);
    // A real change of a known share: a third of the picture covered.
    cv::Mat covered = frame.clone();
    covered(cv::Rect(0, 0, 80, 27)).setTo(cv::Scalar::all(10));
    const double share =
        changedBeyondTolerance(reference, comparisonPicture(covered, blur), {1.5, 2.0}, 1.1, tolerance);
    EXPECT_GT(share, 30.0);
    EXPECT_LT(share, 45.0);
    EXPECT_EQ(noiseTolerance(0.1), TOLERANCE_FLOOR);
    EXPECT_EQ(noiseTolerance(5.0), NOISE_TOLERANCE_FACTOR * 5.0);
}

TEST(RobustRules, LimitsFollowTheSpreadOfQuietJumps) {
    JumpHistory history;
    for (size_t i = 0; i + 1 < MIN_JUMP_HISTORY; ++i) rememberJump(history, i % 2 ? 3.0 : -3.0);
    EXPECT_EQ(jumpLimit(history, BRIGHTNESS_JUMP), BRIGHTNESS_JUMP);  // too few yet
    rememberJump(history, 3.0);
    EXPECT_NEAR(jumpLimit(history, BRIGHTNESS_JUMP), JUMP_SPREAD_FACTOR * 1.4826 * 3.0, 1e-9);
    // Quiet jumps of 0.5 keep the fixed limit; the history holds the last ones only.
    for (size_t i = 0; i < JUMP_HISTORY; ++i) rememberJump(history, 0.5);
    EXPECT_EQ(history.values.size(), JUMP_HISTORY);
    EXPECT_EQ(jumpLimit(history, BRIGHTNESS_JUMP), BRIGHTNESS_JUMP);
}

// --- The decision on whole frames ----------------------------------------------

struct Scene {
    cv::Mat deck;
};

// Frame of the decision scene: the textured deck, the tape (dark, textured,
// its texture moving by `step` columns a frame) and the capstan (a roller,
// moved right by rollerOffset).
cv::Mat sceneFrame(const cv::Mat& deck, int index, double gain, cv::Point2d shake, int rollerOffset,
                   cv::Scalar spliceColour = cv::Scalar(), int spliceFrom = -1) {
    cv::Mat frame = deck.clone();
    const cv::Rect band(0, 160, FRAME.width, 40);
    cv::RNG rng(100 + index);
    cv::Mat tape(band.size(), CV_8UC3);
    rng.fill(tape, cv::RNG::NORMAL, cv::Scalar(40, 46, 54), cv::Scalar::all(4));
    tape.copyTo(frame(band));
    if (spliceFrom >= 0) frame(cv::Rect(spliceFrom, band.y, 140, band.height)).setTo(spliceColour);
    frame(cv::Rect(400 + rollerOffset, 200, 40, 80)).setTo(cv::Scalar::all(45));
    cv::Mat out;
    moved(frame, shake).convertTo(out, CV_8UC3, gain);
    return out;
}

class RobustDecision : public ::testing::Test {
protected:
    void SetUp() override {
        resetProgramState();
        rectTape = TAPE;
        rectCapstan = CAPSTAN;
        tapeThresholdPercentual = 70;
        capstanThresholdPercentual = 80;
        deck = texturedDeck(FRAME, 11);
    }
    // Compares frame with the previous one; cropping as the scan does.
    bool compare(RobustScan& scan, const cv::Mat& prev, const cv::Mat& frame, int msToEnd) {
        const AreaCrops tapeCrops = [&](cv::Mat& p, cv::Mat& c) {
            p = cutOutArea(prev, TAPE, areaRotation(TAPE), areaCropSize(TAPE));
            c = cutOutArea(frame, TAPE, areaRotation(TAPE), areaCropSize(TAPE));
        };
        const AreaCrops capstanCrops = [&](cv::Mat& p, cv::Mat& c) {
            p = cutOutArea(prev, CAPSTAN, areaRotation(CAPSTAN), areaCropSize(CAPSTAN));
            c = cutOutArea(frame, CAPSTAN, areaRotation(CAPSTAN), areaCropSize(CAPSTAN));
        };
        return robustFrameDifference(scan, frame, capstanCrops, tapeCrops, msToEnd);
    }
    cv::Mat deck;
};

TEST_F(RobustDecision, LightNoiseAndShakeStayQuietAndASpliceAndTheEndAreFound) {
    struct Disturbance {
        const char* name;
        double gainStep;  // every 10th frame the light steps by this factor, and back
        double shakePx;   // the camera sways by up to this much
        double noise;     // sensor noise
    };
    for (const Disturbance d :
         {Disturbance{"steady", 1.0, 0, 0}, Disturbance{"exposure", 1.15, 0, 0}, Disturbance{"shake", 1.0, 2.5, 0},
          Disturbance{"noise", 1.0, 0, 8}, Disturbance{"all", 1.08, 1.5, 5}}) {
        resetProgramState();
        SetUp();
        const auto frameAt = [&](int i, int roller, int splice) {
            const double gain = (i / 10) % 2 ? d.gainStep : 1.0;
            const cv::Point2d shake(d.shakePx * std::sin(i * 1.3), d.shakePx * std::cos(i * 0.7));
            cv::Mat f = sceneFrame(deck, i, gain, shake, roller, cv::Scalar(180, 182, 186), splice);
            return d.noise > 0 ? withNoise(f, d.noise, 1000 + i) : f;
        };
        RobustScan scan;
        cv::Mat prev = frameAt(0, 0, -1);
        startRobustScan(scan, prev, prev, TAPE, CAPSTAN);
        int found = 0, falseAlarms = 0, capstanAt = -1;
        for (int i = 1; i <= 120; ++i) {
            // A splice over the tape area in frames 50 and 51; the roller lets
            // go at frame 100, 80 s minus 40 ms a frame before the end.
            const int splice = i == 50 || i == 51 ? 150 : -1;
            const cv::Mat frame = frameAt(i, i >= 100 ? 30 : 0, splice);
            const bool endWasSaved = endTapeSaved;
            if (compare(scan, prev, frame, 80000 - 40 * (i + 900))) {
                if (!endWasSaved && endTapeSaved) capstanAt = i;
                if (i == 50 || i == 52)
                    ++found;
                else if (i != capstanAt)
                    ++falseAlarms;
            }
            prev = frame;
        }
        EXPECT_GE(found, 1) << d.name;
        EXPECT_EQ(falseAlarms, 0) << d.name;
        EXPECT_EQ(capstanAt, 100) << d.name;
    }
}

TEST_F(RobustDecision, DarkSpliceOfTheTapesBrightnessIsSeenByItsColour) {
    RobustScan scan;
    cv::Mat prev = sceneFrame(deck, 0, 1.0, {}, 0);
    startRobustScan(scan, prev, prev, TAPE, CAPSTAN);
    int fired = 0;
    for (int i = 1; i <= 40; ++i) {
        // Blue and red of the tape exchanged over the area in frames 30 and 31.
        const cv::Mat frame = sceneFrame(deck, i, 1.0, {}, 0, cv::Scalar(54, 46, 40), i == 30 || i == 31 ? 150 : -1);
        if (compare(scan, prev, frame, 600000)) {
            EXPECT_TRUE(i == 30 || i == 32) << i;
            ++fired;
        }
        prev = frame;
    }
    EXPECT_GE(fired, 1);
    // The summary the run record gets.
    const RobustSummary summary = robustSummary(scan);
    EXPECT_EQ(summary.patches, static_cast<int>(scan.still.patches.size()));
    EXPECT_NEAR(summary.gainMedian, 1.0, 0.01);
    EXPECT_GE(summary.toleranceMedian, TOLERANCE_FLOOR);
    const nlohmann::json record = robustRecord(summary);
    EXPECT_EQ(record["Patches"], summary.patches);
    EXPECT_TRUE(record["Gain"].contains("Median"));
    EXPECT_TRUE(record["NoiseGreyLevels"].contains("High"));
}

TEST_F(RobustDecision, AColourChangeSplitBetweenTwoFramesIsSeen) {
    // A dark splice (blue and red of the tape moved towards each other by 5)
    // whose edge crosses the tape area in two frames, as at speed: 60 % of the
    // area in frame 30, all of it in 31 to 33, 60 % again in 34 on its way
    // out; a little sensor noise on the splice too, so that its pixels change.
    const cv::Scalar colour(45, 46, 49);
    const auto spliceAt = [](int i) { return i == 30 ? 200 : i >= 31 && i <= 33 ? 140 : i == 34 ? 60 : -1; };
    const auto frameAt = [&](int i) {
        return withNoise(sceneFrame(deck, i, 1.0, {}, 0, colour, spliceAt(i)), 2, 1000 + i);
    };
    const auto meansOf = [](const cv::Mat& frame) {
        return trimmedChannelMeans(
            tapeStatisticsPicture(cutOutArea(frame, TAPE, areaRotation(TAPE), areaCropSize(TAPE))), 1.0);
    };
    // Each step alone stays within the colour rule's limit against the frame
    // before; the whole change is well beyond it.
    for (int i : {30, 31, 34, 35})
        EXPECT_LT(colourDistance(meansOf(frameAt(i - 1)), meansOf(frameAt(i))), COLOUR_JUMP) << i;
    EXPECT_GT(colourDistance(meansOf(frameAt(29)), meansOf(frameAt(31))), 1.3 * COLOUR_JUMP);
    RobustScan scan;
    cv::Mat prev = frameAt(0);
    startRobustScan(scan, prev, prev, TAPE, CAPSTAN);
    std::vector<int> fired;
    for (int i = 1; i <= 45; ++i) {
        const cv::Mat frame = frameAt(i);
        if (compare(scan, prev, frame, 600000)) fired.push_back(i);
        prev = frame;
    }
    // Seen once on the way in and once on the way out, and nowhere else.
    EXPECT_EQ(fired, (std::vector<int>{31, 35}));
}

}  // namespace
