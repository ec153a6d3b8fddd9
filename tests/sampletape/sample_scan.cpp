/*
 * Runs the analyser's frame scan on a sample tape's video inside the test process and hands back
 * what it measured. The settings go into the program's global state, the scan writes its rows to a
 * measurements file in the given folder, and those rows are then parsed back into memory. As the
 * state is shared by the whole process, two scans must not overlap.
 */
#include "sample_scan.h"

#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <opencv2/videoio.hpp>

#include "config/configuration.h"
#include "config/program_state.h"
#include "scan/video_scan.h"
#include "video/video_input.h"

namespace fs = std::filesystem;

std::vector<FrameMeasurement> scanSample(const sampletape::SampleTapeTruth& truth,
                                         const sampletape::SampleTapeOptions& o, const fs::path& folder, bool robust) {
    resetProgramState();
    const nlohmann::json config = sampletape::sceneConfig(o, "");
    tapeThresholdPercentual = config.at("TapeThresholdPercentual").get<float>();
    capstanThresholdPercentual = config.at("CapstanThresholdPercentual").get<float>();
    brands = config.at("Brands").get<bool>();
    speed = config.at("Speed").get<float>();
    adjustTapeThreshold();
    rectTape = truth.tape;
    rectCapstan = truth.capstan;
    robustMode = robust;
    irregularityImagesPath = folder / "IrregularityImages";
    fs::create_directories(irregularityImagesPath);
    logFilePath = (folder / "log.txt").string();

    ScanMeasurements measurements{(folder / MEASUREMENTS_FILE).string()};
    cv::VideoCapture capture(truth.videoPath.string(), VIDEO_BACK_END);
    // ASSERT macros cannot be used in a function that returns a value, so a failed check is only
    // recorded and the function runs on.
    EXPECT_TRUE(capture.isOpened()) << truth.videoPath;
    ::testing::internal::CaptureStdout();
    const int status = processing(capture, {}, truth.videoPath.string(), &measurements);
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, SCAN_COMPLETE);
    EXPECT_TRUE(measurements.written);

    std::vector<FrameMeasurement> rows;
    std::ifstream in(measurements.path);
    // Lines that do not parse as a row are skipped without a failure.
    for (std::string line; std::getline(in, line);)
        if (auto row = parseMeasurementRow(line)) rows.push_back(*row);
    resetProgramState();
    return rows;
}
