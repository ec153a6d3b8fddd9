// The built programs fed bad input, end to end: wrong settings, damaged or odd
// videos, odd Corvath files and odd paths. Every case states the report and
// the exit status, and checks that nothing else was lost: the Irregularity
// Files of an earlier run stay as they were when the run stops before writing,
// or are replaced by complete new ones; no temporary file or core dump is left
// and no uncaught library failure reaches the console.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "scene_layout.h"
#include "test_support.h"

namespace fs = std::filesystem;
using nlohmann::json;
using robustness::SceneLayout;
using testing_support::readFile;
using testing_support::writeFile;

namespace {

constexpr const char* SETPRIV = "/usr/bin/setpriv";
// Every case's run takes a few seconds; the test's own time-out is 120 s.
constexpr unsigned RUN_DEADLINE_SECONDS = 60;
const std::string RED = "\e[91m", BOLD = "\e[1m", END = "\e[0m";

// The configuration error report: bold red "config.json error!", then the reason in red.
std::string configurationErrorReport(const std::string& reason) {
    return RED + BOLD + "config.json error!" + END + "\n" + RED + reason + END + "\n";
}
// A missing key or a wrong type: the JSON library's explanation.
std::string typeError(const std::string& libraryText) {
    return RED + "config.json error!\n" + libraryText + END + "\n";
}
std::string timeLabelError(int index) {
    return "\e[0;31mTimeLabel error for Corvath Irregularity " + std::to_string(index) + ".\n";
}

// What an earlier run left in the output folder; a run that stops before
// writing must leave it so.
const std::string OLD_OUTPUT =
    R"({"Irregularities":[{"IrregularityID":"earlier","Source":"v","TimeLabel":"00:00:00.000"}]})"
    "\n";

const std::string OLD_AREA_FILE = "{\"earlier\":true}\n";

enum class Outputs {
    kept,     // the run stopped before writing: the earlier files are unchanged
    written,  // both files replaced by complete documents
};

struct Expected {
    int status = 0;
    std::string err;       // standard error, exactly (unless errPart)
    bool errPart = false;  // err need only appear in standard error
    std::string out;       // must appear in standard output
    Outputs outputs = Outputs::written;
    int progressLines = -1;  // when 0 or more: the frames compared, one progress line each
    std::function<void()> alsoHolds = {};  // further checks after the run
};

struct BadInputCase {
    const char* name;
    // Spoils the layout of a good run and says what to expect.
    std::function<Expected(SceneLayout&)> spoil;
    double seconds = 2.0;
    const char* program = "vistrel";
    const char* container = "mp4";
    // Whether the area file is written although the run fails: the head was
    // found, but not the capstan.
    bool areaFileWritten = false;
    // Run as an ordinary user, so that folder permissions hold also when the
    // tests run as root.
    bool unprivileged = false;
    // Run with a file-size limit of 0 and SIGXFSZ ignored: every write fails.
    bool diskFull = false;
    std::vector<std::string> args = {};
};

void PrintTo(const BadInputCase& c, std::ostream* os) { *os << c.name; }

void setConfig(SceneLayout& layout, const std::function<void(json&)>& change) {
    change(layout.config);
    robustness::writeConfigText(layout, layout.config.dump());
}

Expected configReport(const std::string& reason) {
    return {255, configurationErrorReport(reason), false, "", Outputs::kept};
}
// No ../config/config.json beside the folder the program was started in: the
// report says which folder that is, and the option that names another file.
Expected configMissing(const SceneLayout& layout) {
    return configReport("../config/config.json cannot be found or opened.\nThe current folder is " +
                        fs::canonical(layout.run).string() +
                        ": start the program from a folder beside config/ and input/, or name the file with --config.");
}
Expected configTypeError(const std::string& libraryText) {
    return {255, typeError(libraryText), false, "", Outputs::kept};
}
// Text the JSON parser refused; its own explanation follows.
Expected notJson(const std::string& path, const std::string& kind = "parse_error") {
    return {255,
            RED + BOLD + "config.json error!" + END + "\n" + RED + path + " is not valid JSON: [json.exception." +
                kind + ".",
            true, "", Outputs::kept};
}

Expected removeKey(SceneLayout& layout, const char* key, const char* type) {
    setConfig(layout, [&](json& c) { c.erase(key); });
    return configTypeError(std::string("\"") + key + "\" is missing: [json.exception.type_error.302] type must be " +
                           type + ", but is null");
}

// A FIFO without a writer in place of path: opening it to read would wait forever.
void replaceByFifo(const fs::path& path) {
    fs::remove_all(path);
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
}

// value inside depth arrays.
std::string nestedIn(int depth, const std::string& value) {
    return std::string(static_cast<size_t>(depth), '[') + value + std::string(static_cast<size_t>(depth), ']');
}

// The configuration with one more key, "Extra", holding value.
void addConfigText(SceneLayout& layout, const std::string& value) {
    std::string text = layout.config.dump();
    text.insert(text.size() - 1, ",\"Extra\":" + value);
    robustness::writeConfigText(layout, text);
}

// args with the working folder after an empty "-w".
std::vector<std::string> withWorkingPath(std::vector<std::string> args, const SceneLayout& layout) {
    for (size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == "-w" && args[i + 1].empty()) args[i + 1] = layout.work.string();
    return args;
}

std::string templateReport(const std::string& rest) {
    return RED + "Template picture cannot be read: ../input/" + rest + END + "\n";
}

// The head template of the scene cannot be found in a frame of 32 x 24.
Expected templateLargerThanTinyFrame() {
    Expected expected{255, templateReport("readingHead.png: 106x66 is larger than the video frame, 32x24"), false,
                      "Processing area not found. Try changing JSON parameters.\n", Outputs::kept};
    return expected;
}

std::string corvathPath(const SceneLayout& layout) {
    return (layout.output / "Corvath_IrregularityFileOutput1.json").string();
}

// Corvath's file with the given entries; the run goes on and reports the
// unusable ones by their index.
Expected corvathEntries(SceneLayout& layout, const json& irregularities, const std::vector<int>& reported) {
    writeFile(corvathPath(layout), json{{"Irregularities", irregularities}}.dump());
    Expected expected;
    for (const int index : reported) expected.out += timeLabelError(index);
    return expected;
}

// Replaces the video by count frames of size drawn by draw, in an avi (MJPG).
void replaceVideo(SceneLayout& layout, int count, cv::Size size, const std::function<cv::Mat(int)>& draw) {
    fs::remove(layout.video);
    layout.video.replace_extension(".avi");
    ASSERT_TRUE(testing_support::writeVideo(layout.video, count, size, 25, draw));
    setConfig(layout, [&](json& c) { c["FilesName"] = layout.video.filename().string(); });
}

void cutFile(const fs::path& path, double share) {
    const std::string bytes = readFile(path);
    writeFile(path, bytes.substr(0, static_cast<size_t>(bytes.size() * share)));
}

// Moves the video and Corvath's folder to new names and points the
// configuration at them.
void renameTape(SceneLayout& layout, const fs::path& work, const std::string& filesName, const std::string& folder) {
    if (work != layout.work) {
        fs::rename(layout.work, work);
        layout.video = work / layout.video.lexically_relative(layout.work);
        layout.output = work / layout.output.lexically_relative(layout.work);
        layout.work = work;
    }
    const fs::path video = layout.video.parent_path() / filesName;
    fs::rename(layout.video, video);
    layout.video = video;
    const fs::path output = layout.output.parent_path() / folder;
    fs::rename(layout.output, output);
    layout.output = output;
    setConfig(layout, [&](json& c) {
        c["WorkingPath"] = work.string();
        c["FilesName"] = filesName;
    });
}

// Only the run's own line: no other back end's warnings, no FFmpeg log.
const Expected VIDEO_UNREADABLE{255, RED + BOLD + "Video unreadable." + END + "\n", false, "", Outputs::kept};

// Runs the ffmpeg program on the layout's video folder; false when it failed.
bool ffmpeg(const SceneLayout& layout, std::vector<std::string> args) {
    args.insert(args.begin(), {"-nostdin", "-loglevel", "error", "-y"});
    const testing_support::ProgramResult result =
        testing_support::runProgram("/usr/bin/ffmpeg", args, layout.video.parent_path());
    EXPECT_EQ(result.status, 0) << result.err;
    return result.status == 0;
}

// Replaces the layout's video by what ffmpeg makes of it with the given input
// and output options, under the name newName (the configuration follows).
void remakeVideo(SceneLayout& layout, const std::vector<std::string>& inputOptions,
                 const std::vector<std::string>& options, const std::string& newName) {
    const fs::path original = layout.video.parent_path() / ("original" + layout.video.extension().string());
    fs::rename(layout.video, original);
    std::vector<std::string> args = inputOptions;
    args.insert(args.end(), {"-i", original.string()});
    args.insert(args.end(), options.begin(), options.end());
    const fs::path made = layout.video.parent_path() / newName;
    args.push_back(made.string());
    ASSERT_TRUE(ffmpeg(layout, args));
    fs::remove(original);
    layout.video = made;
    setConfig(layout, [&](json& c) { c["FilesName"] = newName; });
}

// Replaces the layout's video by the same stream in Matroska written to a pipe,
// under the same name: no duration, no frame count, no index to seek by.
void matroskaWithoutDuration(SceneLayout& layout) {
    const fs::path original = layout.video.parent_path() / "original.mp4";
    fs::rename(layout.video, original);
    const testing_support::ProgramResult result = testing_support::runProgram(
        "/bin/sh",
        {"-c", "/usr/bin/ffmpeg -nostdin -loglevel error -i \"$0\" -c copy -f matroska pipe:1 > \"$1\"",
         original.string(), layout.video.string()},
        layout.video.parent_path());
    EXPECT_EQ(result.status, 0) << result.err;
}

// The MJPG part of the layout's video from..from+seconds, scaled to width x height.
fs::path mjpgPart(const SceneLayout& layout, double from, double seconds, int width, int height,
                  const std::string& name) {
    const fs::path part = layout.video.parent_path() / name;
    ffmpeg(layout, {"-ss", std::to_string(from), "-i", layout.video.string(), "-t", std::to_string(seconds), "-vf",
                    "scale=" + std::to_string(width) + ":" + std::to_string(height), "-c:v", "mjpeg", "-q:v", "3",
                    part.string()});
    return part;
}

// Replaces the layout's video by one MJPG stream of its first `at` seconds at
// 640 x 360 and the rest at `then`.
void joinSizes(SceneLayout& l, double at, cv::Size then) {
    const fs::path first = mjpgPart(l, 0, at, 640, 360, "first.avi");
    const fs::path second = mjpgPart(l, at, 2.0 - at, then.width, then.height, "second.avi");
    writeFile(l.video.parent_path() / "parts.txt", "file 'first.avi'\nfile 'second.avi'\n");
    const fs::path joined = l.video.parent_path() / "tape.avi";
    EXPECT_TRUE(ffmpeg(l, {"-f", "concat", "-i", "parts.txt", "-c", "copy", joined.string()}));
    for (const fs::path& leftover : {first, second, l.video.parent_path() / "parts.txt", l.video}) fs::remove(leftover);
    l.video = joined;
    setConfig(l, [&](json& c) { c["FilesName"] = "tape.avi"; });
}

// The head gathers fewer votes in MJPG than in H.264 at this size.
void mjpgAreaSettings(SceneLayout& l) {
    setConfig(l, [](json& c) {
        c["AngleThresh"] = 200;
        c["ScaleThresh"] = 10;
        c["PosThresh"] = 8;
    });
}

// Overwrites the 32-bit little-endian value at offset after the first
// occurrence of tag in the file.
void patchAfterTag(const fs::path& file, const std::string& tag, size_t offset, uint32_t value) {
    std::string bytes = readFile(file);
    const size_t at = bytes.find(tag);
    ASSERT_NE(at, std::string::npos) << tag;
    for (int i = 0; i < 4; ++i) bytes[at + offset + i] = static_cast<char>((value >> (8 * i)) & 0xff);
    writeFile(file, bytes);
}
// What a planted link leads to, outside the working folder; no run may change it.
fs::path outsideFile(const SceneLayout& layout, const std::string& name) {
    const fs::path file = layout.root / name;
    if (!fs::exists(file)) writeFile(file, "not the run's\n");
    return file;
}

// Plants a link at path to target (folders on the way are made).
void plantLink(const fs::path& target, const fs::path& path) {
    fs::create_directories(path.parent_path());
    fs::create_symlink(target, path);
}

// The pictures a run of the layout writes whatever the scan finds: the areas'
// picture and the picture of Corvath's first entry.
std::vector<fs::path> predictablePictures(const SceneLayout& layout) {
    std::string safe = layout.truth.corvath.at(0).timeLabel;
    for (const size_t at : {2, 5, 8}) safe[at] = '-';
    return {layout.output / "tapeAreas.jpg", layout.output / "fromCorvath" / ("AudioIrregularity_" + safe + ".jpg")};
}

// The video with its picture inverted from 1.5 s to 1.6 s: the scan's first
// two irregularities, and their pictures, at 1.52 s and 1.64 s.
fs::path withScanPicture(SceneLayout& layout) {
    remakeVideo(layout, {}, {"-vf", "negate=enable='between(t,1.5,1.6)'", "-c:v", "libx264", "-pix_fmt", "yuv420p"},
                "tape.mp4");
    return layout.output / "IrregularityImages" / "0_00-00-01-520.jpg";
}

// Checks that each path holds a JPEG picture of its own and outside is as it was.
std::function<void()> picturesInPlace(const std::vector<fs::path>& pictures, const fs::path& outside) {
    return [pictures, outside] {
        EXPECT_EQ(readFile(outside), "not the run's\n");
        for (const fs::path& picture : pictures) {
            const bool ordinary = fs::is_regular_file(fs::symlink_status(picture));
            EXPECT_TRUE(ordinary) << picture;
            // Only an ordinary file is read: a FIFO left in place would wait for a writer.
            if (ordinary) {
                EXPECT_FALSE(cv::imread(picture.string()).empty()) << picture;
            }
        }
    };
}

std::string cannotWrite(const std::string& path, const std::string& reason = "") {
    return RED + "Warning: cannot write " + path + reason + END + "\n";
}
const std::string NOT_AN_ORDINARY_FILE = ": it is a link or not an ordinary file";

// A link at a picture folder's name, to a folder outside with a file named as
// a picture of a run: the run stops before the scan and touches nothing there.
Expected pictureFolderLinked(SceneLayout& layout, const std::string& folder, const std::string& picture) {
    const fs::path elsewhere = layout.root / "elsewhere";
    writeFile(elsewhere / picture, "not the run's\n");
    plantLink(elsewhere, layout.output / folder);
    Expected expected{255,
                      RED + "The picture folder " + (layout.output / folder).string() +
                          " is a link; pictures are written only into a real folder in the tape's folder: remove "
                          "the link and run again." +
                          END + "\n",
                      false, "", Outputs::kept};
    expected.alsoHolds = [elsewhere, picture] {
        EXPECT_EQ(readFile(elsewhere / picture), "not the run's\n");
        size_t entries = 0;
        for ([[maybe_unused]] const auto& entry : fs::directory_iterator(elsewhere)) ++entries;
        EXPECT_EQ(entries, 1u);
    };
    return expected;
}

// The tape's folder itself a link (to a folder outside, holding what the
// tape's folder held): the run refuses it and writes nothing there, no lock,
// log or record either.
Expected tapeFolderLinked(SceneLayout& layout) {
    const fs::path elsewhere = layout.root / "elsewhere";
    fs::rename(layout.output, elsewhere);
    plantLink(elsewhere, layout.output);
    std::vector<std::string> before;
    for (const auto& entry : fs::directory_iterator(elsewhere)) before.push_back(entry.path().filename().string());
    std::sort(before.begin(), before.end());
    Expected expected{255,
                      RED + "The tape's folder " + layout.output.string() +
                          " is a link; a run writes only into a real folder in temp/: remove the link and run again." +
                          END + "\n",
                      false, "", Outputs::kept};
    expected.alsoHolds = [elsewhere, before] {
        std::vector<std::string> after;
        for (const auto& entry : fs::directory_iterator(elsewhere)) after.push_back(entry.path().filename().string());
        std::sort(after.begin(), after.end());
        EXPECT_EQ(after, before);
    };
    return expected;
}

const Expected AREAS_NOT_FOUND{255, "", false, "Processing area not found. Try changing JSON parameters.\n",
                               Outputs::kept};

// One case to a line keeps the table readable.
// clang-format off
const BadInputCase CASES[] = {
    // The configuration.
    {"ConfigMissing",
     [](SceneLayout& l) {
         fs::remove(l.root / "config" / "config.json");
         return configMissing(l);
     }},
    {"ConfigIsAFolder",
     [](SceneLayout& l) {
         fs::remove(l.root / "config" / "config.json");
         fs::create_directory(l.root / "config" / "config.json");
         return configReport("../config/config.json cannot be found or opened.");
     }},
    {"ConfigIsAFifo",
     [](SceneLayout& l) {
         replaceByFifo(l.root / "config" / "config.json");
         return configReport("../config/config.json cannot be found or opened.");
     }},
    {"HelpWithConfigAFifo",
     [](SceneLayout& l) {
         replaceByFifo(l.root / "config" / "config.json");
         return Expected{0, "", false, "Display this help message", Outputs::kept};
     },
     2.0, "vistrel", "mp4", false, false, false, {"--help"}},
    {"ConfigNestedTooDeep",
     [](SceneLayout& l) {
         // 320 KB of brackets: read whole, the copy for the area search would
         // overflow the stack.
         addConfigText(l, nestedIn(160000, "0"));
         return configReport("../config/config.json is not valid JSON: nested more than 1000 levels deep");
     }},
    {"ConfigNestedToTheLimit",
     [](SceneLayout& l) {
         addConfigText(l, nestedIn(999, "0"));
         return Expected{};
     }},
    {"ConfigEmpty",
     [](SceneLayout& l) {
         robustness::writeConfigText(l, "");
         return notJson("../config/config.json");
     }},
    {"ConfigNotJson",
     [](SceneLayout& l) {
         robustness::writeConfigText(l, "{\"Brands\": yes,");
         return notJson("../config/config.json");
     }},
    {"ConfigArray",
     [](SceneLayout& l) {
         robustness::writeConfigText(l, "[" + l.config.dump() + "]");
         return configTypeError("[json.exception.type_error.305] cannot use operator[] with a string argument with array");
     }},
    {"ConfigWithoutWorkingPath", [](SceneLayout& l) { return removeKey(l, "WorkingPath", "string"); }},
    {"ConfigWithoutSpeed", [](SceneLayout& l) { return removeKey(l, "Speed", "number"); }},
    {"ConfigWithoutTapeThreshold", [](SceneLayout& l) { return removeKey(l, "TapeThresholdPercentual", "number"); }},
    {"ConfigWithoutPosThresh", [](SceneLayout& l) { return removeKey(l, "PosThresh", "number"); }},
    {"ConfigWithoutScaleThreshTape", [](SceneLayout& l) { return removeKey(l, "ScaleThreshTape", "number"); }},
    {"ConfigWithoutMinDistCapstan", [](SceneLayout& l) { return removeKey(l, "MinDistCapstan", "number"); }},
    {"ConfigBrandsAsNumber",
     [](SceneLayout& l) {
         setConfig(l, [](json& c) { c["Brands"] = 1; });
         return configTypeError("\"Brands\" must be true or false: [json.exception.type_error.302] type must be boolean, but is number");
     }},
    {"ConfigSpeedAsText",
     [](SceneLayout& l) {
         setConfig(l, [](json& c) { c["Speed"] = "7.5"; });
         return configTypeError("\"Speed\" must be a number: [json.exception.type_error.302] type must be number, but is string");
     }},
    {"ConfigWorkingPathAsNumber",
     [](SceneLayout& l) {
         setConfig(l, [](json& c) { c["WorkingPath"] = 7; });
         return configTypeError("\"WorkingPath\" must be a text: [json.exception.type_error.302] type must be string, but is number");
     }},
    {"ConfigRealForAnIntegerIsTruncated",
     [](SceneLayout& l) {
         setConfig(l, [](json& c) { c["MinDist"] = c["MinDist"].get<int>() + 0.9; });
         return Expected{};
     }},
    {"ConfigIntegerBeyond32Bits",
     [](SceneLayout& l) {
         setConfig(l, [](json& c) { c["MinDistTape"] = 1e12; });
         return configReport("\"MinDistTape\" must be a whole number between -2147483648 and 2147483647, not "
                             "1000000000000.0.");
     }},
    {"ConfigNumberBeyondADouble",
     [](SceneLayout& l) {
         std::string text = l.config.dump();
         text.replace(text.find("\"MinDist\":") + 10, 2, "1e400");
         robustness::writeConfigText(l, text);
         return notJson("../config/config.json", "out_of_range");
     }},
    {"ConfigPosThreshZero",
     [](SceneLayout& l) {
         setConfig(l, [](json& c) { c["PosThresh"] = 0; });
         return configReport("\"PosThresh\" must be above 0 for the shape detector, not 0.");
     }},
    {"ConfigAngleThreshNegative",
     [](SceneLayout& l) {
         setConfig(l, [](json& c) { c["AngleThresh"] = -1; });
         return configReport("\"AngleThresh\" must be above 0 for the shape detector, not -1.");
     }},
    {"ConfigScaleThreshZero",
     [](SceneLayout& l) {
         setConfig(l, [](json& c) { c["ScaleThresh"] = 0; });
         return configReport("\"ScaleThresh\" must be above 0 for the shape detector, not 0.");
     }},
    {"ConfigSpeedTen",
     [](SceneLayout& l) {
         setConfig(l, [](json& c) { c["Speed"] = 10; });
         return configReport("Speed parameter must be 7.5 or 15 ips.");
     }},
    {"ConfigFilesNameDotDot",
     [](SceneLayout& l) {
         setConfig(l, [](json& c) { c["FilesName"] = "...mp4"; });
         writeFile(l.work / "temp" / ".." / "Corvath_IrregularityFileOutput1.json", "null");
         return configReport((l.work / "PreservationAudioVisualFile" / "...mp4").string() +
                             " cannot be found or opened.");
     }},

    // Corvath's file.
    {"CorvathMissing",
     [](SceneLayout& l) {
         fs::remove(corvathPath(l));
         return configReport(corvathPath(l) + " cannot be found or opened.");
     }},
    {"CorvathEmpty",
     [](SceneLayout& l) {
         writeFile(corvathPath(l), "");
         return notJson(corvathPath(l));
     }},
    {"CorvathNotJson",
     [](SceneLayout& l) {
         writeFile(corvathPath(l), "{\"Irregularities\": [");
         return notJson(corvathPath(l));
     }},
    {"CorvathIsAFolder",
     [](SceneLayout& l) {
         fs::remove(corvathPath(l));
         fs::create_directory(corvathPath(l));
         return configReport(corvathPath(l) + " cannot be found or opened.");
     }},
    {"CorvathIsAFifo",
     [](SceneLayout& l) {
         replaceByFifo(corvathPath(l));
         return configReport(corvathPath(l) + " cannot be found or opened.");
     }},
    {"CorvathIdNestedTooDeep",
     [](SceneLayout& l) {
         writeFile(corvathPath(l), "{\"Irregularities\":[{\"TimeLabel\":\"00:00:01.000\",\"IrregularityID\":" +
                                       nestedIn(200000, "1") + "}]}");
         return configReport(corvathPath(l) + " is not valid JSON: nested more than 1000 levels deep");
     }},
    {"CorvathArray",
     [](SceneLayout& l) {
         writeFile(corvathPath(l), "[]");
         Expected expected;
         expected.out = timeLabelError(0);
         return expected;
     }},
    {"CorvathIrregularitiesNull", [](SceneLayout& l) { return corvathEntries(l, nullptr, {}); }},
    {"CorvathIrregularitiesNotAnArray",
     [](SceneLayout& l) { return corvathEntries(l, json{{"TimeLabel", "00:00:01.000"}}, {0}); }},
    {"CorvathEntriesNotObjects",
     [](SceneLayout& l) {
         return corvathEntries(l, json::array({1, "00:00:01.000", nullptr, json::array()}), {0, 1, 2, 3});
     }},
    {"CorvathTimeLabelMissing",
     [](SceneLayout& l) {
         return corvathEntries(l, json::array({{{"IrregularityID", "a"}}, {{"TimeLabel", "00:00:01.000"}}}), {0});
     }},
    {"CorvathTimeLabelNumeric",
     [](SceneLayout& l) { return corvathEntries(l, json::array({{{"TimeLabel", 1000}}}), {0}); }},
    {"CorvathTimeLabelThreeDigitHours",
     [](SceneLayout& l) { return corvathEntries(l, json::array({{{"TimeLabel", "100:00:00.000"}}}), {0}); }},
    {"CorvathTimeLabelNegative",
     [](SceneLayout& l) {
         return corvathEntries(l, json::array({{{"TimeLabel", "-1:00:00.000"}}, {{"TimeLabel", "00:-1:00.000"}}}),
                               {0, 1});
     }},
    {"CorvathTimeLabelWithASlash",
     [](SceneLayout& l) {
         // The label becomes part of a picture's name.
         return corvathEntries(l, json::array({{{"TimeLabel", "00:00:01.0/../../x"}}}), {0});
     }},
    {"CorvathTimeLabelPastTheEnd",
     [](SceneLayout& l) {
         return corvathEntries(
             l, json::array({{{"TimeLabel", "10:00:00.000"}}, {{"TimeLabel", "00:00:01.000"}}}), {0});
     }},

    // The video.
    {"VideoTextNamedMp4",
     [](SceneLayout& l) {
         writeFile(l.video, "not a video\n");
         return VIDEO_UNREADABLE;
     }},
    {"VideoIsAFolder",
     [](SceneLayout& l) {
         fs::remove(l.video);
         fs::create_directory(l.video);
         return VIDEO_UNREADABLE;
     }},
    {"VideoIsAFifo",
     [](SceneLayout& l) {
         replaceByFifo(l.video);
         return configReport(l.video.string() + " cannot be found or opened.");
     }},
    {"VideoEmptyFile",
     [](SceneLayout& l) {
         writeFile(l.video, "");
         return VIDEO_UNREADABLE;
     }},
    {"VideoMp4CutInHalf",
     [](SceneLayout& l) {
         cutFile(l.video, 0.5);
         return VIDEO_UNREADABLE;
     }},
    {"VideoAviCutAfterTheMiddle",
     [](SceneLayout& l) {
         // MJPG frames are read up to the cut (at 2.4 s of 4 s, after the
         // middle frame); the scan then stops short.
         mjpgAreaSettings(l);
         cutFile(l.video, 0.6);
         return Expected{255, RED + "The video could not be read to its end: reading stopped at ", true, "",
                         Outputs::written};
     },
     4.0, "vistrel", "avi"},
    {"VideoOneFrame", [](SceneLayout&) { return Expected{}; }, 0.04},
    {"VideoTrimmedByStreamCopy",
     [](SceneLayout& l) {
         // A stream copy from 1.5 s keeps the samples from the key frame at 0 s
         // and an edit list that shows them from 1.5 s on: the sample count
         // says 4 s, the video shows 2.5 s, all of them.
         remakeVideo(l, {"-ss", "1.5"}, {"-c", "copy"}, "tape.mp4");
         return Expected{};
     },
     4.0},
    {"VideoBelowOneFramePerSecond",
     [](SceneLayout& l) {
         // One frame every 2 s: the last frame starts 2 s before the end.
         remakeVideo(l, {}, {"-vf", "fps=0.5", "-r", "0.5", "-c:v", "libx264", "-pix_fmt", "yuv420p"}, "tape.mp4");
         Expected expected;
         expected.progressLines = 4;
         return expected;
     },
     10.0},
    {"VideoHeaderRateAbsurd",
     [](SceneLayout& l) {
         // The AVI stream header says 4e9 frames per second (scale 1, rate
         // 4e9) and the main header no frame period.
         remakeVideo(l, {}, {"-c:v", "mjpeg", "-q:v", "3"}, "tape.avi");
         patchAfterTag(l.video, "strh", 28, 1);
         patchAfterTag(l.video, "strh", 32, 4000000000u);
         patchAfterTag(l.video, "avih", 8, 0);
         return Expected{255, RED + "The video's frame rate cannot be right: its header gives ", true, "",
                         Outputs::kept};
     }},
    {"VideoMatroskaWithoutDurationNamedMp4",
     [](SceneLayout& l) {
         // The middle frame is found by reading, and the scan still starts at
         // the first frame: 49 comparisons for 50 frames, none with a
         // remaining time.
         matroskaWithoutDuration(l);
         Expected expected;
         expected.progressLines = 49;
         expected.out = "\rIrregularities: 0.   Remaining video time [mm:ss]: --:--\rIrregularities: 0.   ";
         return expected;
     }},
    {"VideoMatroskaWithoutDurationPercentProgress",
     [](SceneLayout& l) {
         // No frame count: no percent, and lines by the second instead of one
         // per frame; the last frame's line at the end.
         matroskaWithoutDuration(l);
         Expected expected;
         expected.progressLines = 0;
         expected.out = "\nProgress: frame 50, ";
         return expected;
     },
     2.0,
     "vistrel",
     "mp4",
     false,
     false,
     false,
     {"--progress", "percent"}},
    {"VideoFrameSizeChangesAtTheMiddle",
     [](SceneLayout& l) {
         // 1 s at 640 x 360, then 1 s at 320 x 180: the middle frame is the
         // first small one.
         joinSizes(l, 1.0, cv::Size(320, 180));
         return Expected{255,
                         RED + "The video changes its frame size at 00:00:01.000; only a video of one frame size can be "
                               "analysed." + END + "\n",
                         false, "", Outputs::kept};
     }},
    {"VideoFrameSizeChangesDuringTheScan",
     [](SceneLayout& l) {
         // 1.6 s at 640 x 360, then 0.4 s at 960 x 540: the scan stops at the
         // first large frame, and the part before it is written.
         joinSizes(l, 1.6, cv::Size(960, 540));
         mjpgAreaSettings(l);
         return Expected{255,
                         RED + "The video changes its frame size at 00:00:01.600 (from 640x360 to 960x540); only a "
                               "video of one frame size can be analysed." + END + "\n",
                         false, "", Outputs::written};
     }},
    {"VideoWithoutReadPermission",
     [](SceneLayout& l) {
         fs::permissions(l.root / "run", fs::perms::all);
         fs::permissions(l.root / "AreaJSONs" / "Auto", fs::perms::all);
         fs::permissions(l.output, fs::perms::all);
         fs::permissions(l.video, fs::perms::none);
         return Expected{255,
                         RED + BOLD + "Video unreadable: no permission to read " + l.video.string() + "." + END + "\n",
                         false, "", Outputs::kept};
     },
     2.0, "vistrel", "mp4", false, true},
    {"VideoFrameSmallerThanTemplates",
     [](SceneLayout& l) {
         replaceVideo(l, 10, cv::Size(32, 24), [](int) { return cv::Mat(24, 32, CV_8UC3, cv::Scalar(90, 90, 90)); });
         return templateLargerThanTinyFrame();
     }},
    {"VideoGreyOnly",
     [](SceneLayout& l) {
         replaceVideo(l, 50, cv::Size(640, 360),
                      [](int) { return cv::Mat(360, 640, CV_8UC3, cv::Scalar(128, 128, 128)); });
         return AREAS_NOT_FOUND;
     }},
    {"Video4K",
     [](SceneLayout& l) {
         replaceVideo(l, 3, cv::Size(3840, 2160), [](int i) {
             cv::Mat frame(2160, 3840, CV_8UC3, cv::Scalar(60, 60, 60));
             cv::circle(frame, cv::Point(1200 + 10 * i, 900), 300, cv::Scalar(200, 200, 200), 20);
             cv::rectangle(frame, cv::Rect(2400, 600, 500, 900), cv::Scalar(30, 140, 220), -1);
             return frame;
         });
         Expected expected = AREAS_NOT_FOUND;
         expected.err = RED + "Capstan could not be located; matches kept: 0" + END + "\n";
         return expected;
     },
     2.0, "vistrel", "mp4", true},

    // Paths.
    {"PathsWithSpaces",
     [](SceneLayout& l) {
         renameTape(l, l.root / "work folder", "tape one.mp4", "tape one");
         return Expected{};
     }},
    {"ApostropheInAFolder",
     [](SceneLayout& l) {
         renameTape(l, l.root / "it's work", "tape.mp4", "tape");
         return Expected{};
     }},
    {"ApostropheInTheNameCutsIt",
     [](SceneLayout& l) {
         // Everything up to the last apostrophe goes: the tape's folder is "s".
         renameTape(l, l.work, "tape's.mp4", "s");
         return Expected{};
     }},
    {"NonAsciiNames",
     [](SceneLayout& l) {
         renameTape(l, l.root / "Bänder", "Überspielung_ø_日本.mp4", "Überspielung_ø_日本");
         return Expected{};
     }},
    {"NameNotUtf8",
     [](SceneLayout& l) {
         // Legal on Linux, given on the command line; JSON cannot hold it.
         const std::string name = "B\xE4nder";
         fs::rename(l.video, l.video.parent_path() / (name + ".mp4"));
         fs::rename(l.output, l.output.parent_path() / name);
         l.video = l.video.parent_path() / (name + ".mp4");
         l.output = l.output.parent_path() / name;
         return configReport(l.work.string() + "/PreservationAudioVisualFile/B\\xE4nder.mp4 is not a name in UTF-8, "
                             "which the Irregularity Files cannot hold: rename the folder or the video.");
     },
     2.0, "vistrel", "mp4", false, false, false, {"-w", "", "-f", "B\xE4nder.mp4", "-b", "false", "-s", "7.5"}},
    {"VeryLongName",
     [](SceneLayout& l) {
         // The area file "<name>.json" is then 255 bytes long, as long as a
         // name in a folder can be.
         const std::string name(250, 'n');
         renameTape(l, l.work, name + ".mp4", name);
         return Expected{};
     }},
    {"WorkingPathWithTrailingSlash",
     [](SceneLayout& l) {
         setConfig(l, [&](json& c) { c["WorkingPath"] = l.work.string() + "/"; });
         return Expected{};
     }},
    {"AreaFolderMissing",
     [](SceneLayout& l) {
         l.env["VISTREL_AREA_FOLDER"] = (l.root / "nowhere").string();
         return Expected{0, RED + "Warning: cannot write " + (l.root / "nowhere" / "AreaJSONs" / "Auto").string() +
                                "/tape.json" + END + "\n",
                         false, "", Outputs::written};
     }},

    {"OutputFolderReadOnly",
     [](SceneLayout& l) {
         fs::permissions(l.root / "run", fs::perms::all);
         fs::permissions(l.root / "AreaJSONs" / "Auto", fs::perms::all);
         fs::permissions(l.output, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                       fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
         const std::string output = l.output.string();
         return Expected{255,
                         RED + "Warning: cannot write " + output + "/log.txt" + END + "\n" + RED +
                             "Warning: cannot write " + output + "/tapeAreas.jpg" + END + "\n" + RED +
                             "Cannot create the folder " + output + "/IrregularityImages: Permission denied" + END +
                             "\n" + RED + "Warning: cannot write " + output + "/vistrel_run.json" + END + "\n",
                         false, "", Outputs::kept};
     },
     2.0, "vistrel", "mp4", true, true},

    {"DiskFull",
     [](SceneLayout& l) {
         // No file may grow (writes fail as on a full disk): every write is
         // reported, the earlier Irregularity Files stay whole.
         const std::string output = l.output.string();
         auto warning = [](const std::string& path) { return RED + "Warning: cannot write " + path + END + "\n"; };
         auto failure = [&](const char* file) {
             return RED + "Cannot write the Irregularity File " + output + "/" + file +
                    ": cannot write: File too large" + END + "\n";
         };
         std::string err = warning(output + "/log.txt") + warning("log.txt") +
                           warning((l.root / "AreaJSONs" / "Auto" / "tape.json").string()) +
                           warning(output + "/tapeAreas.jpg") + failure("Vistrel_IrregularityFileOutput1.json");
         for (const sampletape::CorvathEntry& heard : l.truth.corvath) {
             std::string safe = heard.timeLabel;
             for (const size_t at : {2, 5, 8}) safe[at] = '-';
             err += warning(output + "/fromCorvath/AudioIrregularity_" + safe + ".jpg");
         }
         err += failure("Vistrel_IrregularityFileOutput2.json") + warning(output + "/vistrel_run.json");
         return Expected{255, err, false, "", Outputs::kept};
     },
     2.0, "vistrel", "mp4", false, false, true},

    // Links and special files planted at the names the run writes (another
    // user of a shared archive may plant them): a picture replaces what is at
    // its name, the log is not written through it, nothing outside changes,
    // and nothing waits on a FIFO.
    {"PicturesAtPlantedLinks",
     [](SceneLayout& l) {
         std::vector<fs::path> pictures = predictablePictures(l);
         pictures.push_back(withScanPicture(l));
         const fs::path outside = outsideFile(l, "outside.jpg");
         for (const fs::path& picture : pictures) plantLink(outside, picture);
         Expected expected;
         expected.alsoHolds = picturesInPlace(pictures, outside);
         return expected;
     }},
    {"PicturesAtFifos",
     [](SceneLayout& l) {
         std::vector<fs::path> pictures = predictablePictures(l);
         pictures.push_back(withScanPicture(l));
         for (const fs::path& picture : pictures) {
             fs::create_directories(picture.parent_path());
             replaceByFifo(picture);
         }
         Expected expected;
         expected.alsoHolds = picturesInPlace(pictures, outsideFile(l, "outside.jpg"));
         return expected;
     }},
    {"LogsAtPlantedLinks",
     [](SceneLayout& l) {
         const fs::path outside = outsideFile(l, "outside.txt");
         plantLink(outside, l.output / "log.txt");
         plantLink(outside, l.run / "log.txt");
         Expected expected{0,
                           cannotWrite((l.output / "log.txt").string(), NOT_AN_ORDINARY_FILE) +
                               cannotWrite("log.txt", NOT_AN_ORDINARY_FILE),
                           false, "", Outputs::written};
         expected.alsoHolds = [outside] { EXPECT_EQ(readFile(outside), "not the run's\n"); };
         return expected;
     }},
    {"LogsAtFifos",
     [](SceneLayout& l) {
         replaceByFifo(l.output / "log.txt");
         replaceByFifo(l.run / "run.log");
         return Expected{0,
                         cannotWrite((l.output / "log.txt").string(), NOT_AN_ORDINARY_FILE) +
                             cannotWrite("run.log", NOT_AN_ORDINARY_FILE),
                         false, "", Outputs::written};
     },
     2.0, "vistrel", "mp4", false, false, false, {"--log", "run.log"}},
    // The areas were found (and their file written) before the folders are made.
    {"ScanPictureFolderIsALink",
     [](SceneLayout& l) { return pictureFolderLinked(l, "IrregularityImages", "0_00-00-09-999.jpg"); },
     2.0, "vistrel", "mp4", true},
    {"TapeFolderIsALink", tapeFolderLinked},
    {"CorvathPictureFolderIsALink",
     [](SceneLayout& l) { return pictureFolderLinked(l, "fromCorvath", "AudioIrregularity_00-00-09-999.jpg"); },
     2.0, "vistrel", "mp4", true},

    {"HeadTemplateMissing",
     [](SceneLayout& l) {
         fs::remove(l.root / "input" / "readingHead.png");
         Expected expected = AREAS_NOT_FOUND;
         expected.err = RED +
                        "Template picture cannot be read: ../input/readingHead.png: there is no such file; give the "
                        "folder of the templates with --templates" +
                        END + "\n";
         return expected;
     }},
    {"HeadTemplateIsAFifo",
     [](SceneLayout& l) {
         replaceByFifo(l.root / "input" / "readingHead.png");
         Expected expected = AREAS_NOT_FOUND;
         expected.err = templateReport("readingHead.png");
         return expected;
     }},
    {"HeadTemplateDecodesHuge",
     [](SceneLayout& l) {
         // A PNG of 15 KB that decodes to 36 MB, beyond the 640 x 360 frame;
         // at 32000 x 32000 it would be 1 GB.
         EXPECT_TRUE(cv::imwrite((l.root / "input" / "readingHead.png").string(),
                                           cv::Mat(6000, 6000, CV_8UC1, cv::Scalar(0))));
         Expected expected = AREAS_NOT_FOUND;
         expected.err = templateReport("readingHead.png: 6000x6000 is larger than the video frame, 640x360");
         return expected;
     }},
    {"CapstanTemplateTiff",
     [](SceneLayout& l) {
         const fs::path capstan = l.root / "input" / "capstanKALMU058prova.png";
         std::vector<uchar> tiff;
         cv::imencode(".tiff", cv::imread(capstan.string(), cv::IMREAD_GRAYSCALE), tiff);
         writeFile(capstan, std::string(tiff.begin(), tiff.end()));
         Expected expected = AREAS_NOT_FOUND;
         expected.err = templateReport("capstanKALMU058prova.png: not a PNG, JPEG, BMP or PNM picture");
         return expected;
     },
     2.0, "vistrel", "mp4", true},
    {"HeadTemplateTruncated",
     [](SceneLayout& l) {
         // The PNG decoder's own "libpng error: ..." stays off the console.
         cutFile(l.root / "input" / "readingHead.png", 0.5);
         Expected expected = AREAS_NOT_FOUND;
         expected.err = RED + "Template picture cannot be read: ../input/readingHead.png" + END + "\n";
         return expected;
     }},
    {"CapstanTemplateMissing",
     [](SceneLayout& l) {
         fs::remove(l.root / "input" / "capstanKALMU058prova.png");
         Expected expected = AREAS_NOT_FOUND;
         expected.err = RED +
                        "Template picture cannot be read: ../input/capstanKALMU058prova.png: there is no such file; "
                        "give the folder of the templates with --templates" +
                        END + "\n";
         return expected;
     },
     2.0, "vistrel", "mp4", true},

    // The area finder.
    {"AreasConfigMissing",
     [](SceneLayout& l) {
         fs::remove(l.root / "config" / "config.json");
         return configMissing(l);
     },
     2.0, "vistrel_areas"},
    {"AreasConfigIsAFifo",
     [](SceneLayout& l) {
         replaceByFifo(l.root / "config" / "config.json");
         return configReport("../config/config.json cannot be found or opened.");
     },
     2.0, "vistrel_areas"},
    {"AreasExtraArgument",
     [](SceneLayout&) { return Expected{255, "Error: unexpected argument 'extra'\n", false, "", Outputs::kept}; },
     2.0, "vistrel_areas", "mp4", false, false, false, {"extra"}},
    {"AreasCorvathIsAFolder",
     [](SceneLayout& l) {
         // The area finder's Corvath file is in the folder named with the extension.
         const fs::path folder = l.output.parent_path() / l.video.filename();
         fs::create_directories(folder / "Corvath_IrregularityFileOutput1.json");
         return Expected{255,
                         "\e[1;31mconfig.json error!\e[0;31m\n" + (folder / "Corvath_IrregularityFileOutput1.json").string() +
                             " cannot be found or opened.\n",
                         false, "", Outputs::kept};
     },
     2.0, "vistrel_areas"},
    {"AreasPosThreshZero",
     [](SceneLayout& l) {
         setConfig(l, [](json& c) { c["PosThresh"] = 0; });
         return configReport("\"PosThresh\" must be above 0 for the shape detector, not 0.");
     },
     2.0, "vistrel_areas"},
    {"AreasFrameSmallerThanTemplates",
     [](SceneLayout& l) {
         replaceVideo(l, 10, cv::Size(32, 24), [](int) { return cv::Mat(24, 32, CV_8UC3, cv::Scalar(90, 90, 90)); });
         return templateLargerThanTinyFrame();
     },
     2.0, "vistrel_areas"},
};
// clang-format on

class BadInput : public ::testing::TestWithParam<BadInputCase> {};

TEST_P(BadInput, ReportsItAndLosesNothing) {
    const BadInputCase& c = GetParam();
    sampletape::SampleTapeOptions options = robustness::smallTape(c.seconds);
    options.container = c.container;
    SceneLayout layout = robustness::makeSceneLayout(testing_support::makeTestFolder(), options);
    for (const char* file : {"Vistrel_IrregularityFileOutput1.json", "Vistrel_IrregularityFileOutput2.json"})
        writeFile(layout.output / file, OLD_OUTPUT);
    const Expected expected = c.spoil(layout);
    if (::testing::Test::HasFatalFailure()) return;
    const bool areaFinder = std::string(c.program) == "vistrel_areas";
    const fs::path areaFinderFolder = layout.output.parent_path() / layout.video.filename();
    if (areaFinder && fs::exists(layout.output) && !fs::exists(areaFinderFolder)) {
        // The area finder looks for Corvath's file in the folder named with the extension.
        fs::copy(layout.output, areaFinderFolder, fs::copy_options::recursive);
    }
    // The area file of an earlier run: kept when the search does not get as
    // far, replaced by a complete one when it does.
    const fs::path areaFile = layout.root / "AreaJSONs" / "Auto" / (layout.output.filename().string() + ".json");
    writeFile(areaFile, OLD_AREA_FILE);

    const std::string program = areaFinder ? testing_support::vistrelAreasProgram() : testing_support::vistrelProgram();
    // A run that hangs (on a FIFO, say) ends with SIGALRM and fails its case,
    // long before the suite's time-out.
    const auto deadline = [] { ::alarm(RUN_DEADLINE_SECONDS); };
    const testing_support::ProgramResult result =
        c.unprivileged && ::geteuid() == 0
            ? robustness::runIn(layout, {"--reuid=65534", "--regid=65534", "--clear-groups", program}, SETPRIV,
                                deadline)
        : c.diskFull ? robustness::runIn(layout, {"-c", "ulimit -f 0; trap '' XFSZ; exec \"$0\"", program}, "/bin/sh",
                                         deadline)
                     : robustness::runIn(layout, withWorkingPath(c.args, layout), program, deadline);
    const std::string both = result.out + result.err;
    SCOPED_TRACE("stdout:\n" + result.out.substr(0, 3000) + "\nstderr:\n" + result.err);

    EXPECT_EQ(result.status, expected.status);
    if (expected.errPart)
        EXPECT_NE(result.err.find(expected.err), std::string::npos) << expected.err;
    else
        EXPECT_EQ(result.err, expected.err);
    EXPECT_NE(result.out.find(expected.out), std::string::npos) << expected.out;
    if (expected.progressLines >= 0) {
        int lines = 0;
        for (size_t at = result.out.find("\rIrregularities: "); at != std::string::npos;
             at = result.out.find("\rIrregularities: ", at + 1))
            ++lines;
        EXPECT_EQ(lines, expected.progressLines);
    }
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(robustness::rawLibraryFailure(both), "");
    EXPECT_TRUE(robustness::strayFiles(layout.root).empty()) << robustness::strayFiles(layout.root).front();

    for (const char* file : {"Vistrel_IrregularityFileOutput1.json", "Vistrel_IrregularityFileOutput2.json"}) {
        SCOPED_TRACE(file);
        const std::string text = readFile(layout.output / file);
        if (expected.outputs == Outputs::kept || areaFinder) {
            EXPECT_EQ(text, OLD_OUTPUT);
            continue;
        }
        const json document = json::parse(text, nullptr, false);
        ASSERT_FALSE(document.is_discarded()) << text;
        EXPECT_TRUE(document.is_null() || document.is_object()) << text;
        EXPECT_EQ(text, document.dump() + "\n");
        EXPECT_NE(text, OLD_OUTPUT);
    }
    if (expected.alsoHolds) expected.alsoHolds();
    const std::string areaText = readFile(areaFile);
    if (expected.outputs == Outputs::kept && !c.areaFileWritten) {
        EXPECT_EQ(areaText, OLD_AREA_FILE);
    } else if (layout.env.at("VISTREL_AREA_FOLDER") == layout.root.string()) {
        const json area = json::parse(areaText, nullptr, false);
        EXPECT_TRUE(area.is_object() && area.contains("RotatedRect")) << areaText;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, BadInput, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<BadInputCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
