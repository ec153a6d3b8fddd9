#pragma once
// The measurements file: one CSV row per compared frame of the scan, written
// when vistrel runs with --measurements and read by the report. Percentages are
// of the area's whole pixels (the same base as the thresholds); brightness is
// the sum of the three channels of a pixel, so a mean lies in 0..765.

#include <optional>
#include <string>

#include "util/tape_folder_layout.h"

inline constexpr const char* MEASUREMENTS_HEADER =
    "frame,ms,tape_changed_percent,tape_mean,brightness_jump,capstan_changed_percent,rule";

// Names of the rule that fired in a row; empty when none did.
inline constexpr const char* RULE_TAPE = "tape";        // over the tape threshold with a brightness jump
inline constexpr const char* RULE_BRAND = "brand";      // the brand rule (with or without a jump)
inline constexpr const char* RULE_CAPSTAN = "capstan";  // the capstan test (end of tape)

// The tape rule also needs the tape area's mean brightness to move by more
// than this from its value at the previous tape test.
inline constexpr float BRIGHTNESS_JUMP_LIMIT = 7.0f;

struct FrameMeasurement {
    long frame = 0;  // index of the compared (current) frame, counting from 0
    int ms = 0;      // its position in whole milliseconds
    // Tape test, when it ran: share of changed pixels, mean brightness, and the
    // mean minus the mean at the previous tape test.
    std::optional<double> tapeChangedPercent, tapeMean, brightnessJump;
    // Capstan test, when it ran (last minute, until it fired once).
    std::optional<double> capstanChangedPercent;
    std::string rule;
};

// One row of the file, ending in a line feed. Empty fields for values not taken.
std::string measurementRowText(const FrameMeasurement& row);

// Reads one row (with or without its line feed); nothing for the header, a
// blank line or a row that is not of this form.
std::optional<FrameMeasurement> parseMeasurementRow(const std::string& line);
