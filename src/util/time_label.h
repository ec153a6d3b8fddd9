#pragma once
// Time labels: an instant of the video in whole milliseconds from its start,
// written as HH:MM:SS.mmm (display form, the "TimeLabel" of Irregularity Files)
// or HH-MM-SS-mmm (safe form, used inside picture file names). Hours take two
// digits below 100 hours and more from there on; they never wrap at 24.

#include <optional>
#include <string>

// Display form of ms (ms >= 0).
std::string getTimeLabel(int ms);

// Safe form of ms (ms >= 0).
std::string getSafeTimeLabel(int ms);

// Reads a label by fixed positions: hours from characters 0-1, minutes 3-4,
// seconds 6-7, milliseconds from 9 (up to three characters). The separators are
// not looked at, so the safe form reads the same. Each field is converted like
// std::stoi (leading blanks and a sign allowed, stops at the first non-digit);
// a short millisecond field is taken as written ("00:00:01.5" is 1005 ms).
// Returns nothing for a label shorter than 10 characters or with a field that
// has no leading digit, or whose value does not fit an int.
std::optional<int> parseTimeLabel(const std::string& label);
