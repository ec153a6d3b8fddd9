#pragma once
// The processing-area search: reading head, tape area and capstan area in the
// middle frame (myFrame), in pixels of the full-resolution frame.

#include <nlohmann/json.hpp>

// The middle frame with the found areas outlined, in the output folder.
inline constexpr const char* AREAS_PICTURE_FILE = "tapeAreas.jpg";

// Sets rect, rectTape and rectCapstan, writes the area file, the log lines and
// outputPath/tapeAreas.jpg. Returns false when the areas were not found.
bool findProcessingAreas(nlohmann::json configuration);
