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
