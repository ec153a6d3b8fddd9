// The station file's text and what reading one accepts, in process.

#include "areas/station_file.h"

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "config/program_state.h"
#include "test_support.h"

namespace fs = std::filesystem;
using nlohmann::json;
using testing_support::makeTestFolder;
using testing_support::readFile;
using testing_support::writeFile;

namespace {

// A fresh program state with areas as a search leaves them: single-precision
// values without a short decimal form, a turned head.
void setAreas() {
    // The areas and fileName live outside this function and outlast a single test. The reset comes
    // before the assignments, so that they are what remains in the state afterwards.
    resetProgramState();
    // 321.37f is really the nearest float to 321.37. Written with too few digits it would read
    // back as a neighbouring float, and the exact comparison in the round trip test would fail.
    rect = cv::RotatedRect(cv::Point2f(960.3f, 700.1f), cv::Size2f(321.37f, 198.7f), 358.6f);
    rectTape = cv::RotatedRect(cv::Point2f(960.3f, 831.55f), cv::Size2f(321, 80), 358.6f);
    rectCapstan = cv::RotatedRect(cv::Point2f(1410.123f, 820.9f), cv::Size2f(140, 150), 0);
    fileName = "tape01";
}

// Compares the floats without any tolerance, because the round trip has to return the very same
// values and not merely close ones.
bool same(const cv::RotatedRect& a, const cv::RotatedRect& b) {
    return a.center == b.center && a.size == b.size && a.angle == b.angle;
}

TEST(StationFile, ReadsBackExactlyWhatWasSaved) {
    setAreas();
    const fs::path file = makeTestFolder() / "station.json";
    std::string reason;
    ASSERT_TRUE(writeStationFile(file, cv::Size(1920, 1080), reason)) << reason;
    const std::string text = readFile(file);
    // Dumping the parsed text must reproduce it byte for byte, which also pins the spelling of the
    // numbers and the single line break at the end.
    EXPECT_EQ(json::parse(text).dump() + "\n", text);  // one line, keys sorted

    // The result is an optional. The assertion after it must stop the test when it is empty, since
    // the checks below dereference it.
    const std::optional<StationAreas> station = readStationFile(file, reason);
    ASSERT_TRUE(station) << reason;
    EXPECT_EQ(station->frameSize, cv::Size(1920, 1080));
    EXPECT_TRUE(same(station->readingHead, rect));
    EXPECT_TRUE(same(station->tapeArea, rectTape));
    EXPECT_TRUE(same(station->capstanArea, rectCapstan));
}

TEST(StationFile, DamagedOrHostileContentIsRefusedWithItsReason) {
    const struct {
        const char* name;
        std::function<void(json&)> spoil;
        std::string reason;  // after "<path> is not a station file: ", or the whole text after the path
    } cases[] = {
        {"an area outside the frame", [](json& j) { j["TapeArea"]["CenterX"] = 1e30; },
         "TapeArea: \"CenterX\" must lie between 0 and 1920."},
        {"a centre below the frame", [](json& j) { j["CapstanArea"]["CenterY"] = 1080.5; },
         "CapstanArea: \"CenterY\" must lie between 0 and 1080."},
        {"no width", [](json& j) { j["CapstanArea"]["Width"] = 0; },
         "CapstanArea: \"Width\" must lie between 1 and 1920."},
        {"an area wider than the frame", [](json& j) { j["TapeArea"]["Width"] = 1920.5; },
         "TapeArea: \"Width\" must lie between 1 and 1920."},
        {"an area taller than the frame", [](json& j) { j["ReadingHead"]["Height"] = 1081; },
         "ReadingHead: \"Height\" must lie between 1 and 1080."},
        {"an angle beyond a turn", [](json& j) { j["ReadingHead"]["Angle"] = -400; },
         "ReadingHead: \"Angle\" must lie between -360 and 360."},
        {"a number as text", [](json& j) { j["ReadingHead"]["Angle"] = "0"; },
         "ReadingHead: \"Angle\" must be a number."},
        {"a truth value", [](json& j) { j["TapeArea"]["Height"] = true; }, "TapeArea: \"Height\" must be a number."},
        {"a part of a frame size", [](json& j) { j["FrameSize"]["Width"] = 640.5; },
         "FrameSize: \"Width\" and \"Height\" must be whole numbers."},
        {"an enormous frame", [](json& j) { j["FrameSize"]["Height"] = 1e9; },
         "FrameSize: \"Height\" must lie between 1 and 16384."},
        {"a frame wider than the limit", [](json& j) { j["FrameSize"]["Width"] = 16385; },
         "FrameSize: \"Width\" must lie between 1 and 16384."},
        {"no frame size", [](json& j) { j.erase("FrameSize"); }, "FrameSize: \"Width\" must be a number."},
        {"no tape area", [](json& j) { j.erase("TapeArea"); }, "\"TapeArea\" must be an object."},
        {"an array",
         [](json& j) {
             j = json::array({1, 2});
         },
         "it must be one JSON object."},
    };
    setAreas();
    const fs::path file = makeTestFolder() / "station.json";
    const json good = json::parse(stationFileText(cv::Size(1920, 1080)));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        json spoilt = good;
        c.spoil(spoilt);
        writeFile(file, spoilt.dump());
        std::string reason;
        EXPECT_FALSE(readStationFile(file, reason));
        EXPECT_EQ(reason, file.string() + " is not a station file: " + c.reason);
    }
}

// The other side of the bounds above: each value at its bound is taken as written.
TEST(StationFile, ValuesAtTheirBoundsAreAccepted) {
    setAreas();
    const fs::path file = makeTestFolder() / "station.json";
    json station = json::parse(stationFileText(cv::Size(1920, 1080)));
    station["TapeArea"]["Width"] = 1920;
    station["TapeArea"]["Height"] = 1080;
    station["TapeArea"]["CenterX"] = 1920;
    station["CapstanArea"]["CenterY"] = 0;
    writeFile(file, station.dump());
    std::string reason;
    std::optional<StationAreas> read = readStationFile(file, reason);
    ASSERT_TRUE(read) << reason;
    EXPECT_EQ(read->tapeArea.size, cv::Size2f(1920, 1080));
    EXPECT_EQ(read->tapeArea.center.x, 1920);
    EXPECT_EQ(read->capstanArea.center.y, 0);

    station["FrameSize"] = {{"Width", 16384}, {"Height", 16384}};
    station["TapeArea"]["Width"] = 16384;
    writeFile(file, station.dump());
    read = readStationFile(file, reason);
    ASSERT_TRUE(read) << reason;
    EXPECT_EQ(read->frameSize, cv::Size(16384, 16384));
    EXPECT_EQ(read->tapeArea.size.width, 16384);
}

TEST(StationFile, FilesThatAreNoStationFilesAreRefused) {
    const fs::path folder = makeTestFolder();
    // The contents are chosen so that one property is at fault. 100,000 spaces and "{}" would be
    // valid JSON, so size alone refuses them; the 60,000 balanced brackets must get the reason
    // about depth, not the one about size.
    const struct {
        const char* name;
        std::function<void(const fs::path&)> make;
        std::string reason;  // after the path
    } cases[] = {
        {"missing", [](const fs::path&) {}, " cannot be found or opened."},
        {"a folder", [](const fs::path& p) { fs::create_directory(p); }, " cannot be found or opened."},
        {"empty", [](const fs::path& p) { writeFile(p, ""); },
         " is not valid JSON: [json.exception.parse_error.101] parse error at line 1, column 1: syntax error while "
         "parsing value - unexpected end of input; expected '[', '{', or a literal"},
        {"far too large", [](const fs::path& p) { writeFile(p, std::string(100000, ' ') + "{}"); },
         " is too large to be a station file."},
        {"deeply nested", [](const fs::path& p) { writeFile(p, std::string(30000, '[') + std::string(30000, ']')); },
         " is not valid JSON: nested more than 1000 levels deep"},
        {"a FIFO", [](const fs::path& p) { ::mkfifo(p.c_str(), 0600); }, " cannot be found or opened."},
    };
    // Each case gets its own path, station0.json, station1.json and so on, because the folder made
    // by one case would stand in the way of a file written there by the next.
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = folder / ("station" + std::to_string(index++) + ".json");
        c.make(file);
        std::string reason;
        // Opening a FIFO for reading normally blocks until a writer appears, and none ever does
        // here. The last case therefore also shows that the reader does not wait; if it did, the
        // test would hang.
        EXPECT_FALSE(readStationFile(file, reason));
        EXPECT_EQ(reason, file.string() + c.reason);
    }
}

}  // namespace
