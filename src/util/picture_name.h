#pragma once
// Names of the pictures a run writes: JPEG files, by their extension.

#include <string>

inline constexpr const char* PICTURE_EXTENSION = ".jpg";

// The scan's picture of irregularity `number` (from 0) at positionMs:
// "<number>_<HH-MM-SS-mmm>.jpg", with the safe form of the time label.
std::string scanPictureName(int number, int positionMs);
