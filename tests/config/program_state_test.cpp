// resetProgramState: every program-wide variable back to its value at program
// start, so that a second run in one process starts as a fresh program would.

#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>

#include "config/program_state.h"
#include "run/run_record.h"
#include "run/run_start.h"
#include "util/atomic_file.h"
#include "util/printed_warnings.h"

using nlohmann::json;

namespace {

json areaOf(const cv::RotatedRect& area) {
    return {area.center.x, area.center.y, area.size.width, area.size.height, area.angle};
}

// Every program-wide variable, and what the run record and the kept warnings
// hold, by name.
json programState() {
    return {{"configurationFile", configurationFile},
            {"workingPath", workingPath.string()},
            {"filesName", filesName},
            {"brands", brands},
            {"speed", speed},
            {"tapeThresholdPercentual", tapeThresholdPercentual},
            {"capstanThresholdPercentual", capstanThresholdPercentual},
            {"detector", {minDist, angleThresh, scaleThresh, posThresh}},
            {"detectorTape", {minDistTape, angleThreshTape, scaleThreshTape, posThreshTape}},
            {"detectorCapstan", {minDistCapstan, angleThreshCapstan, scaleThreshCapstan, posThreshCapstan}},
            {"configurationPath", configurationPath.string()},
            {"templatesFolder", templatesFolder.string()},
            {"logFilePath", logFilePath},
            {"areaFolderOption", areaFolderOption},
            {"stationPath", stationPath.string()},
            {"stationFallback", stationFallback},
            {"saveStationPath", saveStationPath.string()},
            {"writeMeasurements", writeMeasurements},
            {"fileName", fileName},
            {"extension", extension},
            {"videoPath", videoPath.string()},
            {"irregularityFileInputPath", irregularityFileInputPath.string()},
            {"outputPath", outputPath.string()},
            {"irregularityImagesPath", irregularityImagesPath.string()},
            {"irregularityFileInput", irregularityFileInput},
            {"irregularityFileOutput1", irregularityFileOutput1},
            {"irregularityFileOutput2", irregularityFileOutput2},
            {"myFrame", {myFrame.rows, myFrame.cols, myFrame.type(), myFrame.data == nullptr}},
            {"rect", areaOf(rect)},
            {"rectTape", areaOf(rectTape)},
            {"rectCapstan", areaOf(rectCapstan)},
            {"firstBrand", firstBrand},
            {"endTapeSaved", endTapeSaved},
            {"mediaPrevFrame", mediaPrevFrame},
            {"firstInstant", firstInstant},
            {"progressMode", static_cast<int>(progressMode)},
            {"areaFinderMessages", areaFinderMessages},
            {"runRecordFolder", runRecordFolder.string()},
            {"runRecordAdditions", runRecordAdditions},
            {"runRecordExtraInputs", runRecordExtraInputs},
            {"runRecordStarted", runRecordStarted},
            {"runRecordOutcome", runRecordOutcome},
            {"failedRunOutcome", runOutcomeFor(-1)},
            {"printedWarnings", printedWarnings()}};
}

// The state as the program started, taken before the first test runs.
json freshState;

class FreshState : public testing::Environment {
public:
    void SetUp() override { freshState = programState(); }
};

const testing::Environment* const FRESH_STATE = testing::AddGlobalTestEnvironment(new FreshState);

void changeEveryVariable() {
    configurationFile = {{"WorkingPath", "/changed"}};
    workingPath = "/changed";
    filesName = "changed.mp4";
    brands = true;
    speed = 15;
    tapeThresholdPercentual = 81;
    capstanThresholdPercentual = 52;
    minDist = angleThresh = scaleThresh = posThresh = 3;
    minDistTape = angleThreshTape = scaleThreshTape = posThreshTape = 4;
    minDistCapstan = angleThreshCapstan = scaleThreshCapstan = posThreshCapstan = 5;
    configurationPath = "/station/config.json";
    templatesFolder = "/station/input";
    logFilePath = "/station/run.log";
    areaFolderOption = "/station";
    stationPath = "/station/station.json";
    stationFallback = true;
    saveStationPath = "/station/saved.json";
    writeMeasurements = true;
    fileName = "changed";
    extension = "mp4";
    videoPath = "/changed/PreservationAudioVisualFile/changed.mp4";
    irregularityFileInputPath = "/changed/temp/changed/Corvath_IrregularityFileOutput1.json";
    outputPath = "/changed/temp/changed";
    irregularityImagesPath = "/changed/temp/changed/IrregularityImages";
    irregularityFileInput = {{"Irregularities", json::array()}};
    irregularityFileOutput1 = {{"Irregularities", json::array({1})}};
    irregularityFileOutput2 = {{"Irregularities", json::array({2})}};
    myFrame = cv::Mat(4, 6, CV_8UC3, cv::Scalar(1, 2, 3));
    rect = cv::RotatedRect(cv::Point2f(10, 20), cv::Size2f(30, 40), 5);
    rectTape = cv::RotatedRect(cv::Point2f(11, 21), cv::Size2f(31, 41), 6);
    rectCapstan = cv::RotatedRect(cv::Point2f(12, 22), cv::Size2f(32, 42), 7);
    firstBrand = false;
    endTapeSaved = true;
    mediaPrevFrame = 99.5f;
    firstInstant = 1234;
    progressMode = ProgressMode::perSecond;
    areaFinderMessages = true;
    runRecordFolder = "/changed/temp/changed";
    runRecordAdditions["Areas"] = {{"Source", "station"}};
    runRecordExtraInputs["Station"] = "/station/station.json";
    startRunRecord();
    setRunOutcome(OUTCOME_AREAS_NOT_FOUND);
    testing::internal::CaptureStderr();
    printWarning(std::cerr, "a warning\n");
    testing::internal::GetCapturedStderr();
}

TEST(ProgramState, ResetGivesTheStateOfAFreshStart) {
    ASSERT_TRUE(freshState.is_object());
    changeEveryVariable();
    const json changed = programState();
    // Every variable was changed, so the reset below is tested for each.
    for (const auto& [name, value] : freshState.items()) EXPECT_NE(changed[name], value) << name << " was not changed";

    resetProgramState();
    const json reset = programState();
    for (const auto& [name, value] : freshState.items()) EXPECT_EQ(reset[name], value) << name;
}

TEST(ProgramState, ResetReportsAnUnwritableFileAgain) {
    const std::string path = "/nonexistent folder/changed.txt";
    const auto warned = [&] {
        testing::internal::CaptureStderr();
        warnUnwritableOnce(path);
        return testing::internal::GetCapturedStderr().find(path) != std::string::npos;
    };
    resetProgramState();
    EXPECT_TRUE(warned());
    EXPECT_FALSE(warned()) << "once per run";
    resetProgramState();
    EXPECT_TRUE(warned()) << "again in the next run";
    resetProgramState();
}

int failBeforeAnyStage(int, char*[], const char*&) { throw std::runtime_error("disk on fire"); }

int failWhileScanning(int, char*[], const char*& stage) {
    stage = "scanning the video";
    throw std::runtime_error("disk on fire");
}

TEST(ProgramState, EachGuardedRunStartsAtTheFirstStage) {
    char program[] = "vistrel";
    char* argv[] = {program, nullptr};
    const auto reportOf = [&](int (*run)(int, char*[], const char*&)) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(runGuarded(run, 1, argv, "vistrel"), -1);
        return testing::internal::GetCapturedStderr();
    };
    EXPECT_NE(reportOf(failWhileScanning).find("vistrel stopped while scanning the video: disk on fire"),
              std::string::npos);
    const std::string next = reportOf(failBeforeAnyStage);
    EXPECT_NE(next.find("vistrel stopped while starting: disk on fire"), std::string::npos) << next;
    resetProgramState();
}

}  // namespace
