#pragma once
// The area file: the tape area of one video, as JSON, under the area-file
// folder in AreaJSONs/Auto/<videoName>.json, videoName being the video's file
// name without folder and extension (fileName of the run).

#include <string>

#include <opencv2/core.hpp>

// The area-file folder, absolute and ending in '/': the --area-folder option
// (areaFolderOption) when given, else the environment variable
// VISTREL_AREA_FOLDER when set and not empty (a relative value is taken from
// the current working directory), otherwise the parent of the current working
// directory, the folder that holds config/ and input/.
std::string areaFileFolder();

// <areaFileFolder()>AreaJSONs/Auto/<videoName>.json
std::string areaFilePath(const std::string& videoName);

// One line of compact JSON with sorted keys and a line feed:
// {"PreservationAudioVisualFile":videoName,"RotatedRect":{"Angle":..,"CenterX":..,
// "CenterY":..,"Height":..,"Width":..}}, the values of tapeArea widened to double.
std::string areaFileText(const std::string& videoName, const cv::RotatedRect& tapeArea);

// Replaces the area file of videoName with the text for tapeArea, atomically.
// The folder is not created. On failure prints the unwritable-file warning and
// returns false.
bool writeAreaFile(const std::string& videoName, const cv::RotatedRect& tapeArea);
