/*
 * Writes the current processing areas as one line of JSON and reads such a file back into checked
 * values. Writing gathers program-wide variables into a document, so the areas and detector
 * settings must be in place before it is called. Reading goes from cheap tests to detailed ones:
 * file kind, size, JSON syntax, frame size, then the three areas, which are measured against that
 * frame. The first failed check supplies the reason and ends the reading, so a caller gets either
 * a complete set of areas or one message.
 */
#include "areas/station_file.h"

#include <cmath>
#include <ctime>
#include <sstream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "config/program_state.h"
#include "util/atomic_file.h"
#include "util/file_facts.h"
#include "util/input_file.h"
#include "util/json_input.h"
#include "util/version.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Goes into the file's "Program" key. Reading looks at the frame size and the three areas only, so
// neither this name nor the version is compared.
constexpr const char* PROGRAM = "vistrel_areas";
// A station file is a few hundred bytes; anything far larger is not one.
constexpr std::uintmax_t MAX_STATION_FILE_BYTES = 64 * 1024;
// Frames up to 16K video.
constexpr int MAX_FRAME_SIDE = 16384;

// Both texts follow the path directly, hence the leading space.
constexpr const char* TOO_LARGE = " is too large to be a station file.";
constexpr const char* NOT_STATION = " is not a station file: ";

// A number under key of object, or why there is none.
std::optional<double> numberAt(const json& object, const char* key, const std::string& where, std::string& reason) {
    // A value that is no object is treated like an object without the key, so both end in the same
    // message. A number in quotes, "12", is refused too.
    const auto found = object.is_object() ? object.find(key) : object.end();
    if (found == object.end() || !found->is_number()) {
        reason = where + "\"" + key + "\" must be a number";
        return std::nullopt;
    }
    return found->get<double>();
}

// A number that fits a float and lies in [low, high].
std::optional<float> boundedAt(const json& object, const char* key, const std::string& where, double low, double high,
                               std::string& reason) {
    const std::optional<double> value = numberAt(object, key, where, reason);
    if (!value) return std::nullopt;
    // Written as a negated "inside" test so that NaN, for which every comparison is false, is
    // refused as well.
    if (!(*value >= low && *value <= high)) {
        std::ostringstream text;
        text << where << "\"" << key << "\" must lie between " << low << " and " << high;
        reason = text.str();
        return std::nullopt;
    }
    return static_cast<float>(*value);
}

// An area of the file, checked to lie with its centre in the frame and to be
// no larger than it.
std::optional<cv::RotatedRect> areaAt(const json& document, const char* key, cv::Size frame, std::string& reason) {
    const auto found = document.find(key);
    if (found == document.end() || !found->is_object()) {
        reason = std::string("\"") + key + "\" must be an object";
        return std::nullopt;
    }
    const std::string where = std::string(key) + ": ";
    // Each value is read only if the one before it was good, so reason keeps the first problem.
    // The frame bounds are inclusive: in a frame 1920 wide a CenterX of 1920 passes, and corners
    // may lie beyond the edge.
    const auto x = boundedAt(*found, "CenterX", where, 0, frame.width, reason);
    const auto y = x ? boundedAt(*found, "CenterY", where, 0, frame.height, reason) : std::nullopt;
    const auto w = y ? boundedAt(*found, "Width", where, 1, frame.width, reason) : std::nullopt;
    const auto h = w ? boundedAt(*found, "Height", where, 1, frame.height, reason) : std::nullopt;
    const auto a = h ? boundedAt(*found, "Angle", where, -360, 360, reason) : std::nullopt;
    if (!a) return std::nullopt;
    return cv::RotatedRect(cv::Point2f(*x, *y), cv::Size2f(*w, *h), *a);
}

}  // namespace

json areaJson(const cv::RotatedRect& area) {
    // Widening is exact: 0.1f becomes 0.10000000149011612, and narrowing that on reading gives the
    // same float again.
    return {{"CenterX", static_cast<double>(area.center.x)},
            {"CenterY", static_cast<double>(area.center.y)},
            {"Width", static_cast<double>(area.size.width)},
            {"Height", static_cast<double>(area.size.height)},
            {"Angle", static_cast<double>(area.angle)}};
}

std::string stationFileText(cv::Size frameSize) {
    // The library makes an object of a braced list only when each element is a pair that starts
    // with a string. One element of another shape would turn that whole level into an array.
    const json document = {
        {"Program", PROGRAM},
        {"Version", VISTREL_VERSION},
        {"Saved", utcText(std::time(nullptr))},
        {"Tape", fileName},
        {"FrameSize", {{"Width", frameSize.width}, {"Height", frameSize.height}}},
        {"ReadingHead", areaJson(rect)},
        {"TapeArea", areaJson(rectTape)},
        {"CapstanArea", areaJson(rectCapstan)},
        {"Detector",
         {{"MinDist", minDist}, {"AngleThresh", angleThresh}, {"ScaleThresh", scaleThresh}, {"PosThresh", posThresh}}},
        {"Templates",
         {{"ReadingHead", fileFacts(readingHeadTemplatePath())}, {"Capstan", fileFacts(capstanTemplatePath())}}},
    };
    // Indent -1 keeps everything on one line. Bytes that are not UTF-8, which a file name can
    // hold, are replaced; the default handler would throw.
    return document.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

bool writeStationFile(const fs::path& path, cv::Size frameSize, std::string& reason) {
    return writeFileAtomically(path.string(), stationFileText(frameSize), &reason);
}

std::optional<StationAreas> readStationFile(const fs::path& path, std::string& reason) {
    const std::string name = path.string();
    if (!isRegularFile(name)) {
        reason = name + CANNOT_BE_OPENED;
        return std::nullopt;
    }
    std::error_code error;
    const std::uintmax_t bytes = fs::file_size(path, error);
    if (error || bytes > MAX_STATION_FILE_BYTES) {
        reason = name + TOO_LARGE;
        return std::nullopt;
    }
    // The limit is given again because the file can change after its size was taken.
    const std::optional<std::string> text = readRegularFile(name, MAX_STATION_FILE_BYTES);
    if (!text) {
        reason = name + CANNOT_BE_OPENED;
        return std::nullopt;
    }
    json document;
    try {
        document = parseJson(*text);
    } catch (const json::exception& failure) {
        reason = name + NOT_VALID_JSON + failure.what();
        return std::nullopt;
    }
    if (!document.is_object()) {
        reason = name + NOT_STATION + "it must be one JSON object.";
        return std::nullopt;
    }
    std::string problem;
    StationAreas station;
    const auto found = document.find("FrameSize");
    // A missing "FrameSize" becomes a null value, which the number check then reports as a missing
    // "Width".
    const json frame = found != document.end() ? *found : json();
    const auto width = boundedAt(frame, "Width", "FrameSize: ", 1, MAX_FRAME_SIDE, problem);
    const auto height = width ? boundedAt(frame, "Height", "FrameSize: ", 1, MAX_FRAME_SIDE, problem) : std::nullopt;
    // height has a value only if width has one, so both can be dereferenced here. 1920.5 is
    // refused.
    if (height && (std::trunc(*width) != *width || std::trunc(*height) != *height))
        problem = "FrameSize: \"Width\" and \"Height\" must be whole numbers";
    // The test of problem is needed because width and height still hold values when they are not
    // whole numbers.
    if (problem.empty() && width && height) {
        station.frameSize = cv::Size(static_cast<int>(*width), static_cast<int>(*height));
        const auto head = areaAt(document, "ReadingHead", station.frameSize, problem);
        const auto tape = head ? areaAt(document, "TapeArea", station.frameSize, problem) : std::nullopt;
        const auto capstan = tape ? areaAt(document, "CapstanArea", station.frameSize, problem) : std::nullopt;
        if (capstan) {
            station.readingHead = *head;
            station.tapeArea = *tape;
            station.capstanArea = *capstan;
            return station;
        }
    }
    // Shared end of all content checks, giving for example: <path> is not a station file:
    // FrameSize: "Width" must lie between 1 and 16384.
    reason = name + NOT_STATION + problem + ".";
    return std::nullopt;
}
