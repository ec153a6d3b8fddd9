#pragma once
// The station file: the processing areas of one recorder and camera set-up,
// found once by vistrel_areas and reused by vistrel for every tape filmed the
// same way. One line of JSON with sorted keys, written atomically:
//   "FrameSize": {"Height", "Width"}  the frames the areas belong to, pixels
//   "ReadingHead", "TapeArea", "CapstanArea": {"Angle", "CenterX", "CenterY",
//       "Height", "Width"}  rect, rectTape, rectCapstan (full-resolution
//       pixels, origin top left, y down; degrees), single-precision values
//       widened to double, so that they read back exactly
//   "Detector": {"AngleThresh", "MinDist", "PosThresh", "ScaleThresh"}  the
//       reading-head search's settings
//   "Templates": {"Capstan", "ReadingHead"}  the templates' path, size, time
//   "Tape": the video the areas were found in; "Program", "Version", "Saved"

#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>

struct StationAreas {
    cv::Size frameSize;
    cv::RotatedRect readingHead, tapeArea, capstanArea;
};

// An area as the station file (and the run record) holds it: "CenterX",
// "CenterY", "Width", "Height", "Angle", single-precision values widened to
// double.
nlohmann::json areaJson(const cv::RotatedRect& area);

// The station file's text for the areas now in rect, rectTape and rectCapstan,
// found in frames of frameSize.
std::string stationFileText(cv::Size frameSize);

// Writes it to path, atomically. On failure returns false with the reason.
bool writeStationFile(const std::filesystem::path& path, cv::Size frameSize, std::string& reason);

// Reads and checks a station file. Without a value: reason says what is wrong
// (cannot be read, too large, not JSON, a key missing or out of range, an area
// outside its frame).
std::optional<StationAreas> readStationFile(const std::filesystem::path& path, std::string& reason);
