#pragma once
// A plain scene for the scan tests: a grey frame with a tape area and a capstan
// area whose grey levels each frame chooses, and the program state of a scan
// that looks at exactly those areas.

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>

namespace scan_scene {

// Regions of the two areas (they fit a 640 x 360 frame and any larger one).
extern const cv::Rect TAPE_REGION;     // 80 x 20
extern const cv::Rect CAPSTAN_REGION;  // 40 x 40

// size x size grey frame (level 60) with the tape and capstan regions at the
// given levels.
cv::Mat sceneFrame(cv::Size size, int tapeLevel, int capstanLevel = 120);

// A textured deck for the still patches' tests: 360 rows, the tape across the
// middle, the capstan on the right.
namespace deck {

const cv::Size FRAME(480, 360);
const cv::RotatedRect TAPE(cv::Point2f(200, 180), cv::Size2f(120, 30), 0);
const cv::RotatedRect CAPSTAN(cv::Point2f(420, 240), cv::Size2f(50, 60), 0);

// A deck of blurred random texture (grey levels about 60..200), seeded.
cv::Mat texturedDeck(cv::Size size, unsigned seed);

// frame moved by `by` pixels (bilinear, edges reflected).
cv::Mat moved(const cv::Mat& frame, cv::Point2d by);

// frame with normal noise of standard deviation sigma in every channel, seeded.
cv::Mat withNoise(const cv::Mat& frame, double sigma, unsigned seed);

}  // namespace deck

// Sets the state of a fresh run that scans the scene: the program state as at
// start (resetProgramState), then rectTape and rectCapstan exactly on the
// regions, tape threshold 50 %, capstan threshold 50 %, speed 15, and
// irregularityImagesPath = folder/IrregularityImages (created). The current
// folder becomes folder, so that log.txt lands there.
void startScan(const std::filesystem::path& folder);

// processing() on the video at path, told the path (so that it may read it
// through FFmpeg directly) unless withFile is false; returns what it wrote on
// standard output.
std::string runProcessing(const std::filesystem::path& video, bool withFile = true);

// The "TimeLabel" of every entry of document, in order (empty for null).
std::vector<std::string> timeLabels(const nlohmann::json& document);

}  // namespace scan_scene
