// The station file: vistrel_areas saves the areas it found, vistrel takes them
// instead of searching (--station) or when its search finds nothing
// (--station-fallback), and refuses a file for other frames or one that is
// damaged (what the file's content may hold: tests/areas/station_file_test).

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "scene_layout.h"
#include "test_support.h"

namespace fs = std::filesystem;
using nlohmann::json;
using testing_support::ProgramResult;
using testing_support::readFile;
using testing_support::writeFile;

namespace {

// Terminal escape codes for red, bold and reset. The tests below compare the error output exactly,
// so these bytes are part of what they expect.
const std::string RED = "\e[91m", BOLD = "\e[1m", END = "\e[0m";

// A scene whose tape is found by the search, its station file saved by
// vistrel_areas (which looks for Corvath's file under the name with its
// extension), and a second tape of the same station whose middle is covered.
struct Station {
    robustness::SceneLayout layout;
    fs::path file;  // root/station.json
    // Where runs on the covered tape leave their record, log and Irregularity Files, apart from
    // the first tape's output.
    fs::path coveredOutput;
};

Station makeStation() {
    Station s;
    sampletape::SampleTapeOptions options = robustness::smallTape(3.0);
    options.events = {{sampletape::EventKind::splice, 500, 200}};
    s.layout = robustness::makeSceneLayout(testing_support::makeTestFolder(), options);
    s.file = s.layout.root / "station.json";
    // copy_file does not create missing folders, so the folder comes first. The file is copied,
    // not moved, because the later vistrel runs on this tape still need it at its first place.
    fs::create_directories(s.layout.work / "temp/tape.mp4");
    fs::copy_file(s.layout.truth.corvathFilePath,
                  s.layout.work / "temp/tape.mp4" / s.layout.truth.corvathFilePath.filename());
    // The program resolves the relative path from its run folder, which lies directly under root,
    // so "../station.json" is the same file as s.file.
    const ProgramResult saved =
        robustness::runIn(s.layout, {"--save-station", "../station.json"}, testing_support::vistrelAreasProgram());
    // EXPECT rather than ASSERT, since GoogleTest's fatal assertions work only in functions
    // returning void. After a failure here the setup goes on, and later errors may just follow
    // from this one.
    EXPECT_EQ(saved.status, 0) << saved.out << saved.err;
    EXPECT_NE(saved.out.find("Station areas saved to ../station.json\n"), std::string::npos) << saved.out;

    // Starting from the first tape's options keeps frame size and events equal, so the saved areas
    // fit this video too. Only the name, the cover and the templates' folder differ.
    sampletape::SampleTapeOptions covered = options;
    covered.name = "covered";
    covered.coverHeadMs = 800;
    covered.templatesFolder = s.layout.root / "covered_templates";  // the station's own stay as they are
    sampletape::makeSampleTape(covered, s.layout.work);
    s.coveredOutput = s.layout.work / "temp/covered";
    return s;
}

// The scene's configuration names the first tape, so the covered one has to be chosen by options.
// The case's own options are appended after these.
std::vector<std::string> coveredRun(std::vector<std::string> more) {
    std::vector<std::string> args{"-w", "../work", "-f", "covered.mp4", "-b", "false", "-s", "7.5"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// Every file under folder, by its path inside it, with its bytes; the
// identifiers of the Irregularity Files replaced by "ID".
std::map<std::string, std::string> outputsOf(const fs::path& folder) {
    // Static, so that the expression is compiled once and not for each call.
    static const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        const std::string name = fs::relative(entry.path(), folder).string();
        std::string bytes = readFile(entry.path());
        // rfind with position 0 tests for a prefix. Only the Irregularity Files are altered;
        // pictures and all other files keep their exact bytes for the comparison.
        if (name.rfind("Vistrel_IrregularityFile", 0) == 0) bytes = std::regex_replace(bytes, uuid, "ID");
        files[name] = bytes;
    }
    return files;
}

json recordOf(const fs::path& folder) { return json::parse(readFile(folder / "vistrel_run.json")); }

TEST(StationRun, StationAreasGiveTheSearchRunsOutputs) {
    const Station s = makeStation();
    const std::string text = readFile(s.file);
    const json station = json::parse(text);
    EXPECT_EQ(station.dump() + "\n", text);  // one line, keys sorted
    EXPECT_EQ(station["FrameSize"], json({{"Width", 640}, {"Height", 360}}));
    EXPECT_EQ(station["Tape"], "tape");
    EXPECT_EQ(station["Detector"]["PosThresh"], s.layout.config["PosThresh"]);
    EXPECT_EQ(station["Templates"]["ReadingHead"]["Size"], fs::file_size(s.layout.root / "input/readingHead.png"));
    EXPECT_NEAR(station["TapeArea"]["CenterX"].get<double>(), s.layout.truth.tape.center.x, 2.0);
    EXPECT_NEAR(station["CapstanArea"]["CenterY"].get<double>(), s.layout.truth.capstan.center.y, 3.0);

    // The search run's results are read into memory first. Then the pictures and the area file are
    // deleted, so that the station run has to produce them again and leftovers cannot make the
    // comparison succeed.
    const fs::path areaFile = s.layout.root / "AreaJSONs/Auto/tape.json";
    ASSERT_EQ(robustness::runIn(s.layout).status, 0);
    const json searchRecord = recordOf(s.layout.output);
    std::map<std::string, std::string> searched = outputsOf(s.layout.output);
    const std::string searchedAreaFile = readFile(areaFile);
    fs::remove_all(s.layout.output / "IrregularityImages");
    fs::remove_all(s.layout.output / "fromCorvath");
    fs::remove(areaFile);

    const ProgramResult taken = robustness::runIn(s.layout, {"--station", "../station.json"});
    ASSERT_EQ(taken.status, 0) << taken.out << taken.err;
    EXPECT_NE(taken.out.find("Processing areas taken from the station file ../station.json\n"), std::string::npos);
    EXPECT_EQ(taken.out.find("Reading head detection time"), std::string::npos) << "no search";
    std::map<std::string, std::string> stationed = outputsOf(s.layout.output);
    EXPECT_EQ(readFile(areaFile), searchedAreaFile);
    // Same pictures and Irregularity Files; the record, the picture of the
    // areas (it shows the search's rejected candidates) and the log differ.
    for (auto* files : {&searched, &stationed})
        for (const char* own : {"vistrel_run.json", "tapeAreas.jpg", "log.txt"}) files->erase(own);
    // Two empty or nearly empty maps would also be equal, so at least five files must remain after
    // the three exceptions are erased.
    EXPECT_GT(searched.size(), 4u);
    // Compared inside EXPECT_TRUE so that a failure prints the two file counts instead of the
    // bytes of every picture.
    EXPECT_TRUE(searched == stationed) << searched.size() << " files against " << stationed.size();
    EXPECT_NE(readFile(s.layout.run / "log.txt").find("Processing areas taken from the station file ../station.json\n"),
              std::string::npos);

    // The searched record was parsed before the second run replaced it on disk. Both must count
    // the same findings and differ in the source of the areas; StationUse appears only in the run
    // given a station file, whose path is recorded resolved, not as typed.
    const json record = recordOf(s.layout.output);
    EXPECT_EQ(searchRecord["Areas"], json({{"Source", "search"}}));
    EXPECT_EQ(record["Areas"], json({{"Source", "station"}}));
    EXPECT_EQ(record["Inputs"]["Station"]["Path"], s.file.string());
    EXPECT_EQ(record["Parameters"]["StationUse"], "areas");
    EXPECT_FALSE(searchRecord["Parameters"].contains("StationUse"));
    EXPECT_EQ(record["Counts"], searchRecord["Counts"]);
}

TEST(StationRun, CoveredMiddleNeedsTheFallback) {
    const Station s = makeStation();
    // The run without a station file shows that the cover really defeats the search. Without this
    // check the fallback run could succeed by searching and prove nothing.
    const ProgramResult alone = robustness::runIn(s.layout, coveredRun({}));
    EXPECT_EQ(alone.status, 255);
    EXPECT_NE(alone.out.find("Processing area not found. Try changing JSON parameters.\n"), std::string::npos);
    EXPECT_EQ(recordOf(s.coveredOutput)["Outcome"], "areas-not-found");

    const ProgramResult fallback = robustness::runIn(s.layout, coveredRun({"--station-fallback", "../station.json"}));
    ASSERT_EQ(fallback.status, 0) << fallback.out << fallback.err;
    // The same sentence is expected twice: in colour with a line feed as the whole error output,
    // and bare as the record's single warning.
    const std::string said = "Processing area not found: the areas of the station file are used, ../station.json";
    EXPECT_EQ(fallback.err, RED + said + END + "\n");
    const json record = recordOf(s.coveredOutput);
    EXPECT_EQ(record["Outcome"], "ok");
    EXPECT_EQ(record["Areas"], json({{"Source", "station-fallback"}}));
    EXPECT_EQ(record["Parameters"]["StationUse"], "fallback");
    EXPECT_EQ(record["Warnings"], json::array({said}));
    // The area file is named after the tape, hence covered.json. Its rectangle must equal the
    // station's tape area value for value, which shows that the areas were taken over unchanged.
    const json area = json::parse(readFile(s.layout.root / "AreaJSONs/Auto/covered.json"));
    const json station = json::parse(readFile(s.file));
    for (const char* key : {"Angle", "CenterX", "CenterY", "Height", "Width"})
        EXPECT_EQ(area["RotatedRect"][key], station["TapeArea"][key]) << key;
    const json output1 = json::parse(readFile(s.coveredOutput / "Vistrel_IrregularityFileOutput1.json"));
    EXPECT_FALSE(output1.is_null()) << "the hand coming and going passes the tape area";

    // A tape whose search succeeds never looks at the fallback.
    const ProgramResult found = robustness::runIn(s.layout, {"--station-fallback", "../station.json"});
    ASSERT_EQ(found.status, 0) << found.err;
    EXPECT_EQ(recordOf(s.layout.output)["Areas"], json({{"Source", "search"}}));
}

struct Refusal {
    const char* name;
    // Called after makeStation has saved a valid file and before the run, so each case damages a
    // file that was good.
    std::function<void(const Station&)> spoil;
    std::vector<std::string> args;  // run on the covered tape
    std::string err;                // exact, with "<file>" for the station file's path as given
    const char* outcome;            // nullptr: no record
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Refusal.
// Without it a failing case would be printed as raw bytes.
void PrintTo(const Refusal& c, std::ostream* out) { *out << c.name; }

// Parses and writes the file again, so the result is still valid JSON and a refusal comes from the
// changed content, not from its syntax.
void setStation(const Station& s, const std::function<void(json&)>& change) {
    json station = json::parse(readFile(s.file));
    change(station);
    writeFile(s.file, station.dump());
}

std::string reportA(const std::string& reason) {
    return RED + BOLD + "config.json error!" + END + "\n" + RED + reason + END + "\n";
}

std::vector<Refusal> refusals() {
    // The scene's frames are 640x360, so 1280x720 cannot match. The areas themselves stay
    // untouched.
    const auto other = [](const Station& s) {
        setStation(s, [](json& j) { j["FrameSize"] = {{"Width", 1280}, {"Height", 720}}; });
    };
    const std::string mismatch =
        RED +
        "The station file holds the areas of frames of 1280x720, this video's frames are 640x360: ../station.json" +
        END + "\n";
    // In the fallback case the warning precedes the mismatch, as the search fails first. The cut
    // file is reported without that warning, so it is read before any search. Keeping 40
    // characters puts the parser's error at column 41, and the expected '}' means the cut falls
    // just after a value; a new key sorting early in the station file could change that message.
    return {
        {"other frame size", other, {"--station", "../station.json"}, mismatch, "frame-size-mismatch"},
        {"other frame size as the fallback",
         other,
         {"--station-fallback", "../station.json"},
         RED + "Processing area not found: the areas of the station file are used, ../station.json" + END + "\n" +
             mismatch,
         "frame-size-mismatch"},
        {"cut short",
         [](const Station& s) { writeFile(s.file, readFile(s.file).substr(0, 40)); },
         {"--station-fallback", "../station.json"},
         reportA(
             "../station.json is not valid JSON: [json.exception.parse_error.101] parse error at line 1, column 41: "
             "syntax error while parsing object - unexpected end of input; expected '}'"),
         "configuration-error"},
        {"both options",
         [](const Station&) {},
         {"--station", "../station.json", "--station-fallback", "../station.json"},
         "Error: --station and --station-fallback cannot be given together\n",
         nullptr},
    };
}

class StationRefused : public ::testing::TestWithParam<Refusal> {};

TEST_P(StationRefused, LikeADamagedConfiguration) {
    const Refusal& c = GetParam();
    const Station s = makeStation();
    c.spoil(s);
    const ProgramResult result = robustness::runIn(s.layout, coveredRun(c.args));
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(result.err, c.err);
    EXPECT_TRUE(robustness::rawLibraryFailure(result.out + result.err).empty()) << result.err;
    // The null outcome has to be handled before the lines below, which build a std::string from
    // it.
    if (!c.outcome) {
        EXPECT_FALSE(fs::exists(s.coveredOutput / "vistrel_run.json"));
        return;
    }
    EXPECT_EQ(recordOf(s.coveredOutput)["Outcome"], c.outcome);
    // A damaged file stops the run before it writes anything else.
    const bool damaged = c.outcome == std::string("configuration-error");
    EXPECT_EQ(fs::exists(s.coveredOutput / "log.txt"), !damaged);
    EXPECT_FALSE(fs::exists(s.coveredOutput / "Vistrel_IrregularityFileOutput1.json"));
}

INSTANTIATE_TEST_SUITE_P(Cases, StationRefused, ::testing::ValuesIn(refusals()),
                         [](const ::testing::TestParamInfo<Refusal>& info) {
                             std::string name = info.param.name;
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, so "cut short" becomes "cut_short". Names must still differ
                             // after the replacement. The cast matters because isalnum is
                             // undefined for negative char values.
                             for (char& ch : name)
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

TEST(StationRun, UnwritableStationFileFailsTheAreaFinder) {
    const robustness::SceneLayout layout =
        robustness::makeSceneLayout(testing_support::makeTestFolder(), robustness::smallTape(2.0));
    // Corvath's file is put where vistrel_areas looks for it, as in makeStation, so that the
    // unwritable station file is the only thing left to fail.
    fs::create_directories(layout.work / "temp/tape.mp4");
    fs::copy_file(layout.truth.corvathFilePath,
                  layout.work / "temp/tape.mp4" / layout.truth.corvathFilePath.filename());
    // Nothing creates the folder "nowhere", and the expected message shows that the program does
    // not create it either: the system's own reason ends the line.
    const ProgramResult result = robustness::runIn(layout, {"--save-station", "../nowhere/station.json"},
                                                   testing_support::vistrelAreasProgram());
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(result.err,
              RED + "Cannot write the station file ../nowhere/station.json: cannot create: No such file or directory" +
                  END + "\n");
}

}  // namespace
