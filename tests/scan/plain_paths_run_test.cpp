// vistrel with its fast paths and with the plain ones (VISTREL_PLAIN=1) on the
// same small sample tapes: the same Irregularity Files apart from the random
// identifiers, the same pictures, area file, picture of the areas and logs'
// counts, and the same measurements file (--measurements). Heads upright and turned, so that the window cut-out is
// taken both by whole pixels and through the bicubic maps; the tapes are shorter than a minute, so the capstan test
// runs on every frame. The same with --robust, and again on any count of decoder threads (--decoder-threads), on
// an intact tape.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "irregularity/audio_irregularity_images.h"
#include "sample_tape.h"
#include "test_support.h"

namespace fs = std::filesystem;
using nlohmann::json;
using testing_support::readFile;

namespace {

// Every file under folder, by its path relative to folder, with its bytes.
std::map<std::string, std::string> filesUnder(const fs::path& folder) {
    std::map<std::string, std::string> files;
    if (!fs::exists(folder)) return files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file()) files[fs::relative(entry.path(), folder).string()] = readFile(entry.path());
    return files;
}

// The document with each identifier replaced by its place among the scan's
// entries, so that two runs can be compared byte for byte.
std::string withoutIdentifiers(const std::string& text) {
    json document = json::parse(text, nullptr, false);
    if (document.is_discarded()) return "unreadable: " + text;
    if (document.is_object())
        for (json& entry : document["Irregularities"])
            if (entry.value("Source", "") == "v") entry["IrregularityID"] = "scan entry";
    return document.dump();
}

struct RunOutput {
    int status = -1;
    std::string output1, output2, console;
    std::string corvathMessages;  // the lines for Corvath's entries without a picture, in order
    std::map<std::string, std::string> pictures, areaFiles;
    std::string tapeAreas;
    std::string measurements;          // vistrel_frames.csv
    std::string recordedMeasurements;  // what the run record names
    json stillPatches;                 // what the run record says of the deck's still patches
    json robust;                       // what the run record says the robust comparison measured
    json parameters;                   // the run record's
};

RunOutput runOnce(const fs::path& root, const fs::path& outputFolder, bool plain,
                  const std::vector<std::string>& more = {}) {
    fs::remove_all(outputFolder / "IrregularityImages");
    fs::remove_all(outputFolder / "fromCorvath");
    fs::remove_all(root / "AreaJSONs");
    fs::create_directories(root / "AreaJSONs" / "Auto");
    for (const char* name : {"Vistrel_IrregularityFileOutput1.json", "Vistrel_IrregularityFileOutput2.json",
                             "tapeAreas.jpg", "vistrel_frames.csv"})
        fs::remove(outputFolder / name);

    std::vector<std::string> args = {"--measurements"};
    args.insert(args.end(), more.begin(), more.end());
    const testing_support::ProgramResult result =
        testing_support::runProgram(testing_support::vistrelProgram(), args, root / "run",
                                    {{"VISTREL_AREA_FOLDER", root.string()}, {"VISTREL_PLAIN", plain ? "1" : ""}});
    RunOutput out;
    out.status = result.status;
    out.console = result.out + result.err;
    for (size_t at = result.out.find(TIME_LABEL_ERROR); at != std::string::npos;
         at = result.out.find(TIME_LABEL_ERROR, at + 1))
        out.corvathMessages += result.out.substr(at, result.out.find('\n', at) - at + 1);
    out.output1 = withoutIdentifiers(readFile(outputFolder / "Vistrel_IrregularityFileOutput1.json"));
    out.output2 = withoutIdentifiers(readFile(outputFolder / "Vistrel_IrregularityFileOutput2.json"));
    out.pictures = filesUnder(outputFolder / "IrregularityImages");
    for (auto& [name, bytes] : filesUnder(outputFolder / "fromCorvath")) out.pictures["fromCorvath/" + name] = bytes;
    out.areaFiles = filesUnder(root / "AreaJSONs");
    out.tapeAreas = readFile(outputFolder / "tapeAreas.jpg");
    out.measurements = readFile(outputFolder / "vistrel_frames.csv");
    const json record = json::parse(readFile(outputFolder / "vistrel_run.json"), nullptr, false);
    out.recordedMeasurements = record.value("Measurements", "");
    out.stillPatches = record.value("StillPatches", json());
    out.robust = record.value("Robust", json());
    out.parameters = record.value("Parameters", json());
    return out;
}

// A small tape with a splice, a leader and the tape's end, its head turned by
// headAngle degrees, and Corvath's list: instants all over the tape (the last
// frames included), past its end, unusable, and one picture named twice.
// Returns the tape's output folder.
fs::path makeTape(const fs::path& root, double headAngle) {
    sampletape::SampleTapeOptions options;
    // The smallest size at which the search finds turned heads.
    options.width = 960;
    options.height = 540;
    options.seconds = 4.0;
    options.noiseLevel = 0;
    options.flicker = 0;
    options.tapeSpeedIps = 7.5;
    options.headAngleDeg = headAngle;
    options.events = {{sampletape::EventKind::splice, 600, 200},
                      {sampletape::EventKind::leader, 1300, 300},
                      {sampletape::EventKind::tapeEnd, 2600, 0}};

    const fs::path work = root / "work";
    json config = sampletape::sceneConfig(options, work.string());
    // The sample tape maker scales the vote thresholds to the frame size; a low
    // tape threshold lets the planted events through at this size.
    config["TapeThresholdPercentual"] = 30;
    testing_support::makeRunLayout(root, config.dump());
    options.templatesFolder = root / "input";
    sampletape::makeSampleTape(options, work);
    const fs::path outputFolder = work / "temp" / options.name;
    json corvath = {{"Irregularities", json::array()}};
    for (const char* label : {"00:00:03.960", "00:00:00.000", "00:00:01.020", "00:00:00.040", "00:00:03.900",
                              "00:00:02.600", "00:00:09.000", "00:00", "00:00:00.620", "00x00x01x020", "00:00:03.999"})
        corvath["Irregularities"].push_back({{"IrregularityID", label}, {"TimeLabel", label}});
    testing_support::writeFile(outputFolder / "Corvath_IrregularityFileOutput1.json", corvath.dump());
    return outputFolder;
}

// Everything the two runs wrote is the same.
void expectSameResults(const RunOutput& one, const RunOutput& other) {
    EXPECT_EQ(one.corvathMessages, other.corvathMessages);
    EXPECT_EQ(one.output1, other.output1);
    EXPECT_EQ(one.output2, other.output2);
    EXPECT_EQ(one.areaFiles, other.areaFiles);
    EXPECT_TRUE(one.tapeAreas == other.tapeAreas) << "tapeAreas.jpg differs";
    EXPECT_EQ(one.measurements, other.measurements);
    EXPECT_EQ(one.stillPatches, other.stillPatches);
    EXPECT_EQ(one.robust, other.robust);
    ASSERT_EQ(one.pictures.size(), other.pictures.size());
    for (const auto& [name, bytes] : one.pictures) {
        const auto found = other.pictures.find(name);
        ASSERT_NE(found, other.pictures.end()) << name << " only in one run";
        EXPECT_TRUE(bytes == found->second) << name << " differs";
    }
}

class PlainPathsRun : public ::testing::TestWithParam<double> {};

TEST_P(PlainPathsRun, FastAndPlainRunsGiveTheSameResults) {
    const fs::path root = testing_support::makeTestFolder();
    const fs::path outputFolder = makeTape(root, GetParam());
    const RunOutput fast = runOnce(root, outputFolder, false);
    const RunOutput plain = runOnce(root, outputFolder, true);
    ASSERT_EQ(fast.status, 0) << fast.console;
    ASSERT_EQ(plain.status, 0) << plain.console;

    // Something to compare: the scan found irregularities and the area file was written.
    EXPECT_NE(fast.output1.find("\"Source\":\"v\""), std::string::npos) << fast.output1;
    EXPECT_FALSE(fast.areaFiles.empty());
    EXPECT_FALSE(fast.tapeAreas.empty());

    EXPECT_NE(fast.corvathMessages.find("Irregularity 6."), std::string::npos) << fast.corvathMessages;
    EXPECT_NE(fast.output2.find("00x00x01x020"), std::string::npos);
    // The deck's still patches compared at the tape rule's firings, the same
    // frames in both.
    EXPECT_GT(fast.stillPatches.value("Firings", 0), 0) << fast.stillPatches;
    // One row per compared frame of the four-second tape (100 frames, three
    // left out after each irregularity at 7.5 ips), the same in both; a rule
    // fired in as many rows as there are irregularities.
    const auto count = [](const std::string& text, const std::string& what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    };
    const size_t irregularities = count(fast.output1, "\"Source\":\"v\"");
    const size_t rules = count(fast.measurements, ",tape\n") + count(fast.measurements, ",brand\n") +
                         count(fast.measurements, ",capstan\n");
    EXPECT_EQ(rules, irregularities);
    EXPECT_EQ(count(fast.measurements, "\n"), 1 + 99 - 3 * irregularities);
    EXPECT_EQ(fast.recordedMeasurements, "vistrel_frames.csv");
    expectSameResults(fast, plain);
}

INSTANTIATE_TEST_SUITE_P(HeadAngles, PlainPathsRun, ::testing::Values(0.0, 2.0, -2.0),
                         [](const ::testing::TestParamInfo<double>& info) {
                             return info.param == 0  ? std::string("Upright")
                                    : info.param > 0 ? std::string("TurnedPlus2")
                                                     : std::string("TurnedMinus2");
                         });

// The robust comparison's fast forms (its reductions to 360 rows, the tape
// statistics' median filter, the registration) against the plain ones: at 540
// rows every reduction is by a factor of 1.5, the library's weighted one.
TEST(PlainPathsRobustRun, FastAndPlainRobustRunsGiveTheSameResults) {
    const fs::path root = testing_support::makeTestFolder();
    const fs::path outputFolder = makeTape(root, 0.0);
    const RunOutput fast = runOnce(root, outputFolder, false, {"--robust"});
    const RunOutput plain = runOnce(root, outputFolder, true, {"--robust"});
    ASSERT_EQ(fast.status, 0) << fast.console;
    ASSERT_EQ(plain.status, 0) << plain.console;
    EXPECT_NE(fast.output1.find("\"Source\":\"v\""), std::string::npos) << fast.output1;
    EXPECT_GT(fast.robust.value("Patches", 0), 0) << fast.robust;
    expectSameResults(fast, plain);
}

// The decoder count changes which pictures a decoder mends in a damaged file,
// and how many of the last frames come without a time stamp; on an intact
// tape the results are the same on every count. Only a count given is recorded.
TEST(DecoderThreadsRun, AnIntactTapeGivesTheSameResultsOnEveryCount) {
    const fs::path root = testing_support::makeTestFolder();
    const fs::path outputFolder = makeTape(root, 2.0);
    const RunOutput machine = runOnce(root, outputFolder, false);
    ASSERT_EQ(machine.status, 0) << machine.console;
    EXPECT_NE(machine.output1.find("\"Source\":\"v\""), std::string::npos) << machine.output1;
    EXPECT_FALSE(machine.parameters.contains("DecoderThreads")) << machine.parameters;
    for (const int threads : {1, 3}) {
        SCOPED_TRACE(threads);
        const RunOutput given = runOnce(root, outputFolder, false, {"--decoder-threads", std::to_string(threads)});
        ASSERT_EQ(given.status, 0) << given.console;
        EXPECT_EQ(given.parameters.value("DecoderThreads", 0), threads) << given.parameters;
        expectSameResults(machine, given);
    }
}

}  // namespace
