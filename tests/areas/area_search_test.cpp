// The whole area search in-process: templates under ../input, log.txt in the
// current working directory, the area file under VISTREL_AREA_FOLDER.

#include "areas/area_search.h"

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "config/program_state.h"
#include "test_support.h"

namespace fs = std::filesystem;
using testing_support::makeTestFolder;
using testing_support::readFile;

namespace {

// root/input (templates), root/run (working directory), root/out (outputPath),
// root/AreaJSONs/Auto (the area file); program state reset for each test.
class AreaSearchTest : public ::testing::Test {
protected:
    void SetUp() override {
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
        rect = rectTape = rectCapstan = cv::RotatedRect();
        areaFinderMessages = false;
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

    // A head-like shape: a plate with a rounded lower edge and a gap.
    static cv::Mat shapeTemplate() {
        cv::Mat picture(80, 120, CV_8UC1, cv::Scalar(40));
        cv::rectangle(picture, {10, 10}, {110, 50}, cv::Scalar(200), cv::FILLED);
        cv::ellipse(picture, {60, 50}, {50, 20}, 0, 0, 180, cv::Scalar(200), cv::FILLED);
        cv::rectangle(picture, {55, 45}, {65, 72}, cv::Scalar(40), cv::FILLED);
        return picture;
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
    cv::imwrite((root / "input/readingHead.png").string(), shapeTemplate());
    // Stripes and a disc, but nothing shaped like the template.
    myFrame = cv::Mat(360, 640, CV_8UC3, cv::Scalar(40, 40, 40));
    for (int x = 0; x < 640; x += 40) cv::line(myFrame, {x, 0}, {x + 100, 359}, cv::Scalar(220, 220, 220), 3);
    cv::circle(myFrame, {320, 260}, 30, cv::Scalar(250, 250, 250), cv::FILLED);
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

TEST_F(AreaSearchTest, EmptyFrameIsNotFound) {
    cv::imwrite((root / "input/readingHead.png").string(), shapeTemplate());
    myFrame = cv::Mat();
    EXPECT_FALSE(search());
    EXPECT_NE(err.find("\e[91m"), std::string::npos);
    EXPECT_FALSE(fs::exists(areaFile()));
}

}  // namespace
