// Videos made by the sample tape maker: they decode with the frame count and
// rate asked for, the working folder holds every file, and with the shipped
// thresholds the analyser's scan reports the planted events, and nothing else.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <regex>
#include <sstream>

#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include "config/configuration.h"
#include "config/program_state.h"
#include "sample_scan.h"
#include "sample_tape.h"
#include "scan/video_scan.h"
#include "test_support.h"
#include "util/frame_measurements.h"
#include "util/time_label.h"
#include "video/video_input.h"

namespace fs = std::filesystem;
using sampletape::EventKind;

namespace {

nlohmann::json readJson(const fs::path& path) {
    std::ifstream in(path);
    nlohmann::json j;
    in >> j;
    return j;
}

struct DecodeCase {
    const char* container;
    int width, height;
    double fps, seconds;
};

TEST(SampleTapeVideo, DecodesWithTheFrameCountAndRateAskedFor) {
    const DecodeCase cases[] = {
        {"mp4", 640, 360, 25, 3},
        {"mov", 640, 360, 30, 2},
        {"avi", 640, 360, 25, 2},
        {"mp4", 1920, 1080, 25, 1},
    };
    const fs::path root = testing_support::makeTestFolder();
    for (const auto& c : cases) {
        sampletape::SampleTapeOptions o;
        o.container = c.container;
        o.width = c.width;
        o.height = c.height;
        o.fps = c.fps;
        o.seconds = c.seconds;
        o.events = {{EventKind::splice, 1000, 80}};
        const std::string what = std::string(c.container) + " " + std::to_string(c.height) + "p";
        const fs::path work = root / (std::string(c.container) + std::to_string(c.height));
        const auto truth = sampletape::makeSampleTape(o, work);
        const int expected = static_cast<int>(std::lround(c.fps * c.seconds));
        EXPECT_EQ(truth.frameCount, expected) << what;
        EXPECT_EQ(truth.videoPath, work / "PreservationAudioVisualFile" / ("sample_tape." + std::string(c.container)));
        cv::VideoCapture capture(truth.videoPath.string(), VIDEO_BACK_END);
        ASSERT_TRUE(capture.isOpened()) << what;
        EXPECT_EQ(static_cast<int>(capture.get(cv::CAP_PROP_FRAME_COUNT)), expected) << what;
        EXPECT_DOUBLE_EQ(capture.get(cv::CAP_PROP_FPS), c.fps) << what;
        int read = 0;
        cv::Mat frame;
        while (capture.read(frame)) {
            ASSERT_EQ(frame.size(), cv::Size(c.width, c.height)) << what;
            ++read;
        }
        EXPECT_EQ(read, expected) << what;
    }
}

TEST(SampleTapeVideo, WorkingFolderHoldsCorvathFileGroundTruthTemplatesAndConfiguration) {
    const fs::path root = testing_support::makeTestFolder();
    sampletape::SampleTapeOptions o;
    o.width = 640;
    o.height = 360;
    o.seconds = 4;
    o.name = "tape 7";
    o.templatesFolder = root / "input";
    o.configPath = root / "config" / "config.json";
    o.configWorkingPath = "../work";
    o.events = {{EventKind::splice, 1200, 80}, {EventKind::leader, 2000, 400}, {EventKind::tapeEnd, 3000, 0}};
    const auto truth = sampletape::makeSampleTape(o, root / "work");

    const nlohmann::json corvath = readJson(root / "work/temp/tape 7/Corvath_IrregularityFileOutput1.json");
    ASSERT_TRUE(corvath.at("Irregularities").is_array());
    const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    int atEvents = 0, elsewhere = 0;
    const int lastMs = sampletape::frameMs(o, truth.frameCount - 1);
    for (const auto& entry : corvath["Irregularities"]) {
        EXPECT_TRUE(std::regex_match(entry.at("IrregularityID").get<std::string>(), uuid)) << entry;
        const auto ms = parseTimeLabel(entry.at("TimeLabel").get<std::string>());
        ASSERT_TRUE(ms.has_value()) << entry;
        EXPECT_EQ(getTimeLabel(*ms), entry["TimeLabel"].get<std::string>());
        EXPECT_LE(*ms, lastMs);
        bool near = false;
        for (const auto& e : truth.events) near = near || (*ms >= e.firstMs && *ms <= e.lastMs);
        near ? ++atEvents : ++elsewhere;
    }
    EXPECT_GE(atEvents, 2);
    EXPECT_GE(elsewhere, 2);
    ASSERT_EQ(truth.corvath.size(), corvath["Irregularities"].size());

    const nlohmann::json ground = readJson(truth.groundTruthPath);
    EXPECT_EQ(truth.groundTruthPath.parent_path(), root / "work/temp/tape 7");
    EXPECT_EQ(ground.at("FrameCount"), 100);
    ASSERT_EQ(ground.at("Events").size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        const auto& e = ground["Events"][i];
        EXPECT_EQ(e.at("Kind"), sampletape::eventKindName(o.events[i].kind));
        EXPECT_EQ(e.at("FirstFrame"), truth.events[i].firstFrame);
        EXPECT_EQ(e.at("LastMs"), sampletape::frameMs(o, truth.events[i].lastFrame));
    }
    EXPECT_TRUE(ground["Events"][2].contains("CapstanFirstFrame"));
    EXPECT_EQ(ground.at("TapeArea").at("Width"), sampletape::trueTapeArea(o).size.width);

    const cv::Mat head = cv::imread((root / "input/readingHead.png").string(), cv::IMREAD_UNCHANGED);
    const cv::Mat capstan = cv::imread((root / "input/capstanKALMU058prova.png").string(), cv::IMREAD_UNCHANGED);
    ASSERT_FALSE(head.empty());
    ASSERT_FALSE(capstan.empty());
    EXPECT_EQ(head.channels(), 1);
    EXPECT_EQ(cv::countNonZero(head != sampletape::headTemplate(o)), 0);
    EXPECT_EQ(capstan.size(), sampletape::capstanTemplateRect(o).size());

    const nlohmann::json config = readJson(root / "config/config.json");
    EXPECT_EQ(config.at("WorkingPath"), "../work");
    EXPECT_EQ(config.at("FilesName"), "tape 7.mp4");
    EXPECT_EQ(config.at("Brands"), false);
    EXPECT_EQ(config.at("Speed"), 15.0);
    for (const char* key :
         {"TapeThresholdPercentual", "CapstanThresholdPercentual", "MinDist", "AngleThresh", "ScaleThresh", "PosThresh",
          "MinDistTape", "AngleThreshTape", "ScaleThreshTape", "PosThreshTape", "MinDistCapstan", "AngleThreshCapstan",
          "ScaleThreshCapstan", "PosThreshCapstan"})
        EXPECT_TRUE(config.contains(key) && config[key].is_number()) << key;
}

struct TuningCase {
    double speed;
    const char* container;
    double angle;
    bool brands;
    int keyFrames;  // frames from one key frame to the next
    double fps, seconds;
};

// Milliseconds after a report during which no frame is compared.
int minimumGapMs(double speed) { return speed == 7.5 ? 157 : 79; }

TEST(SampleTapeVideo, ShippedThresholdsFireOnPlantedEventsOnly) {
    // A camera-like group of pictures of two seconds puts key frames, which change
    // every still pixel, into the watched minute before the tape end. The tape
    // with brands is longer than a minute, so that its first frames come before
    // the capstan test's minute.
    const TuningCase cases[] = {{15.0, "mp4", 0.0, false, 250, 25, 9},
                                {7.5, "mp4", 0.0, false, 250, 30, 9},
                                {15.0, "mov", 2.0, false, 250, 25, 9},
                                {15.0, "mp4", 0.0, false, 50, 25, 9},
                                {15.0, "mp4", 0.0, true, 250, 25, 62}};
    const fs::path root = testing_support::makeTestFolder();
    for (const auto& c : cases) {
        sampletape::SampleTapeOptions o;
        o.width = 640;
        o.height = 360;
        o.fps = c.fps;
        o.seconds = c.seconds;
        o.tapeSpeedIps = c.speed;
        o.container = c.container;
        o.headAngleDeg = c.angle;
        o.brands = c.brands;
        o.keyFrameInterval = c.keyFrames;
        if (c.seconds > 60) o.preset = "ultrafast";  // halves the time to make the long tape
        const int endMs = static_cast<int>(1000 * c.seconds);
        o.events = {{EventKind::splice, 1500, 80},
                    {EventKind::leader, 2600, 800},
                    {EventKind::splice, 4000, 120},
                    {EventKind::tapeEnd, endMs - 1000, 0}};
        if (c.brands) o.events.push_back(sampletape::defaultEvents(o.seconds, true).front());
        std::ostringstream what;
        what << c.container << " at " << c.speed << " ips" << (c.brands ? " with brands" : "") << ", " << c.fps
             << " fps, " << c.seconds << " s, key frames every " << c.keyFrames;
        const fs::path folder = root / std::to_string(&c - cases);
        const auto truth = sampletape::makeSampleTape(o, folder);
        const std::vector<FrameMeasurement> rows = scanSample(truth, o, folder);
        ASSERT_FALSE(rows.empty()) << what.str();

        // Every planted event is reported in its frames: a brand by the brand
        // rule, the tape end once by the capstan test while the capstan area
        // changes.
        for (const auto& e : truth.events) {
            bool seen = false, seenByBrandRule = false;
            for (const auto& r : rows) {
                if (r.rule.empty() || r.frame < e.firstFrame || r.frame > e.lastFrame) continue;
                seen = true;
                seenByBrandRule = seenByBrandRule || r.rule == RULE_BRAND;
            }
            EXPECT_TRUE(seen) << what.str() << ": " << sampletape::eventKindName(e.kind) << " in frames "
                              << e.firstFrame << ".." << e.lastFrame;
            if (e.kind == EventKind::brand) {
                EXPECT_TRUE(seenByBrandRule) << what.str();
            }
        }
        const auto& end = truth.events[3];
        int capstanReports = 0;
        for (const auto& r : rows) {
            if (r.rule != RULE_CAPSTAN) continue;
            ++capstanReports;
            EXPECT_GE(r.frame, end.capstanFirstFrame) << what.str();
            EXPECT_LE(r.frame, end.capstanLastFrame) << what.str();
        }
        EXPECT_EQ(capstanReports, 1) << what.str();

        // Nothing is reported outside the planted events. After a report the
        // frames within the minimum gap are not compared, and the next
        // comparison weighs the brightness against the last compared frame: a
        // stretch that left the area during the gap can still fire just after it.
        const int gap = minimumGapMs(c.speed);
        const int frameStepMs = static_cast<int>(std::ceil(1000 / c.fps));
        for (const auto& r : rows) {
            if (r.rule.empty()) continue;
            bool inside = false;
            for (const auto& e : truth.events)
                inside = inside || (r.frame >= e.firstFrame && r.ms <= e.lastMs + gap + frameStepMs);
            EXPECT_TRUE(inside) << what.str() << ": " << r.rule << " report in frame " << r.frame
                                << " outside every planted event";
        }

        // Every frame after the first is compared but those within the minimum
        // gap after a report; the capstan test runs on the compared frames of
        // the last minute until it has fired, and on no other. The first frame
        // that breaks this is reported.
        const int durationMs = static_cast<int>(1000.0f * (static_cast<float>(truth.frameCount) / o.fps));
        int lastReportMs = -1000000;
        bool capstanFired = false;
        size_t next = 0;
        for (int index = 1; index < truth.frameCount; ++index) {
            const bool compared = next < rows.size() && rows[next].frame == index;
            // The decoder's positions, which the scan takes, are those of the
            // frames' instants truncated.
            const int ms = compared ? rows[next].ms : sampletape::frameMs(o, index);
            if (compared != (ms - lastReportMs > gap)) {
                ADD_FAILURE() << what.str() << ": frame " << index << " at " << ms << " ms, last report at "
                              << lastReportMs << " ms, " << (compared ? "compared" : "not compared");
                break;
            }
            if (!compared) continue;
            const FrameMeasurement& r = rows[next++];
            EXPECT_NEAR(r.ms, sampletape::frameMs(o, index), 1) << what.str();
            if (r.capstanChangedPercent.has_value() != (!capstanFired && durationMs - ms < 60000)) {
                ADD_FAILURE() << what.str() << ": frame " << index << " at " << ms << " ms of " << durationMs
                              << " ms, capstan test " << (r.capstanChangedPercent ? "made" : "not made");
                break;
            }
            if (!r.rule.empty()) lastReportMs = ms;
            capstanFired = capstanFired || r.rule == RULE_CAPSTAN;
        }
        EXPECT_EQ(next, rows.size()) << what.str();
    }
}

}  // namespace
