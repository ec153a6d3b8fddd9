/*
 * Draws the test pictures, sets up the program state and runs the scan on a video. startScan fills
 * the globals that the scan works from, so it comes before runProcessing and again before a scan
 * that must start fresh. Texture and noise are seeded, so repeated calls give the same pixels.
 */
#include "scan_scene.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>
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
    // For the tape, x 100 and width 80 give 139.5, midway between columns 100 and 179.
    return cv::RotatedRect(cv::Point2f(region.x + (region.width - 1) / 2.0f, region.y + (region.height - 1) / 2.0f),
                           cv::Size2f(static_cast<float>(region.width), static_cast<float>(region.height)), 0.0f);
}

}  // namespace

namespace deck {

cv::Mat texturedDeck(cv::Size size, unsigned seed) {
    cv::RNG rng(seed);
    cv::Mat noise(size, CV_32F);
    rng.fill(noise, cv::RNG::NORMAL, 0.0, 1.0);
    cv::GaussianBlur(noise, noise, cv::Size(0, 0), 2.0);
    // Blurring shrinks the spread of the noise, so the levels are stretched afterwards.
    cv::normalize(noise, noise, 60, 200, cv::NORM_MINMAX);
    cv::Mat grey, bgr;
    noise.convertTo(grey, CV_8U);
    cv::cvtColor(grey, bgr, cv::COLOR_GRAY2BGR);
    return bgr;
}

cv::Mat moved(const cv::Mat& frame, cv::Point2d by) {
    const cv::Mat m = (cv::Mat_<double>(2, 3) << 1, 0, by.x, 0, 1, by.y);
    cv::Mat out;
    cv::warpAffine(frame, out, m, frame.size(), cv::INTER_LINEAR, cv::BORDER_REFLECT);
    return out;
}

cv::Mat withNoise(const cv::Mat& frame, double sigma, unsigned seed) {
    // Signed 16-bit values keep the negative half of the noise; the conversion back to 8 bits
    // clamps sums to 0..255.
    cv::Mat noise(frame.size(), CV_16SC3);
    cv::RNG(seed).fill(noise, cv::RNG::NORMAL, 0.0, sigma);
    cv::Mat wide, out;
    frame.convertTo(wide, CV_16SC3);
    wide += noise;
    wide.convertTo(out, CV_8UC3);
    return out;
}

}  // namespace deck

cv::Mat sceneFrame(cv::Size size, int tapeLevel, int capstanLevel) {
    cv::Mat frame(size, CV_8UC3, cv::Scalar::all(60));
    // The region shares the frame's pixels, so setTo paints into frame itself.
    frame(TAPE_REGION).setTo(cv::Scalar::all(tapeLevel));
    frame(CAPSTAN_REGION).setTo(cv::Scalar::all(capstanLevel));
    return frame;
}

void startScan(const std::filesystem::path& folder) {
    // Comes first, since a later reset would undo the settings below.
    resetProgramState();
    rectTape = areaOf(TAPE_REGION);
    rectCapstan = areaOf(CAPSTAN_REGION);
    tapeThresholdPercentual = 50.0f;
    capstanThresholdPercentual = 50.0f;
    speed = 15.0f;
    irregularityImagesPath = folder / "IrregularityImages";
    // Also creates folder when it is missing, which current_path needs to enter it.
    std::filesystem::create_directories(irregularityImagesPath);
    std::filesystem::current_path(folder);
}

std::string runProcessing(const std::filesystem::path& video, bool withFile) {
    cv::VideoCapture capture(video.string(), VIDEO_BACK_END);
    // EXPECT, because ASSERT cannot be used in a function that returns a value.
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
