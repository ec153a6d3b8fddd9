#pragma once
// The processing-area search: reading head, tape area and capstan area in the
// middle frame (myFrame), in pixels of the full-resolution frame.

#include <nlohmann/json.hpp>
#include "util/tape_folder_layout.h"

// Console and log line of a run whose areas come from a station file, before
// the file's path.
inline constexpr const char* STATION_AREAS_TAKEN = "Processing areas taken from the station file ";

// Sets rect, rectTape and rectCapstan, writes the area file, the log lines and
// outputPath/tapeAreas.jpg. Returns false when the areas were not found.
// The configuration is not used: the search takes its settings from the
// program-wide variables (minDist, angleThresh, scaleThresh, posThresh) that
// getArguments filled from it; the run drivers hand it a copy all the same.
bool findProcessingAreas(nlohmann::json configuration);

struct StationAreas;

// Takes the areas of a station file instead of searching them: sets rect,
// rectTape and rectCapstan, logs the source (stationPath) and the two area
// blocks, writes the area file and outputPath/tapeAreas.jpg (myFrame with the
// three outlines). The frame size has been checked by the caller.
void placeStationAreas(const StationAreas& station);
