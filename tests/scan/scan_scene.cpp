#include "scan_scene.h"

#include <gtest/gtest.h>
#include <opencv2/videoio.hpp>

#include "config/program_state.h"
#include "scan/video_scan.h"
#include "video/video_input.h"

namespace scan_scene {

const cv::Rect TAPE_REGION(100, 100, 80, 20);
const cv::Rect CAPSTAN_REGION(400, 200, 40, 40);

namespace {

// Centre on the half pixel so that the cut-out is exactly the region.
cv::RotatedRect areaOf(const cv::Rect& region) {
    return cv::RotatedRect(cv::Point2f(region.x + (region.width - 1) / 2.0f, region.y + (region.height - 1) / 2.0f),
                           cv::Size2f(static_cast<float>(region.width), static_cast<float>(region.height)), 0.0f);
}

}  // namespace

cv::Mat sceneFrame(cv::Size size, int tapeLevel, int capstanLevel) {
    cv::Mat frame(size, CV_8UC3, cv::Scalar::all(60));
    frame(TAPE_REGION).setTo(cv::Scalar::all(tapeLevel));
    frame(CAPSTAN_REGION).setTo(cv::Scalar::all(capstanLevel));
    return frame;
}

void startScan(const std::filesystem::path& folder) {
    resetProgramState();
    rectTape = areaOf(TAPE_REGION);
    rectCapstan = areaOf(CAPSTAN_REGION);
    tapeThresholdPercentual = 50.0f;
    capstanThresholdPercentual = 50.0f;
    speed = 15.0f;
    irregularityImagesPath = folder / "IrregularityImages";
    std::filesystem::create_directories(irregularityImagesPath);
    std::filesystem::current_path(folder);
}

std::string runProcessing(const std::filesystem::path& video, bool withFile) {
    cv::VideoCapture capture(video.string(), VIDEO_BACK_END);
    EXPECT_TRUE(capture.isOpened()) << video;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(processing(capture, {}, withFile ? video.string() : std::string()), 0);
    return ::testing::internal::GetCapturedStdout();
}

std::vector<std::string> timeLabels(const nlohmann::json& document) {
    std::vector<std::string> labels;
    if (document.is_null()) return labels;
    for (const auto& entry : document.at("Irregularities")) labels.push_back(entry.at("TimeLabel"));
    return labels;
}

}  // namespace scan_scene
