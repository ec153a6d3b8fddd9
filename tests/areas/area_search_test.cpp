// The whole area search in-process: templates under ../input, log.txt in the
// current working directory, the area file under VISTREL_AREA_FOLDER.

#include "areas/area_search.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "areas/area_file.h"
#include "areas/reading_head.h"
#include "config/program_state.h"
#include "sample_tape.h"
#include "test_support.h"

namespace fs = std::filesystem;
using testing_support::makeTestFolder;
using testing_support::readFile;

namespace {

// Smallest difference of two angles in degrees, across the 0/360 seam.
float angleDifference(float a, float b) {
    const float d = std::fmod(std::fabs(a - b), 360.0f);
    return std::min(d, 360.0f - d);
}

// The search lands within two pixels of the planted centre; the detector's
// scale step (0.01) and angle step (1 degree) bound the rest.
void expectNearTruth(const cv::RotatedRect& found, const cv::RotatedRect& truth) {
    EXPECT_NEAR(found.center.x, truth.center.x, 2.0);
    EXPECT_NEAR(found.center.y, truth.center.y, 2.0);
    EXPECT_NEAR(found.size.width, truth.size.width, 0.025 * truth.size.width + 1);
    EXPECT_NEAR(found.size.height, truth.size.height, 0.025 * truth.size.height + 1);
    EXPECT_LE(angleDifference(found.angle, truth.angle), 1.0f);
}

const char* const NUMBER = "[0-9.e+-]+";

// root/input (templates), root/run (working directory), root/out (outputPath),
// root/AreaJSONs/Auto (the area file); program state reset for each test.
class AreaSearchTest : public ::testing::Test {
protected:
    void SetUp() override {
        resetProgramState();
        root = makeTestFolder();
        for (const char* sub : {"input", "run", "out", "AreaJSONs/Auto"}) fs::create_directories(root / sub);
        savedCwd = fs::current_path();
        fs::current_path(root / "run");
        ::setenv("VISTREL_AREA_FOLDER", root.c_str(), 1);
        outputPath = root / "out";
        fileName = "tape01";
        minDist = 10;
        angleThresh = 100;
        scaleThresh = 100;
        posThresh = 10;
    }
    void TearDown() override {
        fs::current_path(savedCwd);
        ::unsetenv("VISTREL_AREA_FOLDER");
        areaFinderMessages = false;
    }

    // Runs the search, capturing both console streams.
    bool search() {
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        const bool found = findProcessingAreas(nlohmann::json::object());
        out = ::testing::internal::GetCapturedStdout();
        err = ::testing::internal::GetCapturedStderr();
        return found;
    }

    fs::path areaFile() const { return root / "AreaJSONs/Auto/tape01.json"; }
    fs::path logFile() const { return root / "run/log.txt"; }

    // A small sample scene (960 x 540) turned by angle, its two templates
    // under ../input and the detector settings of its configuration. At this
    // size the head template is halved to 80 x 50, which gathers fewer angle
    // and scale votes than a full-size frame: the vote thresholds are lowered.
    sampletape::SampleTapeOptions useScene(double angle, bool withHead = true) {
        sampletape::SampleTapeOptions options;
        options.width = 960;
        options.height = 540;
        options.headAngleDeg = angle;
        options.renderHead = withHead;
        cv::imwrite((root / "input/readingHead.png").string(), sampletape::headTemplate(options));
        cv::imwrite((root / "input/capstanKALMU058prova.png").string(), sampletape::capstanTemplate(options));
        const nlohmann::json config = sampletape::sceneConfig(options, root.string());
        minDist = config["MinDist"];
        posThresh = config["PosThresh"];
        angleThresh = 300;
        scaleThresh = 50;
        myFrame = sampletape::renderFrame(options, 12);
        return options;
    }

    fs::path root, savedCwd;
    std::string out, err;
};

TEST_F(AreaSearchTest, UnreadableHeadTemplateIsNotFound) {
    myFrame = cv::Mat(360, 640, CV_8UC3, cv::Scalar(40, 40, 40));
    EXPECT_FALSE(search());
    EXPECT_NE(err.find("\e[91m"), std::string::npos);
    EXPECT_NE(err.find("../input/readingHead.png"), std::string::npos);
    EXPECT_FALSE(fs::exists(areaFile()));
    EXPECT_FALSE(fs::exists(root / "out/tapeAreas.jpg"));
}

TEST_F(AreaSearchTest, SceneWithoutHeadIsNotFoundAndWritesNothing) {
    useScene(0, false);
    const cv::Mat before = myFrame.clone();
    for (bool finder : {false, true}) {
        areaFinderMessages = finder;
        EXPECT_FALSE(search());
        EXPECT_EQ(rect.size, cv::Size2f());
        EXPECT_EQ(rectTape.size, cv::Size2f());
        // The log is opened, but the search adds nothing to it.
        EXPECT_TRUE(fs::exists(logFile()));
        EXPECT_EQ(readFile(logFile()), "");
        EXPECT_FALSE(fs::exists(areaFile()));
        EXPECT_FALSE(fs::exists(root / "out/tapeAreas.jpg"));
        EXPECT_EQ(out.find("Capstan"), std::string::npos);
        EXPECT_EQ(cv::norm(myFrame, before, cv::NORM_INF), 0);
    }
    EXPECT_NE(out.find("Processing positive angles...\n\e[0;31mNot found for positive angles.\e[0m\n"
                       "Processing negative angles...\n\e[0;31mNot found for negative angles.\e[0m\n"),
              std::string::npos);
    EXPECT_EQ(out.rfind("\e[1;36mReading head\e[0m\n", 0), 0u);
}

class AreaSearchSceneTest : public AreaSearchTest, public ::testing::WithParamInterface<double> {};

TEST_P(AreaSearchSceneTest, FindsHeadTapeAndCapstanAndWritesTheirRecords) {
    const sampletape::SampleTapeOptions options = useScene(GetParam());
    const cv::Mat frame = myFrame.clone();
    for (bool finder : {false, true}) {
        SCOPED_TRACE(finder ? "vistrel_areas messages" : "vistrel messages");
        fs::remove(logFile());
        fs::remove(areaFile());
        fs::remove(root / "out/tapeAreas.jpg");
        myFrame = frame.clone();
        areaFinderMessages = finder;
        ASSERT_TRUE(search()) << out << err;

        expectNearTruth(rect, sampletape::trueHeadRect(options));
        expectNearTruth(rectTape, sampletape::trueTapeArea(options));
        const cv::RotatedRect trueCapstan = sampletape::trueCapstanArea(options);
        // Found within a third of a pixel here; a pixel leaves room for the
        // matcher's and RANSAC's random draws.
        EXPECT_NEAR(rectCapstan.center.x, trueCapstan.center.x, 1.0);
        EXPECT_NEAR(rectCapstan.center.y, trueCapstan.center.y, 1.0);
        EXPECT_EQ(rectCapstan.size, trueCapstan.size);
        EXPECT_EQ(rectCapstan.angle, 0.0f);

        // Console: headings, pass messages, times, the choice, empty lines.
        const std::string number = NUMBER;
        const std::string expectedOut =
            finder ? "\x1b\\[1;36mReading head\x1b\\[0m\n"
                     "Processing positive angles\\.\\.\\.\n(\x1b\\[0;31mNot found for positive angles\\.\x1b\\[0m\n)?"
                     "Processing negative angles\\.\\.\\.\n(\x1b\\[0;31mNot found for negative angles\\.\x1b\\[0m\n)?"
                     "Reading head detection time: " +
                         number +
                         " ms\n"
                         "(Positive|Negative) is (best|the only choice), match number: [0-9]+\n\n"
                         "\x1b\\[1;36mCapstan\x1b\\[0m\nCapstan detection time: " +
                         number + " ms\n\n"
                   : "\x1b\\[36mReading head\x1b\\[0m\nReading head detection time: " + number +
                         " ms\n\n"
                         "\x1b\\[36mCapstan\x1b\\[0m\nCapstan detection time: " +
                         number + " ms\n\n";
        EXPECT_TRUE(std::regex_match(out, std::regex(expectedOut))) << out;

        // Log: the choice, then the tape and capstan blocks for the stored areas.
        const std::string log = readFile(logFile());
        std::smatch choice;
        const std::regex choiceLine(finder ? "READING HEAD: (Positive|Negative) is (best|the only choice), "
                                             "match number: [0-9]+\n"
                                           : "READING HEAD: (Positive|Negative) angle is (best|the only choice), "
                                             "match number: [0-9]+\n");
        ASSERT_TRUE(std::regex_search(log, choice, choiceLine, std::regex_constants::match_continuous)) << log;
        const bool positive = choice[1] == "Positive";
        EXPECT_EQ(positive, rect.angle <= 3.0f) << rect.angle;
        EXPECT_EQ(log.substr(choice.length()),
                  areaLogBlock(finder ? ">>Reading head ROI:" : "Tape area:", rectTape) +
                      areaLogBlock(finder ? ">>Capstan ROI:" : "Capstan ROI:", rectCapstan));
        if (finder) {
            EXPECT_NE(out.find(choice.str().substr(std::string("READING HEAD: ").size())), std::string::npos);
        }

        EXPECT_EQ(readFile(areaFile()), areaFileText("tape01", rectTape));
        const cv::Mat picture = cv::imread((root / "out/tapeAreas.jpg").string());
        EXPECT_EQ(picture.size(), frame.size());
        EXPECT_GT(cv::norm(myFrame, frame, cv::NORM_L1), 0) << "no outline drawn";
        EXPECT_EQ(err, "");
    }
}

INSTANTIATE_TEST_SUITE_P(Turns, AreaSearchSceneTest, ::testing::Values(0.0, 1.5, -1.5), [](const auto& info) {
    return info.param == 0  ? std::string("Upright")
           : info.param > 0 ? std::string("Clockwise")
                            : std::string("Anticlockwise");
});

TEST_F(AreaSearchTest, CapstanWithoutMatchesIsNotFoundAfterTheTapeArea) {
    useScene(0);
    // A featureless capstan template: no key points, nothing to match.
    cv::imwrite((root / "input/capstanKALMU058prova.png").string(), cv::Mat(120, 150, CV_8UC1, cv::Scalar(128)));
    EXPECT_FALSE(search());
    EXPECT_NE(err.find("\e[91mCapstan could not be located; matches kept: 0\e[0m\n"), std::string::npos) << err;
    EXPECT_EQ(rectCapstan.size, cv::Size2f());
    EXPECT_GT(rectTape.size.width, 0);
    // The tape area was recorded before the capstan stage; no capstan block, no picture.
    EXPECT_EQ(readFile(areaFile()), areaFileText("tape01", rectTape));
    const std::string log = readFile(logFile());
    EXPECT_NE(log.find("Tape area:"), std::string::npos);
    EXPECT_EQ(log.find("Capstan ROI:"), std::string::npos);
    EXPECT_FALSE(fs::exists(root / "out/tapeAreas.jpg"));
}

TEST_F(AreaSearchTest, EmptyFrameIsNotFound) {
    useScene(0);
    myFrame = cv::Mat();
    EXPECT_FALSE(search());
    EXPECT_NE(err.find("\e[91m"), std::string::npos);
    EXPECT_FALSE(fs::exists(areaFile()));
}

}  // namespace
