// The reading-head template, matched by OpenCV's Guil detector with the
// settings of the head search and the configuration the tool ships for the
// scene, finds the head where the scene put it: upright and turned either way,
// in a rendered frame and in the decoded middle frame of a video.

#include <gtest/gtest.h>

#include <cmath>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include "guil_check.h"
#include "sample_tape.h"
#include "test_support.h"
#include "video/video_input.h"

namespace {

sampletape::GuilSettings settingsFor(const sampletape::SampleTapeOptions& o) {
    const nlohmann::json c = sampletape::sceneConfig(o, "");
    sampletape::GuilSettings g;
    g.minDist = c.at("MinDist");
    g.angleThresh = c.at("AngleThresh");
    g.scaleThresh = c.at("ScaleThresh");
    g.posThresh = c.at("PosThresh");
    return g;
}

// Signed difference of two angles in degrees, in -180..180.
double angleError(double found, double truth) {
    double d = std::fmod(found - truth, 360.0);
    if (d > 180) d -= 360;
    if (d < -180) d += 360;
    return d;
}

void expectHeadFound(const sampletape::GuilResult& r, const sampletape::SampleTapeOptions& o, const std::string& what) {
    const cv::RotatedRect truth = sampletape::trueHeadRect(o);
    ASSERT_TRUE(r.found) << what;
    // The detector's accumulator has cells of two pixels of the halved image.
    EXPECT_NEAR(r.head.center.x, truth.center.x, 4.5) << what;
    EXPECT_NEAR(r.head.center.y, truth.center.y, 4.5) << what;
    EXPECT_NEAR(r.head.size.width, truth.size.width, 0.03 * truth.size.width) << what;
    EXPECT_NEAR(r.head.size.height, truth.size.height, 0.03 * truth.size.height) << what;
    // One-degree angle steps; a turned head is found by the pass of its side.
    EXPECT_LE(std::abs(angleError(r.head.angle, truth.angle)), 1.0) << what << ": angle " << r.head.angle;
    if (o.headAngleDeg > 0) {
        EXPECT_TRUE(r.positive) << what;
    } else if (o.headAngleDeg < 0) {
        EXPECT_FALSE(r.positive) << what;
    }
}

struct HeadCase {
    int width, height;
    double angle;
};

TEST(SampleTapeGuil, FindsTheHeadUprightAndTurnedEitherWay) {
    // Below 540 rows the halved template is too small to tell the turn.
    const HeadCase cases[] = {{640, 360, 0.0},  {960, 540, 0.0},  {960, 540, 1.5},  {960, 540, -1.5},
                              {960, 540, 3.0},  {960, 540, -3.0}, {1280, 720, 2.0}, {1280, 720, -2.0},
                              {1280, 720, 3.0}, {1280, 720, -3.0}};
    for (const auto& c : cases) {
        sampletape::SampleTapeOptions o;
        o.width = c.width;
        o.height = c.height;
        o.headAngleDeg = c.angle;
        o.events = sampletape::defaultEvents(o.seconds, false);
        const std::string what = std::to_string(c.height) + "p at " + std::to_string(c.angle);
        const int middle = sampletape::frameCount(o) / 2;
        const auto r = sampletape::findHeadLikeTheSearch(sampletape::renderFrame(o, middle),
                                                         sampletape::headTemplate(o), settingsFor(o));
        expectHeadFound(r, o, what);
    }
}

TEST(SampleTapeGuil, NoHeadNoCandidate) {
    sampletape::SampleTapeOptions o;
    o.width = 1280;
    o.height = 720;
    o.renderHead = false;
    const auto r =
        sampletape::findHeadLikeTheSearch(sampletape::renderFrame(o, 40), sampletape::headTemplate(o), settingsFor(o));
    EXPECT_FALSE(r.found) << "votes " << r.positionVotes;
}

TEST(SampleTapeGuil, FindsTheHeadInTheDecodedMiddleFrame) {
    const auto root = testing_support::makeTestFolder();
    sampletape::SampleTapeOptions o;
    o.width = 1280;
    o.height = 720;
    o.seconds = 2;
    o.headAngleDeg = -2;
    o.events = {};
    const auto truth = sampletape::makeSampleTape(o, root);
    cv::VideoCapture capture(truth.videoPath.string(), VIDEO_BACK_END);
    const int n = static_cast<int>(capture.get(cv::CAP_PROP_FRAME_COUNT));
    capture.set(cv::CAP_PROP_POS_FRAMES, n / 2);
    cv::Mat middle;
    ASSERT_TRUE(capture.read(middle));
    const cv::Mat templ = cv::imread(truth.headTemplatePath.string(), cv::IMREAD_GRAYSCALE);
    expectHeadFound(sampletape::findHeadLikeTheSearch(middle, templ, settingsFor(o)), o, "decoded");
}

}  // namespace
