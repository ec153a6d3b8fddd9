// The run record vistrel leaves in the output folder: what ran, on what, how it
// ended and what it found, for a complete run and for runs that stop.

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "config/program_state.h"
#include "run/run_record.h"
#include "scene_layout.h"
#include "test_support.h"
#include "util/content_digest.h"
#include "util/version.h"

namespace fs = std::filesystem;
using nlohmann::json;
using testing_support::readFile;
using testing_support::writeFile;

namespace {

// Checks the shape only: whole seconds in UTC with a closing Z, not whether the date exists.
const std::regex UTC_TIME("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ");

// The record's text: one line of JSON with its keys sorted, then a line feed.
json readRecord(const fs::path& folder) {
    // ASSERT macros work only in functions returning void, so an empty record is reported by
    // EXPECT and then returned as null, before json::parse could throw on it.
    const std::string text = readFile(folder / "vistrel_run.json");
    EXPECT_FALSE(text.empty());
    if (text.empty()) return nullptr;
    // The first line feed must be the last character, which rules out both a second line and a
    // missing end of line.
    EXPECT_EQ(text.find('\n'), text.size() - 1);
    const json record = json::parse(text);
    // json keeps object keys sorted and dump() without arguments adds no spaces, so equal text
    // proves both properties of the file.
    EXPECT_EQ(record.dump() + "\n", text);  // compact, keys in sorted order
    return record;
}

// digestKey: "Sha256" of the whole content, or the video's "EndsSha256", which
// for a file of at most 2 MiB is of the whole content too.
void expectFileFacts(const json& facts, const fs::path& path, const char* digestKey = "Sha256") {
    EXPECT_EQ(facts["Path"], fs::absolute(path).lexically_normal().string());
    ASSERT_LE(fs::file_size(path), 2u << 20);
    EXPECT_EQ(facts[digestKey], sha256Hex(readFile(path))) << path;
    EXPECT_EQ(facts.size(), 4u) << facts;
    EXPECT_EQ(facts["Size"], fs::file_size(path));
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    char text[32];
    std::tm parts{};
    gmtime_r(&status.st_mtime, &parts);
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    EXPECT_EQ(facts["Modified"], text);
}

// A run that finds nothing writes null instead of an object, which counts as 0 here. Each
// comparison adds 1 when the source matches and 0 otherwise.
size_t entriesWithSource(const json& document, const char* source) {
    size_t count = 0;
    if (document.is_object())
        for (const json& entry : document["Irregularities"]) count += entry["Source"] == source;
    return count;
}

TEST(RunRecord, CompleteRunRecordsWhatRanAndWhatItFound) {
    sampletape::SampleTapeOptions options = robustness::smallTape(3.0);
    options.events = {{sampletape::EventKind::splice, 500, 200}};
    const robustness::SceneLayout layout = robustness::makeSceneLayout(testing_support::makeTestFolder(), options);
    // A record of an earlier run is replaced.
    writeFile(layout.output / "vistrel_run.json", "{\"Outcome\":\"failed\"}\n");
    const testing_support::ProgramResult result = robustness::runIn(layout);
    ASSERT_EQ(result.status, 0) << result.err;

    const json record = readRecord(layout.output);
    EXPECT_EQ(record["Program"], "vistrel");
    EXPECT_EQ(record["Version"], VISTREL_VERSION);
    EXPECT_EQ(record["Outcome"], "ok");
    EXPECT_EQ(record["ExitStatus"], 0);
    EXPECT_EQ(record["Tape"], "tape");
    const json& parameters = record["Parameters"];
    EXPECT_EQ(parameters["WorkingPath"], layout.work.string());
    EXPECT_EQ(parameters["FilesName"], "tape.mp4");
    EXPECT_EQ(parameters["Brands"], false);
    EXPECT_EQ(parameters["Speed"], 7.5);
    EXPECT_EQ(parameters["TapeThresholdPercentual"], 51.0);  // 30, raised by 21 for 7.5 ips without brands
    EXPECT_EQ(parameters["CapstanThresholdPercentual"], layout.config["CapstanThresholdPercentual"]);
    for (const char* key : {"MinDist", "AngleThresh", "ScaleThresh", "PosThresh"})
        EXPECT_EQ(parameters[key], layout.config[key]) << key;

    const json& inputs = record["Inputs"];
    expectFileFacts(inputs["Video"], layout.video, "EndsSha256");
    expectFileFacts(inputs["Configuration"], layout.root / "config/config.json");
    expectFileFacts(inputs["Corvath"], layout.truth.corvathFilePath);
    expectFileFacts(inputs["ReadingHeadTemplate"], layout.root / "input/readingHead.png");
    expectFileFacts(inputs["CapstanTemplate"], layout.root / "input/capstanKALMU058prova.png");
    EXPECT_FALSE(inputs.contains("Station"));

    for (const char* key : {"Started", "Ended"})
        EXPECT_TRUE(std::regex_match(record[key].get<std::string>(), UTC_TIME)) << record[key];
    EXPECT_LE(record["Started"].get<std::string>(), record["Ended"].get<std::string>());
    EXPECT_EQ(record["Video"],
              json({{"Width", 640}, {"Height", 360}, {"FramesPerSecond", 25.0}, {"DurationMs", 3000.0}}));

    const json output1 = json::parse(readFile(layout.output / "Vistrel_IrregularityFileOutput1.json"));
    const json output2 = json::parse(readFile(layout.output / "Vistrel_IrregularityFileOutput2.json"));
    ASSERT_GT(entriesWithSource(output1, "v"), 0u) << "the splice is found";
    ASSERT_GT(layout.truth.corvath.size(), 0u);
    EXPECT_EQ(record["Counts"], json({{"Irregularities", entriesWithSource(output1, "v")},
                                      {"CorvathEntries", layout.truth.corvath.size()},
                                      {"CorvathPictures", entriesWithSource(output2, "a")}}));
    EXPECT_EQ(record["Warnings"], json::array());

    // Both Irregularity Files and every picture the second lists, by name in
    // the tape's folder and size.
    json outputs = json::object();
    for (const char* file : {"Vistrel_IrregularityFileOutput1.json", "Vistrel_IrregularityFileOutput2.json"})
        outputs[file] = fs::file_size(layout.output / file);
    for (const json& entry : output2["Irregularities"]) {
        const fs::path picture = entry["ImageURI"].get<std::string>();
        outputs[picture.lexically_relative(layout.output).string()] = fs::file_size(picture);
    }
    EXPECT_GE(outputs.size(), 2u + entriesWithSource(output2, "v") + entriesWithSource(output2, "a"));
    EXPECT_EQ(record["Outputs"], outputs);
}

// A picture the run could not write (here a folder stands at its name) is
// listed with size -1: the run still ends ok with its warning, and a
// collection sees the picture missing instead of counting the tape done.
TEST(RunRecord, PictureThatCouldNotBeWrittenIsListedAsMissing) {
    sampletape::SampleTapeOptions options = robustness::smallTape(3.0);
    options.events = {{sampletape::EventKind::splice, 500, 200}};
    const robustness::SceneLayout layout = robustness::makeSceneLayout(testing_support::makeTestFolder(), options);
    ASSERT_EQ(robustness::runIn(layout).status, 0);
    std::string name;
    const json firstOutputs = readRecord(layout.output)["Outputs"];
    for (const auto& [listed, size] : firstOutputs.items())
        if (listed.rfind("IrregularityImages/", 0) == 0) name = listed;
    ASSERT_FALSE(name.empty()) << "the splice is pictured: " << firstOutputs;
    fs::remove(layout.output / name);
    fs::create_directories(layout.output / name / "in the way");

    const testing_support::ProgramResult result = robustness::runIn(layout);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.err.find("Warning: cannot write "), std::string::npos) << result.err;
    EXPECT_NE(result.err.find(fs::path(name).filename().string()), std::string::npos) << result.err;
    const json record = readRecord(layout.output);
    EXPECT_EQ(record["Outcome"], "ok");
    EXPECT_EQ(record["Outputs"][name], -1) << record["Outputs"];
    for (const auto& [listed, size] : record["Outputs"].items()) {
        if (listed == name) continue;
        EXPECT_EQ(size, fs::file_size(layout.output / listed)) << listed;
    }
}

// The record states the inputs as the run found them before it read on: an
// input changed while the run goes on (here the configuration, after the
// facts were taken) keeps its first facts, so a collection sees it changed.
// Taken at the end, as before, the record described the new file.
TEST(RunRecord, InputsAreStatedAsTheRunFoundThem) {
    const fs::path folder = testing_support::makeTestFolder();
    resetProgramState();
    configurationPath = folder / "config.json";
    writeFile(configurationPath, "{\"first\": 1}");
    const auto firstSize = fs::file_size(configurationPath);
    takeInputFacts();
    writeFile(configurationPath, "{\"changed while the run went on\": 2}");
    EXPECT_EQ(runRecord(0)["Inputs"]["Configuration"]["Size"], firstSize);
    EXPECT_EQ(runRecord(0)["Inputs"]["Configuration"]["Sha256"], sha256Hex("{\"first\": 1}"));

    // A run that stops before it took them states them as they are.
    resetProgramState();
    configurationPath = folder / "config.json";
    EXPECT_EQ(runRecord(0)["Inputs"]["Configuration"]["Size"], fs::file_size(configurationPath));
    resetProgramState();
}

struct EndCase {
    const char* name;
    std::function<void(const robustness::SceneLayout&)> spoil;
    const char* outcome;
    std::vector<std::string> warnings;  // in order; a text ending in "..." matches by its start
    bool unprivileged = false;          // run as a user who cannot read what the modes forbid
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of EndCase.
// Without it a failing case would be printed as raw bytes.
void PrintTo(const EndCase& c, std::ostream* out) { *out << c.name; }

// Starts from layout.config, not from the file on disk, so a second call drops the change made by
// the first.
void setConfig(const robustness::SceneLayout& layout, const char* key, const json& value) {
    json config = layout.config;
    config[key] = value;
    robustness::writeConfigText(layout, config.dump());
}

std::vector<EndCase> endCases() {
    return {
        // A missing or forbidden file is the station's problem: the tape is tried again.
        {"Corvath's file missing",
         [](const robustness::SceneLayout& l) { fs::remove(l.truth.corvathFilePath); },
         "input-unreadable",
         {"config.json error!\n...Corvath_IrregularityFileOutput1.json cannot be found or opened."}},
        {"Corvath's file forbidden",
         [](const robustness::SceneLayout& l) { fs::permissions(l.truth.corvathFilePath, fs::perms::none); },
         "input-unreadable",
         {"config.json error!\n...Corvath_IrregularityFileOutput1.json cannot be found or opened."},
         true},
        {"video missing",
         [](const robustness::SceneLayout& l) { fs::remove(l.video); },
         "input-unreadable",
         {"Video unreadable."}},
        {"video forbidden",
         [](const robustness::SceneLayout& l) { fs::permissions(l.video, fs::perms::none); },
         "input-unreadable",
         {"Video unreadable: no permission to read ...tape.mp4."},
         true},
        {"Corvath's file damaged",
         [](const robustness::SceneLayout& l) { writeFile(l.truth.corvathFilePath, "{\"Irregularities\": ["); },
         "input-missing",
         {"config.json error!\n...Corvath_IrregularityFileOutput1.json is not valid JSON: ..."}},
        {"speed out of range",
         [](const robustness::SceneLayout& l) { setConfig(l, "Speed", 10); },
         "configuration-error",
         {"config.json error!\nSpeed parameter must be 7.5 or 15 ips."}},
        {"video unreadable",
         [](const robustness::SceneLayout& l) { writeFile(l.video, "not a video"); },
         "video-unreadable",
         {"Video unreadable."}},
        {"head template missing",
         [](const robustness::SceneLayout& l) { fs::remove(l.root / "input/readingHead.png"); },
         "areas-not-found",
         {"Template picture cannot be read: ../input/readingHead.png: there is no such file; give the folder of the "
          "templates with --templates",
          "Processing area not found. Try changing JSON parameters."}},
        {"video cut after the middle",
         [](const robustness::SceneLayout& l) {
             // MJPG frames are read up to the cut; the scan stops short.
             json config = l.config;
             config["FilesName"] = "tape.avi";
             config["AngleThresh"] = 200;
             config["ScaleThresh"] = 10;
             config["PosThresh"] = 8;
             robustness::writeConfigText(l, config.dump());
         },
         "read-stopped-early",
         // Corvath entries past the cut get no picture.
         {"The video could not be read to its end: reading stopped at ...",
          "TimeLabel error for Corvath Irregularity ..."}},
    };
}

class RunRecordOfAnEnd : public ::testing::TestWithParam<EndCase> {};

TEST_P(RunRecordOfAnEnd, SaysWhyAndListsTheWarnings) {
    const EndCase& c = GetParam();
    sampletape::SampleTapeOptions options = robustness::smallTape(4.0);
    const bool cut = c.outcome == std::string("read-stopped-early");
    if (cut) options.container = "avi";
    const robustness::SceneLayout layout = robustness::makeSceneLayout(testing_support::makeTestFolder(), options);
    if (cut) fs::resize_file(layout.video, fs::file_size(layout.video) * 6 / 10);
    // An earlier complete run's record never stays behind a failed one.
    writeFile(layout.output / "vistrel_run.json", "{\"Outcome\":\"ok\"}\n");
    c.spoil(layout);

    const testing_support::ProgramResult result =
        robustness::runIn(layout, {}, testing_support::vistrelProgram(),
                          c.unprivileged ? testing_support::unprivilegedRun(layout.root) : std::function<void()>());
    ASSERT_EQ(result.status, 255) << result.out << result.err;
    const json record = readRecord(layout.output);
    EXPECT_EQ(record["Outcome"], c.outcome);
    EXPECT_EQ(record["ExitStatus"], 255);
    EXPECT_EQ(record["Tape"], "tape");
    ASSERT_EQ(record["Warnings"].size(), c.warnings.size()) << record["Warnings"];
    for (size_t i = 0; i < c.warnings.size(); ++i) {
        const std::string got = record["Warnings"][i];
        std::string want = c.warnings[i];
        const size_t dots = want.find("...");
        if (dots == std::string::npos) {
            EXPECT_EQ(got, want);
            continue;
        }
        // "a...b...": a at the start, b after it.
        size_t at = 0;
        for (size_t from = 0; from <= want.size();) {
            const size_t next = std::min(want.find("...", from), want.size());
            const std::string piece = want.substr(from, next - from);
            const size_t found = got.find(piece, at);
            EXPECT_TRUE(found != std::string::npos && (from > 0 || found == 0)) << got << " vs " << want;
            if (found == std::string::npos) break;
            at = found + piece.size();
            from = next + 3;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Ends, RunRecordOfAnEnd, ::testing::ValuesIn(endCases()),
                         [](const ::testing::TestParamInfo<EndCase>& info) {
                             // GoogleTest accepts only letters, digits and underscores here, and
                             // the names must differ: "Corvath's file missing" becomes
                             // "Corvath_s_file_missing". The cast matters because isalnum is
                             // undefined for negative char values.
                             std::string name = info.param.name;
                             for (char& ch : name)
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

// Runs that stop before the output folder is known, or where it does not exist,
// leave no record (and create no folder for one).
TEST(RunRecord, NoneWithoutAnOutputFolder) {
    const robustness::SceneLayout layout =
        robustness::makeSceneLayout(testing_support::makeTestFolder(), robustness::smallTape(2.0));
    // Takes away both the place for a record and Corvath's file, which lies in this folder.
    fs::remove_all(layout.output);
    EXPECT_EQ(robustness::runIn(layout).status, 255);  // Corvath's file went with its folder
    EXPECT_FALSE(fs::exists(layout.output));
    // From here on the folder exists, so a missing record can no longer be explained by a missing
    // folder.
    fs::create_directories(layout.output);
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--help"}, {"--version"}})
        EXPECT_EQ(robustness::runIn(layout, args).status, 0);
    // Brands is a boolean in a valid configuration, so the number 1 has the wrong type.
    setConfig(layout, "Brands", 1);  // a type error: the video's name is not known yet
    EXPECT_EQ(robustness::runIn(layout).status, 255);
    // One check covers the help, version and type error runs, as nothing removes a record between
    // them.
    EXPECT_FALSE(fs::exists(layout.output / "vistrel_run.json"));
}

}  // namespace
