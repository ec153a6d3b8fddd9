/*
 * Turns one frame's measurements into a CSV row and back. Both directions rely on the same seven
 * fields in the same order, so a change to one needs the same change in the other. A value not
 * taken is an empty field, which keeps it apart from a measured zero.
 */
#include "util/frame_measurements.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

void appendNumber(std::string& text, const std::optional<double>& value, const char* format) {
    if (!value) return;
    char buffer[48];
    const int length = std::snprintf(buffer, sizeof buffer, format, *value);
    if (length > 0) text.append(buffer, static_cast<size_t>(length));
}

// good is only ever set to false, so one flag passed through several calls remembers any bad
// field.
std::optional<double> optionalNumber(const std::string& field, bool& good) {
    if (field.empty()) return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(field.c_str(), &end);
    // The whole field must be used up: "1.5x" is refused, as is a value out of double's range.
    if (end != field.c_str() + field.size() || errno == ERANGE) good = false;
    return value;
}

bool wholeNumber(const std::string& field, long& value) {
    // Without this an empty field would pass as 0, since strtol then stops where the field ends.
    if (field.empty()) return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtol(field.c_str(), &end, 10);
    return end == field.c_str() + field.size() && errno == 0;
}

}  // namespace

// For example "120,4000,1.500,300,8,," when the capstan test did not run and no rule fired; the
// decimals are rounded, so reading a row back gives the rounded values.
std::string measurementRowText(const FrameMeasurement& row) {
    std::string text = std::to_string(row.frame);
    text += ',';
    text += std::to_string(row.ms);
    text += ',';
    appendNumber(text, row.tapeChangedPercent, "%.3f");
    text += ',';
    appendNumber(text, row.tapeMean, "%.0f");
    text += ',';
    appendNumber(text, row.brightnessJump, "%.0f");
    text += ',';
    appendNumber(text, row.capstanChangedPercent, "%.3f");
    text += ',';
    text += row.rule;
    text += '\n';
    return text;
}

std::optional<FrameMeasurement> parseMeasurementRow(const std::string& line) {
    std::string text = line;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    // Starts with one empty field, so six commas make seven fields even when the last is empty.
    std::vector<std::string> fields(1);
    for (char c : text) {
        if (c == ',')
            fields.emplace_back();
        else
            fields.back() += c;
    }
    if (fields.size() != 7) return std::nullopt;
    FrameMeasurement row;
    long ms = 0;
    // The header stops here, as "frame" is no number.
    if (!wholeNumber(fields[0], row.frame) || !wholeNumber(fields[1], ms)) return std::nullopt;
    // A position no time label can hold is no row of a scan.
    if (ms < INT_MIN || ms > INT_MAX) return std::nullopt;
    row.ms = static_cast<int>(ms);
    bool good = true;
    row.tapeChangedPercent = optionalNumber(fields[2], good);
    row.tapeMean = optionalNumber(fields[3], good);
    row.brightnessJump = optionalNumber(fields[4], good);
    row.capstanChangedPercent = optionalNumber(fields[5], good);
    row.rule = fields[6];
    if (!good) return std::nullopt;
    return row;
}
