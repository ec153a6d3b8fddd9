// The camera and room disturbances of the sample tape maker: each one of the
// size asked for, where it was asked for, and none of them in a tape that asks
// for none.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "area_measure.h"
#include "deck_layout.h"
#include "sample_tape.h"
#include "test_support.h"

namespace {

using sampletape::EventKind;
using sampletape::SampleTapeOptions;

// A clean, small scene: no noise or light drift of its own, so that each
// disturbance shows alone.
SampleTapeOptions quietScene() {
    SampleTapeOptions o;
    o.width = 640;
    o.height = 360;
    o.seconds = 4;
    o.noiseLevel = 0;
    o.flicker = 0;
    o.events = {};
    return o;
}

double stillMean(const SampleTapeOptions& o, int index) {
    const cv::Mat frame = sampletape::renderFrame(o, index);
    return cv::mean(frame(sampletape::stillArea(o).boundingRect()))[0];
}

cv::Mat grey(const SampleTapeOptions& o, int index, const cv::Rect& rect) {
    cv::Mat grey;
    cv::cvtColor(sampletape::renderFrame(o, index)(rect), grey, cv::COLOR_BGR2GRAY);
    cv::Mat f;
    grey.convertTo(f, CV_32F);
    return f;
}

TEST(SampleTapeDisturbance, NoneAskedLeavesTheFramesAsTheyWere) {
    const SampleTapeOptions plain = quietScene();
    EXPECT_FALSE(sampletape::hasDisturbances(plain));
    for (int index : {0, 40, 99}) EXPECT_EQ(sampletape::disturbanceGain(plain, index), 1.0);
    // A disturbance of size 0 is none.
    SampleTapeOptions zero = plain;
    zero.mainsHz = 100;
    EXPECT_FALSE(sampletape::hasDisturbances(zero));
    const cv::Mat a = sampletape::renderFrame(plain, 30), b = sampletape::renderFrame(zero, 30);
    EXPECT_EQ(cv::norm(a, b, cv::NORM_INF), 0);
}

TEST(SampleTapeDisturbance, ExposureStepsAndDriftHaveTheirSize) {
    SampleTapeOptions o = quietScene();
    o.exposureStep = 0.15;
    o.exposureStepMs = 1000;
    EXPECT_TRUE(sampletape::hasDisturbances(o));
    // Levels 0, +1, 0, -1 from one second to the next (frames 24 and 25 lie
    // either side of the first step).
    EXPECT_NEAR(stillMean(o, 25) / stillMean(o, 24), 1.15, 0.01);
    EXPECT_NEAR(stillMean(o, 50) / stillMean(o, 49), 1 / 1.15, 0.01);
    EXPECT_NEAR(stillMean(o, 75) / stillMean(o, 74), 0.85, 0.01);
    EXPECT_NEAR(stillMean(o, 13) / stillMean(o, 12), 1.0, 0.002);  // no step between them
    SampleTapeOptions d = quietScene();
    d.exposureDrift = 0.1;
    EXPECT_NEAR(stillMean(d, 99) / stillMean(d, 0), 1.0 + 0.1 * 99 / 100.0, 0.01);
}

// Zero crossings of the gain about 1 in one second of frames, twice the
// frequency the camera sees.
int crossingsPerSecond(const SampleTapeOptions& o) {
    const int n = static_cast<int>(std::lround(o.fps));
    int crossings = 0;
    for (int i = 1; i < n; ++i)
        if ((sampletape::disturbanceGain(o, i) - 1) * (sampletape::disturbanceGain(o, i - 1) - 1) < 0) ++crossings;
    return crossings;
}

TEST(SampleTapeDisturbance, MainsFlickerIsAliasedByTheFrameRate) {
    struct Case {
        double fps, mainsHz, seenHz;
    };
    // 100 Hz light at 29.97 fps shows as about 10 Hz, 120 Hz at 25 fps as 5 Hz;
    // 100 Hz at 25 fps is the same in every frame.
    for (const Case c : {Case{29.97, 100, 10.09}, Case{25, 120, 5}, Case{30, 120, 0}, Case{25, 100, 0}}) {
        SampleTapeOptions o = quietScene();
        o.fps = c.fps;
        o.mainsHz = c.mainsHz;
        o.mainsFlicker = 0.05;
        const int crossings = crossingsPerSecond(o);
        EXPECT_NEAR(crossings, 2 * c.seenHz, 2) << c.fps << " fps under " << c.mainsHz << " Hz";
        double low = 2, high = 0;
        for (int i = 0; i < 30; ++i) {
            low = std::min(low, sampletape::disturbanceGain(o, i));
            high = std::max(high, sampletape::disturbanceGain(o, i));
        }
        EXPECT_LE(high, 1.05 + 1e-9);
        EXPECT_GE(low, 0.95 - 1e-9);
        // Seen: the whole swing; not seen: none.
        EXPECT_NEAR(high - low, c.seenHz > 0 ? 0.1 : 0.0, 0.02) << c.fps << " fps under " << c.mainsHz << " Hz";
    }
}

TEST(SampleTapeDisturbance, CameraDriftAndBreathingMoveTheDeckByTheirSize) {
    // The head assembly: still, with edges both ways.
    SampleTapeOptions o = quietScene();
    o.driftPx = 6;
    const cv::Rect head = sampletape::headTemplateRect(o);
    const cv::Point2d drift = cv::phaseCorrelate(grey(o, 0, head), grey(o, 99, head));
    EXPECT_NEAR(drift.x, 6 * 99 / 100.0, 0.3);
    EXPECT_NEAR(drift.y, 3 * 99 / 100.0, 0.3);
    // Breathing: the deck moves away from the frame's centre by the scale's
    // change times its distance; at 1.25 s the 0.2 Hz sine is at its peak.
    SampleTapeOptions b = quietScene();
    b.breathing = 0.03;
    const cv::Point2d moved = cv::phaseCorrelate(grey(b, 0, head), grey(b, 31, head));
    const double expect = 0.03 * std::sin(2 * CV_PI * 0.2 * 1.24);
    EXPECT_NEAR(moved.x, expect * (head.x + head.width / 2.0 - b.width / 2.0), 0.3);
    // The patch itself grows by 3 %: its shift is measured within half a pixel.
    EXPECT_NEAR(moved.y, expect * (head.y + head.height / 2.0 - b.height / 2.0), 0.6);
    const cv::Point2d still = cv::phaseCorrelate(grey(quietScene(), 0, head), grey(quietScene(), 31, head));
    EXPECT_LT(std::hypot(still.x, still.y), 0.05);
}

TEST(SampleTapeDisturbance, GlintsBrightenTheTapeInSpotsThatMove) {
    SampleTapeOptions o = quietScene();
    SampleTapeOptions g = o;
    g.glints = 40;
    g.glintStrength = 150;
    const cv::RotatedRect tape = sampletape::trueTapeArea(o);
    EXPECT_GT(sampletape::meanBrightness(sampletape::renderFrame(g, 50), tape),
              sampletape::meanBrightness(sampletape::renderFrame(o, 50), tape) + 5);
    // Another frame has them elsewhere: the mean moves more from frame to frame.
    double plainMove = 0, glintMove = 0;
    for (int i = 40; i < 50; ++i) {
        plainMove += std::abs(sampletape::meanBrightness(sampletape::renderFrame(o, i + 1), tape) -
                              sampletape::meanBrightness(sampletape::renderFrame(o, i), tape));
        glintMove += std::abs(sampletape::meanBrightness(sampletape::renderFrame(g, i + 1), tape) -
                              sampletape::meanBrightness(sampletape::renderFrame(g, i), tape));
    }
    EXPECT_GT(glintMove, 3 * plainMove + 10);
}

TEST(SampleTapeDisturbance, DarkSpliceOnDarkTapeKeepsTheBrightnessAndChangesTheColour) {
    SampleTapeOptions o = quietScene();
    o.tapeColour = {{28, 44, 70}};  // dark brown
    o.events = {{EventKind::darkSplice, 2000, 400}};
    EXPECT_TRUE(sampletape::hasDisturbances(o));
    const sampletape::EventTruth truth = sampletape::plantedEventTruth(o, o.events[0]);
    const cv::Rect box = sampletape::trueTapeArea(o).boundingRect();
    const cv::Scalar before = cv::mean(sampletape::renderFrame(o, truth.firstFrame - 3)(box));
    // In the middle of the stretch the splice covers the whole area.
    const cv::Scalar during = cv::mean(sampletape::renderFrame(o, (truth.firstFrame + truth.lastFrame) / 2)(box));
    EXPECT_NEAR(before[0], 28, 6);
    EXPECT_NEAR(before[2], 70, 6);
    EXPECT_LT(std::abs((during[0] + during[1] + during[2]) - (before[0] + before[1] + before[2])), 6);
    EXPECT_NEAR(during[0], 70, 8);  // blue and red exchanged
    EXPECT_NEAR(during[2], 28, 8);
}

TEST(SampleTapeDisturbance, LighterTapeBrightensOnlyItsStretchAndKeepsTheHue) {
    SampleTapeOptions o = quietScene();
    o.events = {{EventKind::lighterTape, 2000, 400}};
    const sampletape::EventTruth truth = sampletape::plantedEventTruth(o, o.events[0]);
    EXPECT_STREQ(sampletape::eventKindName(EventKind::lighterTape), "lighterTape");
    const cv::Rect box = sampletape::trueTapeArea(o).boundingRect();
    const int middle = (truth.firstFrame + truth.lastFrame) / 2;
    // The box reaches over the head above the tape: there nothing changes; on
    // the tape every pixel is brighter by the factor.
    const cv::Mat during = sampletape::renderFrame(o, middle)(box),
                  plain = sampletape::renderFrame(quietScene(), middle)(box);
    cv::Mat changed;
    cv::compare(during, plain, changed, cv::CMP_NE);
    cv::cvtColor(changed, changed, cv::COLOR_BGR2GRAY);
    EXPECT_GT(cv::countNonZero(changed), box.area() / 3);
    for (int c = 0; c < 3; ++c) {
        cv::Mat a, b;
        cv::extractChannel(during, a, c);
        cv::extractChannel(plain, b, c);
        EXPECT_NEAR(cv::mean(a, changed)[0] / cv::mean(b, changed)[0], sampletape::LIGHTER_TAPE_GAIN, 0.05) << c;
    }
    // Before and after the stretch the tape is as without it.
    for (int index : {truth.firstFrame - 1, truth.lastFrame + 1})
        EXPECT_EQ(cv::norm(sampletape::renderFrame(o, index)(box), sampletape::renderFrame(quietScene(), index)(box),
                           cv::NORM_INF),
                  0)
            << index;
}

TEST(SampleTapeDisturbance, BitRateSetsTheFileSizeAndTheTruthListsTheDisturbances) {
    SampleTapeOptions o = quietScene();
    o.width = 320;
    o.height = 180;
    o.seconds = 3;
    o.noiseLevel = 8;
    o.bitrateKbps = 150;
    o.keyFrameInterval = 25;
    const auto folder = testing_support::makeTestFolder();
    const sampletape::SampleTapeTruth truth = sampletape::makeSampleTape(o, folder);
    const double kbits = std::filesystem::file_size(truth.videoPath) * 8 / 1000.0;
    EXPECT_NEAR(kbits / o.seconds, 150, 60);
    EXPECT_NE(truth.encoder.find("150 kbit/s"), std::string::npos);
    ASSERT_TRUE(truth.json.contains("Disturbances"));
    EXPECT_EQ(truth.json["Disturbances"]["BitrateKbps"], 150);
    EXPECT_EQ(truth.json["Disturbances"]["Noise"], 8.0);
    // A tape without disturbances has no such key, as before.
    SampleTapeOptions plain = quietScene();
    plain.width = 320;
    plain.height = 180;
    plain.seconds = 1;
    EXPECT_FALSE(
        sampletape::makeSampleTape(plain, testing_support::makeTestFolder() / "plain").json.contains("Disturbances"));
}

// What ffprobe says of the video stream of a file: `entries` as for its
// -show_entries, one value a line, without blank lines.
std::string probeVideo(const std::filesystem::path& video, const std::string& entries) {
    const testing_support::ProgramResult r = testing_support::runProgram(
        "/usr/bin/ffprobe",
        {"-v", "error", "-select_streams", "v:0", "-show_entries", entries, "-of", "csv=p=0", video.string()},
        video.parent_path());
    EXPECT_EQ(r.status, 0) << r.err;
    std::string out;
    for (size_t at = 0, end; at < r.out.size(); at = end + 1) {
        end = std::min(r.out.find('\n', at), r.out.size());
        if (end > at) out += r.out.substr(at, end - at) + "\n";
    }
    return out;
}

// A few frames of a tiny tape, made into folder.
sampletape::SampleTapeTruth tinyTape(SampleTapeOptions o, const std::string& folder) {
    o.width = 320;
    o.height = 180;
    o.seconds = 0.2;
    return sampletape::makeSampleTape(o, testing_support::makeTestFolder() / folder);
}

TEST(SampleTapeDisturbance, RotationIsTheContainersDisplayMatrixAndLeavesTheFrames) {
    const sampletape::SampleTapeTruth plain = tinyTape(quietScene(), "plain");
    EXPECT_EQ(probeVideo(plain.videoPath, "stream_side_data=rotation"), "");
    const std::string plainFrames = probeVideo(plain.videoPath, "frame=width,height,pkt_size");
    // ffprobe gives the matrix's counter-clockwise turn, from -180 to 180.
    for (const auto& [deg, probed] : std::vector<std::pair<int, std::string>>{{90, "-90"}, {180, "-180"}, {270, "90"}})
        for (const std::string container : {"mp4", "mov"}) {
            SampleTapeOptions o = quietScene();
            o.container = container;
            o.rotateDeg = deg;
            const sampletape::SampleTapeTruth t = tinyTape(o, container + std::to_string(deg));
            EXPECT_EQ(probeVideo(t.videoPath, "stream_side_data=rotation"), probed + "\n") << deg << " " << container;
            EXPECT_EQ(t.json["Disturbances"]["RotateDeg"], deg);
            // The pictures are coded as without the rotation.
            if (container == "mp4") {
                EXPECT_EQ(probeVideo(t.videoPath, "frame=width,height,pkt_size"), plainFrames);
            }
        }
    SampleTapeOptions avi = quietScene();
    avi.container = "avi";
    avi.rotateDeg = 90;
    EXPECT_THROW(tinyTape(avi, "avi"), std::runtime_error);
}

TEST(SampleTapeDisturbance, TurnedCameraCodesTheFramesTurnedAndTheMatrixTurnsThemBack) {
    SampleTapeOptions small = quietScene();
    small.width = 320;
    small.height = 180;
    const cv::Mat rendered = sampletape::renderFrame(small, 0);
    struct Case {
        int deg;
        std::string coded, probed;
        cv::RotateFlags turn;  // how the coded frames are turned from the rendered ones
    };
    for (const Case& c :
         {Case{90, "180,320", "-90", cv::ROTATE_90_COUNTERCLOCKWISE}, Case{180, "320,180", "-180", cv::ROTATE_180},
          Case{270, "180,320", "90", cv::ROTATE_90_CLOCKWISE}}) {
        SampleTapeOptions o = quietScene();
        o.rotateDeg = c.deg;
        o.cameraTurned = true;
        const sampletape::SampleTapeTruth t = tinyTape(o, "turned" + std::to_string(c.deg));
        // The first frame's line also holds its side data.
        EXPECT_EQ(probeVideo(t.videoPath, "stream=width,height").substr(0, c.coded.size()), c.coded) << c.deg;
        EXPECT_EQ(probeVideo(t.videoPath, "stream_side_data=rotation"), c.probed + "\n") << c.deg;
        EXPECT_EQ(t.json["Disturbances"]["CameraTurned"], true);
        // The coded picture (read without the matrix) is the rendered one
        // turned, within the coding's loss, and far from the unturned one.
        cv::VideoCapture capture(t.videoPath.string());
        capture.set(cv::CAP_PROP_ORIENTATION_AUTO, 0);
        cv::Mat decoded;
        ASSERT_TRUE(capture.read(decoded));
        cv::Mat turned;
        cv::rotate(rendered, turned, c.turn);
        ASSERT_EQ(decoded.size(), turned.size()) << c.deg;
        EXPECT_LT(cv::norm(decoded, turned, cv::NORM_L1) / rendered.total(), 3 * 3.0) << c.deg;
        if (c.deg == 180) {
            EXPECT_GT(cv::norm(decoded, rendered, cv::NORM_L1) / rendered.total(), 3 * 10.0);
        }
    }
    SampleTapeOptions alone = quietScene();
    alone.cameraTurned = true;  // nothing to turn back
    EXPECT_THROW(sampletape::renderFrame(alone, 0), std::runtime_error);
}

TEST(SampleTapeDisturbance, StoredWidthSqueezesThePictureIntoWidePixels) {
    // 320 picture columns in 224 coded ones: pixels 10:7 wide.
    SampleTapeOptions o = quietScene();
    o.storedWidth = 224;
    const sampletape::SampleTapeTruth t = tinyTape(o, "squeezed");
    EXPECT_EQ(probeVideo(t.videoPath, "stream=width,height,sample_aspect_ratio"), "224,180,10:7\n") << t.encoder;
    EXPECT_EQ(t.json["Width"], 224);
    EXPECT_EQ(t.json["Disturbances"]["PictureWidth"], 320);
    // The coded frame is the picture squeezed across, within the coding's
    // loss, and far from the picture cut to that width.
    SampleTapeOptions picture = quietScene();
    picture.width = 320;
    picture.height = 180;
    const cv::Mat rendered = sampletape::renderFrame(picture, 0);
    cv::Mat squeezed;
    cv::resize(rendered, squeezed, cv::Size(224, 180), 0, 0, cv::INTER_AREA);
    cv::VideoCapture capture(t.videoPath.string());
    cv::Mat decoded;
    ASSERT_TRUE(capture.read(decoded));
    ASSERT_EQ(decoded.size(), squeezed.size());
    EXPECT_LT(cv::norm(decoded, squeezed, cv::NORM_L1) / squeezed.total(), 3 * 3.0);
    EXPECT_GT(cv::norm(decoded, rendered(cv::Rect(48, 0, 224, 180)), cv::NORM_L1) / squeezed.total(), 3 * 6.0);
    // Every position of the truth is in coded pixels, and so are the templates.
    const cv::RotatedRect tape = sampletape::trueTapeArea(picture);
    EXPECT_NEAR(t.json["TapeArea"]["CenterX"].get<double>(), tape.center.x * 0.7, 1e-3);
    EXPECT_NEAR(t.json["TapeArea"]["Width"].get<double>(), tape.size.width * 0.7, 1e-3);
    EXPECT_EQ(t.json["TapeArea"]["CenterY"].get<double>(), tape.center.y);
    EXPECT_NEAR(t.tape.center.x, tape.center.x * 0.7, 1e-3);
    const cv::Mat head = cv::imread(t.headTemplatePath.string(), cv::IMREAD_GRAYSCALE);
    EXPECT_EQ(head.cols, static_cast<int>(std::lround(sampletape::headTemplate(picture).cols * 0.7)));
    EXPECT_EQ(head.rows, sampletape::headTemplate(picture).rows);
    // A turned head cannot be squeezed into an upright rectangle.
    SampleTapeOptions turned = o;
    turned.headAngleDeg = 2;
    EXPECT_THROW(tinyTape(turned, "turned"), std::runtime_error);
}

TEST(SampleTapeDisturbance, VaryingRateDrawsAndStampsEachFrameAtItsOwnInstant) {
    SampleTapeOptions o = quietScene();
    o.vfrShare = 0.3;
    const double periodMs = 1000.0 / o.fps;
    // Early and late within the share, in order, the first frame at 0; each
    // frame drawn at its instant (the tape runs by then, from frame 2 on).
    EXPECT_EQ(sampletape::frameTimeMs(o, 0), 0.0);
    double largest = 0;
    for (int i = 1; i < 100; ++i) {
        const double shift = sampletape::frameTimeMs(o, i) - i * periodMs;
        EXPECT_LE(std::abs(shift), 0.3 * periodMs + 1e-9) << i;
        largest = std::max(largest, std::abs(shift));
    }
    EXPECT_GT(largest, 0.25 * periodMs);
    EXPECT_EQ(cv::norm(sampletape::renderFrame(o, 0), sampletape::renderFrame(quietScene(), 0), cv::NORM_INF), 0);
    EXPECT_GT(cv::norm(sampletape::renderFrame(o, 5), sampletape::renderFrame(quietScene(), 5), cv::NORM_INF), 50);

    // The container holds those instants (at its 90 kHz clock); without the
    // option the frames are one period apart.
    o.seconds = 0.4;
    const sampletape::SampleTapeTruth t = tinyTape(o, "vfr");
    const std::string probed = probeVideo(t.videoPath, "frame=best_effort_timestamp_time");
    std::vector<double> times;
    for (size_t at = 0, end; at < probed.size(); at = end + 1) {
        end = probed.find('\n', at);
        times.push_back(std::stod(probed.substr(at, end - at)) * 1000);
    }
    ASSERT_EQ(times.size(), static_cast<size_t>(t.frameCount));
    ASSERT_EQ(t.json["FrameTimesMs"].size(), times.size());
    for (size_t i = 0; i < times.size(); ++i) {
        EXPECT_NEAR(times[i] - times[0], t.json["FrameTimesMs"][i].get<double>(), 0.02) << i;
        if (i > 0) {
            EXPECT_GT(times[i], times[i - 1]);
        }
    }
    EXPECT_EQ(t.json["Disturbances"]["VfrShare"], 0.3);
    SampleTapeOptions plain = quietScene();
    plain.seconds = 0.4;
    const sampletape::SampleTapeTruth p = tinyTape(plain, "constant");
    EXPECT_FALSE(p.json.contains("FrameTimesMs"));
    const std::string constant = probeVideo(p.videoPath, "frame=best_effort_timestamp_time");
    size_t at = 0;
    for (int i = 0; i < p.frameCount; ++i) {
        const size_t end = constant.find('\n', at);
        EXPECT_NEAR(std::stod(constant.substr(at, end - at)) * 1000, i * periodMs, 0.02) << i;
        at = end + 1;
    }
    SampleTapeOptions avi = o;
    avi.container = "avi";
    EXPECT_THROW(tinyTape(avi, "avi"), std::runtime_error);
}

TEST(SampleTapeDisturbance, ShadowFallsOnTheCapstanAndStaysOffTheTape) {
    SampleTapeOptions o = quietScene();
    o.shadowMs = 1000;
    o.shadowDepth = 0.4;
    EXPECT_TRUE(sampletape::hasDisturbances(o));
    const cv::Rect capstan = sampletape::trueCapstanArea(o).boundingRect(),
                   tape = sampletape::trueTapeArea(o).boundingRect();
    const SampleTapeOptions plain = quietScene();
    // Before it (frame 24 at 960 ms) nothing differs; once in place (1.6 s)
    // the capstan area has lost the share of its light and the tape area none.
    EXPECT_EQ(cv::norm(sampletape::renderFrame(o, 24), sampletape::renderFrame(plain, 24), cv::NORM_INF), 0);
    const cv::Mat shaded = sampletape::renderFrame(o, 40), lit = sampletape::renderFrame(plain, 40);
    EXPECT_NEAR(cv::mean(shaded(capstan))[1] / cv::mean(lit(capstan))[1], 0.6, 0.02);
    EXPECT_EQ(cv::norm(shaded(tape), lit(tape), cv::NORM_INF), 0);
    // On its way in (1.25 s) it covers the right part of the area only.
    const cv::Mat coming = sampletape::renderFrame(o, 31);
    const cv::Rect left(capstan.x, capstan.y, capstan.width / 4, capstan.height);
    EXPECT_EQ(cv::norm(coming(left), sampletape::renderFrame(plain, 31)(left), cv::NORM_INF), 0);
    EXPECT_LT(cv::mean(coming(capstan))[1], 0.95 * cv::mean(lit(capstan))[1]);
}

// The shift along the tape (columns, the tape runs right) at which the odd
// rows of the tape band match the even rows above them best: how far the tape
// moved from the first field to the second. Only the tape left of the capstan
// counts (the pinch roller stands in front of it further right).
int fieldShift(const cv::Mat& frame, const SampleTapeOptions& o) {
    const sampletape::Layout l = sampletape::makeLayout(o);
    cv::Mat grey;
    cv::cvtColor(frame, grey, cv::COLOR_BGR2GRAY);
    const int most = static_cast<int>(std::lround(sampletape::tapePixelsPerFrame(o)));
    int best = -1;
    double bestError = 1e18;
    for (int shift = 0; shift <= most; ++shift) {
        double error = 0;
        for (int y = l.tapeTop + 2 - l.tapeTop % 2 + 1; y < l.tapeBottom - 1; y += 2) {
            const uchar* even = grey.ptr<uchar>(y - 1);
            const uchar* odd = grey.ptr<uchar>(y);
            for (int x = most; x < static_cast<int>(l.capX0) - 2; ++x) error += std::abs(odd[x] - even[x - shift]);
        }
        if (error < bestError) bestError = error, best = shift;
    }
    return best;
}

TEST(SampleTapeDisturbance, InterlacedFieldsAreTakenHalfAPeriodApart) {
    const SampleTapeOptions progressive = quietScene();
    SampleTapeOptions o = progressive;
    o.interlaced = true;
    EXPECT_TRUE(sampletape::hasDisturbances(o));
    EXPECT_EQ(sampletape::fieldTimeMs(o, 50, 1) - sampletape::fieldTimeMs(o, 50, 0), 20.0);
    EXPECT_EQ(sampletape::fieldTimeMs(progressive, 50, 1), sampletape::fieldTimeMs(progressive, 50, 0));
    // At speed the tape moves half a frame's travel between the fields (44
    // columns at 360 rows and 15 ips); a progressive frame has no comb.
    const int halfTravel = static_cast<int>(std::lround(sampletape::tapePixelsPerFrame(o) / 2));
    ASSERT_EQ(halfTravel, 44);
    const cv::Mat woven = sampletape::renderFrame(o, 50), whole = sampletape::renderFrame(progressive, 50);
    EXPECT_NEAR(fieldShift(woven, o), halfTravel, 1);
    EXPECT_EQ(fieldShift(whole, o), 0);
    // The top field is the progressive frame's even rows; the bottom field
    // differs from its odd rows only where something moves (the tape band and
    // the capstan shaft), never on the still deck.
    const sampletape::Layout l = sampletape::makeLayout(o);
    cv::Mat differs;
    cv::compare(woven, whole, differs, cv::CMP_NE);
    cv::cvtColor(differs, differs, cv::COLOR_BGR2GRAY);
    for (int y = 0; y < differs.rows; y += 2) EXPECT_EQ(cv::countNonZero(differs.row(y)), 0) << "row " << y;
    const cv::Rect band(0, l.tapeTop, o.width, l.tapeBottom - l.tapeTop);
    EXPECT_GT(cv::countNonZero(differs(band)), band.area() / 4);
    differs(band).setTo(0);
    const int shaftX = static_cast<int>(l.capX0) - 1, shaftY = static_cast<int>(l.capTop) - 1;
    const cv::Rect shaft(shaftX, shaftY, static_cast<int>(l.capX1) + 2 - shaftX,
                         static_cast<int>(l.capBottom) + 2 - shaftY);
    EXPECT_GT(cv::countNonZero(differs(shaft)), 0);
    differs(shaft).setTo(0);
    EXPECT_EQ(cv::countNonZero(differs), 0);
    // Each field has its own light: an exposure step between the two fields
    // of frame 24 (at 960 and 980 ms) brightens only the bottom one.
    SampleTapeOptions step = o;
    step.exposureStep = 0.15;
    step.exposureStepMs = 970;
    const cv::Mat stepped = sampletape::renderFrame(step, 24)(sampletape::stillArea(o).boundingRect());
    double top = 0, bottom = 0;
    for (int y = 0; y + 1 < stepped.rows; y += 2) {
        top += cv::mean(stepped.row(y))[0];
        bottom += cv::mean(stepped.row(y + 1))[0];
    }
    EXPECT_NEAR(bottom / top, 1.15, 0.02);
}

TEST(SampleTapeDisturbance, InterlacedVideoIsCodedAsFieldsTopFirst) {
    // Fifteen tiny frames: the tape is at speed from frame 7 on; coded finely
    // enough for its faint texture to survive.
    SampleTapeOptions o = quietScene();
    o.width = 320;
    o.height = 180;
    o.seconds = 0.6;
    o.crf = 12;
    o.interlaced = true;
    const auto folder = testing_support::makeTestFolder();
    const sampletape::SampleTapeTruth t = sampletape::makeSampleTape(o, folder / "interlaced");
    EXPECT_EQ(probeVideo(t.videoPath, "stream=field_order"), "tt\n");
    // Every frame says it is interlaced, top field first (the first also
    // carries the encoder's side data).
    const std::string frames = probeVideo(t.videoPath, "frame=interlaced_frame,top_field_first");
    int interlacedFrames = 0;
    for (size_t at = 0, end; at < frames.size(); at = end + 1) {
        end = frames.find('\n', at);
        EXPECT_EQ(frames.compare(at, 3, "1,1"), 0) << frames.substr(at, end - at);
        ++interlacedFrames;
    }
    EXPECT_EQ(interlacedFrames, t.frameCount);
    EXPECT_EQ(t.json["Disturbances"]["Interlaced"], true);
    EXPECT_NE(t.encoder.find("interlaced, top field first"), std::string::npos);
    // The decoded frames keep the comb, the progressive tape's have none.
    const int halfTravel = static_cast<int>(std::lround(sampletape::tapePixelsPerFrame(o) / 2));
    auto decodedShift = [&o](const std::filesystem::path& video) {
        cv::VideoCapture capture(video.string());
        cv::Mat decoded;
        for (int i = 0; i <= 10; ++i) EXPECT_TRUE(capture.read(decoded));
        return decoded.empty() ? -1 : fieldShift(decoded, o);
    };
    EXPECT_NEAR(decodedShift(t.videoPath), halfTravel, 1);
    SampleTapeOptions plain = o;
    plain.interlaced = false;
    const sampletape::SampleTapeTruth p = sampletape::makeSampleTape(plain, folder / "progressive");
    EXPECT_EQ(probeVideo(p.videoPath, "stream=field_order"), "progressive\n");
    EXPECT_FALSE(p.json.contains("Disturbances"));
    EXPECT_EQ(decodedShift(p.videoPath), 0);
    // An odd field height, or a container without H.264, is refused.
    SampleTapeOptions odd = o;
    odd.height = 182;
    EXPECT_THROW(sampletape::renderFrame(odd, 0), std::runtime_error);
    SampleTapeOptions avi = o;
    avi.container = "avi";
    EXPECT_THROW(sampletape::makeSampleTape(avi, folder / "avi"), std::runtime_error);
}

}  // namespace
