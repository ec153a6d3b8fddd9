// Both programs on short sample tapes: the area search through the whole start
// of a run, with a head (found) and without one (not found).

#include <filesystem>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "sample_tape.h"
#include "test_support.h"

namespace fs = std::filesystem;
using namespace testing_support;

namespace {

struct ProgramCase {
    const char* name;
    bool areaFinder;  // vistrel_areas, else vistrel
    double angle;
    bool withHead;
    bool areaFolderSet;  // VISTREL_AREA_FOLDER given, else the parent of the start folder
};

const ProgramCase CASES[] = {
    {"AreaFinderFindsTurnedHead", true, 1.5, true, false},
    {"AreaFinderWithoutHead", true, 0, false, false},
    {"VistrelFindsTurnedHead", false, -1.5, true, true},
    {"VistrelWithoutHead", false, 0, false, true},
};

void PrintTo(const ProgramCase& c, std::ostream* os) { *os << c.name; }

class AreaProgramsTest : public ::testing::TestWithParam<ProgramCase> {};

// A run layout under root with a one-second sample tape of the head turned by
// angle (or without a head) and the configuration suited to it.
sampletape::SampleTapeTruth makeSampleRun(const fs::path& root, double angle, bool withHead, bool areaFinder) {
    sampletape::SampleTapeOptions options;
    options.width = 960;
    options.height = 540;
    options.seconds = 1.0;
    options.headAngleDeg = angle;
    options.renderHead = withHead;
    options.templatesFolder = root / "input";
    // The sample tape maker scales the vote thresholds to the frame size.
    const nlohmann::json config = sampletape::sceneConfig(options, (root / "work").string());
    makeRunLayout(root, config.dump());
    const sampletape::SampleTapeTruth truth = sampletape::makeSampleTape(options, root / "work");
    if (areaFinder) {
        // vistrel_areas looks for Corvath's file in a folder named with the extension.
        const fs::path folder = root / "work/temp" / (options.name + ".mp4");
        fs::create_directories(folder);
        fs::copy_file(truth.corvathFilePath, folder / truth.corvathFilePath.filename());
    }
    return truth;
}

TEST_P(AreaProgramsTest, ReportsWhetherTheAreasWereFound) {
    const ProgramCase& c = GetParam();
    const fs::path root = makeTestFolder();
    const sampletape::SampleTapeTruth truth = makeSampleRun(root, c.angle, c.withHead, c.areaFinder);
    const std::string name = truth.videoPath.stem().string();
    const fs::path areaFolder = c.areaFolderSet ? root / "areas" : root;
    fs::create_directories(areaFolder / "AreaJSONs/Auto");

    const ProgramResult result = runProgram(c.areaFinder ? vistrelAreasProgram() : vistrelProgram(), {}, root / "run",
                                            {{"VISTREL_AREA_FOLDER", c.areaFolderSet ? areaFolder.string() : ""}});
    const std::string log = readFile(root / "run/log.txt");
    const fs::path areaFile = areaFolder / "AreaJSONs/Auto" / (name + ".json");
    const fs::path picture = root / "work/temp" / name / "tapeAreas.jpg";

    if (!c.withHead) {
        EXPECT_EQ(result.status, 255) << result.out << result.err;
        EXPECT_NE(result.out.find("Processing area not found. Try changing JSON parameters.\n"), std::string::npos)
            << result.out;
        EXPECT_NE(result.out.find(c.areaFinder ? "\e[0;31mNot found for negative angles.\e[0m\n" : "Reading head"),
                  std::string::npos);
        EXPECT_EQ(log.substr(log.size() - std::string("Processing area not found.\n").size()),
                  "Processing area not found.\n");
        EXPECT_EQ(log.find("READING HEAD"), std::string::npos);
        EXPECT_FALSE(fs::exists(areaFile));
        EXPECT_FALSE(fs::exists(picture));
        return;
    }

    ASSERT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_NE(result.out.find("Processing areas found!\n"), std::string::npos) << result.out;
    if (c.areaFinder) {
        EXPECT_NE(result.out.find("\e[1;36mReading head\e[0m\nProcessing positive angles...\n"), std::string::npos);
        EXPECT_NE(result.out.find("\e[1;36mCapstan\e[0m\nCapstan detection time: "), std::string::npos);
        EXPECT_NE(log.find("READING HEAD: Positive is "), std::string::npos) << log;
        EXPECT_NE(log.find(">>Reading head ROI:\n"), std::string::npos);
        EXPECT_NE(log.find(">>Capstan ROI:\n"), std::string::npos);
        // The whole log goes to the start folder, the head included.
        EXPECT_NE(log.find(name + "\n"), std::string::npos);
        EXPECT_FALSE(fs::exists(root / "work/temp" / name / "log.txt"));
        EXPECT_EQ(log.substr(log.size() - std::string("Processing areas found!\n").size()),
                  "Processing areas found!\n");
    } else {
        EXPECT_NE(result.out.find("\e[36mReading head\e[0m\nReading head detection time: "), std::string::npos);
        EXPECT_NE(log.find("READING HEAD: Negative angle is "), std::string::npos) << log;
        EXPECT_NE(log.find("Tape area:\n"), std::string::npos);
        EXPECT_NE(log.find("Capstan ROI:\n"), std::string::npos);
        EXPECT_NE(log.find("Processing areas found!\n"), std::string::npos);
    }

    // The area file holds the tape area, near where it was planted.
    const nlohmann::json area = nlohmann::json::parse(readFile(areaFile));
    EXPECT_EQ(area["PreservationAudioVisualFile"], name);
    EXPECT_NEAR(area["RotatedRect"]["CenterX"].get<double>(), truth.tape.center.x, 2.0);
    EXPECT_NEAR(area["RotatedRect"]["CenterY"].get<double>(), truth.tape.center.y, 2.0);
    EXPECT_TRUE(fs::exists(picture));
}

INSTANTIATE_TEST_SUITE_P(Programs, AreaProgramsTest, ::testing::ValuesIn(CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// Lines of a log or console text without the ones that carry a measured time
// or the clock (the ctime line of the log head).
std::string withoutTimes(const std::string& text) {
    const std::regex clock("[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}");
    std::istringstream lines(text);
    std::string line, kept;
    while (std::getline(lines, line))
        if (line.find(" time: ") == std::string::npos && !std::regex_match(line, clock)) kept += line + "\n";
    return kept;
}

// The plain computations (VISTREL_PLAIN=1) and the fast ones give the same
// areas: same console and log apart from times, same area file, same picture.
TEST(AreaProgramsPlainPaths, GiveTheFastResults) {
    for (const double angle : {0.0, -1.5}) {
        SCOPED_TRACE(::testing::Message() << "head turned " << angle);
        std::string out[2], log[2], areaFile[2], picture[2];
        for (const int plain : {0, 1}) {
            const fs::path root = makeTestFolder() / (plain ? "plain" : "fast");
            const sampletape::SampleTapeTruth truth = makeSampleRun(root, angle, true, true);
            const std::string name = truth.videoPath.stem().string();
            fs::create_directories(root / "AreaJSONs/Auto");
            const ProgramResult result = runProgram(vistrelAreasProgram(), {}, root / "run",
                                                    {{"VISTREL_AREA_FOLDER", ""}, {"VISTREL_PLAIN", plain ? "1" : ""}});
            ASSERT_EQ(result.status, 0) << result.out << result.err;
            out[plain] = withoutTimes(result.out);
            log[plain] = withoutTimes(readFile(root / "run/log.txt"));
            areaFile[plain] = readFile(root / "AreaJSONs/Auto" / (name + ".json"));
            picture[plain] = readFile(root / "work/temp" / name / "tapeAreas.jpg");
        }
        EXPECT_EQ(out[0], out[1]);
        EXPECT_EQ(log[0], log[1]);
        EXPECT_EQ(areaFile[0], areaFile[1]);
        EXPECT_FALSE(picture[0].empty());
        EXPECT_TRUE(picture[0] == picture[1]) << "tapeAreas.jpg differs";
    }
}

// Started from a folder with nothing beside it, both programs find their
// configuration, templates, log and area folder through the options alone; the
// option's area folder wins over the environment's.
TEST(AreaProgramsRunOptions, PlaceEveryFileWhereTheOptionsSay) {
    for (const bool areaFinder : {true, false}) {
        SCOPED_TRACE(areaFinder ? "vistrel_areas" : "vistrel");
        const fs::path root = makeTestFolder();
        const sampletape::SampleTapeTruth truth = makeSampleRun(root, 1.0, true, areaFinder);
        const std::string name = truth.videoPath.stem().string();
        fs::create_directories(root / "chosen/AreaJSONs/Auto");
        fs::create_directories(root / "environment/AreaJSONs/Auto");
        fs::create_directories(root / "logs");
        const fs::path start = root / "elsewhere/deeper";
        fs::create_directories(start);

        const ProgramResult result =
            runProgram(areaFinder ? vistrelAreasProgram() : vistrelProgram(),
                       {"--config", (root / "config/config.json").string(), "--templates", (root / "input").string(),
                        "--log", "../../logs/run.log", "--area-folder", "../../chosen"},
                       start, {{"VISTREL_AREA_FOLDER", (root / "environment").string()}});
        ASSERT_EQ(result.status, 0) << result.out << result.err;
        const std::string log = readFile(root / "logs/run.log");
        EXPECT_NE(log.find("READING HEAD: "), std::string::npos) << log;
        EXPECT_NE(log.find("Processing areas found!\n"), std::string::npos) << log;
        if (!areaFinder) {
            EXPECT_NE(log.find("Saved frames are: "), std::string::npos) << log;
        }
        EXPECT_FALSE(fs::exists(start / "log.txt"));
        const nlohmann::json area = nlohmann::json::parse(readFile(root / "chosen/AreaJSONs/Auto" / (name + ".json")));
        EXPECT_EQ(area["PreservationAudioVisualFile"], name);
        EXPECT_FALSE(fs::exists(root / "environment/AreaJSONs/Auto" / (name + ".json")));
        EXPECT_TRUE(fs::exists(root / "work/temp" / name / "tapeAreas.jpg"));
    }
}

}  // namespace
