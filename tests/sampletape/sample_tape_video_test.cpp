// Videos made by the sample tape maker: they decode with the frame count and
// rate asked for, the working folder holds every file, and the shipped
// thresholds make the planted events fire, and nothing else, under the rules of
// the frame differencing.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <regex>

#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include "area_measure.h"
#include "sample_tape.h"
#include "test_support.h"
#include "util/time_label.h"
#include "util/video_input.h"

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

// The decisions of the frame differencing on a decoded video, with the true
// areas: the capstan test in the last minute, at most once; the tape test
// (changed share over the raised threshold and a brightness jump over 7); no
// comparison within the minimum gap after an irregularity.
std::vector<int> irregularFrames(const fs::path& video, const sampletape::SampleTapeOptions& o, bool& capstanFired,
                                 int& capstanFrame) {
    const nlohmann::json config = sampletape::sceneConfig(o, "");
    const float raise = o.brands ? (o.tapeSpeedIps == 15.0 ? 6.0f : 0.0f) : (o.tapeSpeedIps == 15.0 ? 20.0f : 21.0f);
    const float tapeThreshold = config["TapeThresholdPercentual"].get<float>() + raise;
    const float capstanThreshold = config["CapstanThresholdPercentual"].get<float>();
    const cv::RotatedRect tape = sampletape::trueTapeArea(o), capstan = sampletape::trueCapstanArea(o);
    cv::VideoCapture capture(video.string(), VIDEO_BACK_END);
    const int count = static_cast<int>(capture.get(cv::CAP_PROP_FRAME_COUNT));
    const float fps = static_cast<float>(capture.get(cv::CAP_PROP_FPS));
    const int duration = static_cast<int>(1000.0f * (static_cast<float>(count) / fps));
    const int gap = o.tapeSpeedIps == 7.5 ? 157 : 79;
    std::vector<int> found;
    cv::Mat previous, current;
    capture.read(previous);
    float lastIrregularity = -160.0f, mediaPrev = 0.0f;
    bool firstBrand = true;
    capstanFired = false;
    capstanFrame = -1;
    for (int index = 1; capture.read(current); ++index, previous = current.clone()) {
        const int position = static_cast<int>(capture.get(cv::CAP_PROP_POS_MSEC));
        if (!(position - lastIrregularity > gap)) continue;
        bool irregular = false;
        if (!capstanFired && duration - position < 60000) {
            const auto c = sampletape::measureChange(previous, current, capstan);
            if (c.changed > static_cast<float>(c.areaPixels) * capstanThreshold / 100.0f) {
                capstanFired = irregular = true;
                capstanFrame = index;
            }
        }
        if (!irregular) {
            const auto t = sampletape::measureChange(previous, current, tape);
            if (t.changed > static_cast<float>(t.areaPixels) * tapeThreshold / 100.0f) {
                if (mediaPrev > t.meanBrightness + 7 || t.meanBrightness - 7 > mediaPrev) irregular = true;
                // The first frame is at position 0, so the time since it is the position.
                if (o.brands && firstBrand && position > 5000) firstBrand = false, irregular = true;
            }
            mediaPrev = t.meanBrightness;
        }
        if (irregular) {
            found.push_back(index);
            lastIrregularity = static_cast<float>(position);
        }
    }
    return found;
}

struct TuningCase {
    double speed;
    const char* container;
    double angle;
    bool brands;
    int keyFrames;  // frames from one key frame to the next
};

TEST(SampleTapeVideo, ShippedThresholdsFireOnPlantedEventsOnly) {
    // A camera-like group of pictures of two seconds puts key frames, which change
    // every still pixel, into the watched minute before the tape end.
    const TuningCase cases[] = {{15.0, "mp4", 0.0, false, 250},
                                {7.5, "mp4", 0.0, false, 250},
                                {15.0, "mov", 2.0, false, 250},
                                {15.0, "mp4", 0.0, true, 250},
                                {15.0, "mp4", 0.0, false, 50}};
    const fs::path root = testing_support::makeTestFolder();
    for (const auto& c : cases) {
        sampletape::SampleTapeOptions o;
        o.width = 640;
        o.height = 360;
        o.seconds = 9;
        o.tapeSpeedIps = c.speed;
        o.container = c.container;
        o.headAngleDeg = c.angle;
        o.brands = c.brands;
        o.keyFrameInterval = c.keyFrames;
        o.events = {{EventKind::splice, 1500, 80},
                    {EventKind::leader, 2600, 800},
                    {EventKind::splice, 4000, 120},
                    {EventKind::tapeEnd, 8000, 0}};
        if (c.brands) o.events.push_back(sampletape::defaultEvents(o.seconds, true).front());
        const std::string what = std::string(c.container) + " at " + std::to_string(c.speed) + " ips" +
                                 (c.brands ? " with brands" : "") + ", key frames every " + std::to_string(c.keyFrames);
        const auto truth = sampletape::makeSampleTape(o, root / (std::to_string(&c - cases)));
        bool capstanFired = false;
        int capstanFrame = -1;
        const std::vector<int> found = irregularFrames(truth.videoPath, o, capstanFired, capstanFrame);
        for (const auto& e : truth.events) {
            bool seen = false;
            for (int f : found) seen = seen || (f >= e.firstFrame && f <= e.lastFrame);
            EXPECT_TRUE(seen) << what << ": " << sampletape::eventKindName(e.kind) << " in frames " << e.firstFrame
                              << ".." << e.lastFrame;
        }
        // After an irregularity the frames within the minimum gap are not compared, and
        // the next comparison weighs the brightness against the last compared frame:
        // a stretch that left the area during the gap can still fire just after it.
        const int gapFrames = c.speed == 7.5 ? 4 : 2;
        for (int f : found) {
            bool inside = false;
            for (const auto& e : truth.events) inside = inside || (f >= e.firstFrame && f <= e.lastFrame + gapFrames);
            EXPECT_TRUE(inside) << what << ": irregularity in frame " << f << " outside every planted event";
        }
        const auto& end = truth.events[3];
        ASSERT_TRUE(capstanFired) << what;
        EXPECT_GE(capstanFrame, end.capstanFirstFrame) << what;
        EXPECT_LE(capstanFrame, end.capstanLastFrame) << what;
    }
}

}  // namespace
