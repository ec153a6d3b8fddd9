// vistrel from end to end on small sample tapes (640 x 360, 25 fps, a few
// seconds, H.264 in mp4) with planted events and their ground truth.
//
// The scenes have no sensor noise and no flicker, and run at 7.5 inches per
// second: at this size the slow density changes of the moving tape then stay
// below the brightness jump that the tape test looks for, so only the planted
// events change the tape area's brightness. The middle frame, where the areas
// are searched, is kept free of events.

#include <algorithm>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>

#include "sample_tape.h"
#include "scene_layout.h"
#include "test_support.h"
#include "util/time_label.h"

namespace fs = std::filesystem;
using nlohmann::json;
using testing_support::readFile;

namespace {

struct SceneRun {
    fs::path root, outputFolder;
    json config;
    sampletape::SampleTapeTruth truth;
    testing_support::ProgramResult result;
    json output1, output2;
    std::string text1, text2;
};

// Makes the scene with its templates and configuration and runs vistrel on it
// from root/run. emptyCorvath replaces Corvath's file by one without entries.
SceneRun runScene(const sampletape::SampleTapeOptions& options, bool emptyCorvath = false) {
    SceneRun run;
    run.root = testing_support::makeTestFolder();
    const fs::path work = run.root / "work";
    json config = sampletape::sceneConfig(options, work.string());
    // At 640 x 360 the head template gathers fewer votes than in a 1080p frame.
    config["AngleThresh"] = 300;
    config["ScaleThresh"] = 20;
    config["TapeThresholdPercentual"] = 30;  // 51 % after the raise for 7.5 ips without brands
    testing_support::makeRunLayout(run.root, config.dump());
    fs::create_directories(run.root / "AreaJSONs" / "Auto");
    run.config = config;

    sampletape::SampleTapeOptions scene = options;
    scene.templatesFolder = run.root / "input";
    run.truth = sampletape::makeSampleTape(scene, work);
    if (emptyCorvath) testing_support::writeFile(run.truth.corvathFilePath, R"({"Irregularities": []})");

    run.result = testing_support::runProgram(testing_support::vistrelProgram(), {}, run.root / "run",
                                             {{"VISTREL_AREA_FOLDER", run.root.string()}});
    run.outputFolder = work / "temp" / options.name;
    run.text1 = readFile(run.outputFolder / "Vistrel_IrregularityFileOutput1.json");
    run.text2 = readFile(run.outputFolder / "Vistrel_IrregularityFileOutput2.json");
    run.output1 = json::parse(run.text1, nullptr, false);
    run.output2 = json::parse(run.text2, nullptr, false);
    return run;
}

std::string safeForm(std::string label) {
    for (const size_t at : {2, 5, 8}) label[at] = '-';
    return label;
}

int frameOf(const std::string& label) { return *parseTimeLabel(label) / 40; }

// Entries may come a few frames after an event has left the tape area.
constexpr int LATE_FRAMES = 3;

// Each planted splice is found within its frames; the end of the tape while
// it leaves the capstan, in the last minute. And nothing else: every entry
// lies in the frames of a planted event, or a few after them (the tape test
// compares with the last compared frame).
void expectPlantedEventsAlone(const sampletape::SampleTapeTruth& truth, const std::vector<int>& frames) {
    const int durationMs = truth.frameCount * 40;
    for (const sampletape::EventTruth& event : truth.events) {
        const int first = event.kind == sampletape::EventKind::tapeEnd ? event.capstanFirstFrame : event.firstFrame;
        const int last = event.kind == sampletape::EventKind::tapeEnd ? event.capstanLastFrame : event.lastFrame;
        const bool found = std::any_of(frames.begin(), frames.end(),
                                       [&](int f) { return f >= first && f <= last && durationMs - f * 40 < 60000; });
        EXPECT_TRUE(found) << sampletape::eventKindName(event.kind) << " in frames " << first << ".." << last;
    }
    for (const int f : frames) {
        const bool planted =
            std::any_of(truth.events.begin(), truth.events.end(), [&](const sampletape::EventTruth& event) {
                const int first = event.capstanFirstFrame >= 0 ? std::min(event.firstFrame, event.capstanFirstFrame)
                                                               : event.firstFrame;
                const int last = std::max(event.lastFrame, event.capstanLastFrame);
                return f >= first && f <= last + LATE_FRAMES;
            });
        EXPECT_TRUE(planted) << "irregularity in frame " << f << ", outside every planted event";
    }
}

TEST(FullRun, PlantedSplicesAndTapeEnd) {
    sampletape::SampleTapeOptions options = robustness::smallTape(4.0, "sample_tape");
    options.events = {{sampletape::EventKind::splice, 600, 200},
                      {sampletape::EventKind::splice, 1300, 200},
                      {sampletape::EventKind::tapeEnd, 2600, 0}};
    const SceneRun run = runScene(options);
    ASSERT_EQ(run.result.status, 0) << run.result.out << run.result.err;
    EXPECT_NE(run.result.out.find("Processing areas found!\n"), std::string::npos);
    EXPECT_NE(run.result.out.find("\n\e[96mStarting processing...\e[0m\n"), std::string::npos);
    EXPECT_NE(run.result.out.find("\rIrregularities: 0.   Remaining video time [mm:ss]: 00:03"), std::string::npos);
    EXPECT_NE(run.result.out.find("\nEmpty frame!\n\nProcessing elapsed time: "), std::string::npos);
    ASSERT_TRUE(fs::exists(run.outputFolder / "tapeAreas.jpg"));

    // Both files are the compact document and a line feed.
    ASSERT_TRUE(run.output1.is_object()) << run.text1;
    ASSERT_TRUE(run.output2.is_object()) << run.text2;
    EXPECT_EQ(run.text1, run.output1.dump() + "\n");
    EXPECT_EQ(run.text2, run.output2.dump() + "\n");

    // The second file: the scan's entries, with their pictures, then Corvath's.
    const json& video = run.output1["Irregularities"];
    const json& both = run.output2["Irregularities"];
    ASSERT_EQ(both.size(), video.size() + run.truth.corvath.size());
    const std::string imagesFolder = (run.outputFolder / "IrregularityImages").string();
    const std::regex uuidV4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::set<std::string> ids;
    std::vector<int> frames;
    for (size_t i = 0; i < video.size(); ++i) {
        const std::string label = video[i]["TimeLabel"];
        const std::string id = video[i]["IrregularityID"];
        EXPECT_TRUE(std::regex_match(id, uuidV4)) << id;
        ids.insert(id);
        frames.push_back(frameOf(label));
        const std::string picture = imagesFolder + "/" + std::to_string(i) + "_" + safeForm(label) + ".jpg";
        EXPECT_EQ(video[i], (json{{"IrregularityID", id}, {"Source", "v"}, {"TimeLabel", label}}));
        EXPECT_EQ(both[i],
                  (json{{"IrregularityID", id}, {"Source", "v"}, {"TimeLabel", label}, {"ImageURI", picture}}));
        EXPECT_EQ(cv::imread(picture).size(), cv::Size(640, 180)) << picture;
    }
    EXPECT_EQ(ids.size(), video.size());
    for (size_t k = 0; k < run.truth.corvath.size(); ++k) {
        const sampletape::CorvathEntry& heard = run.truth.corvath[k];
        const std::string picture =
            run.outputFolder.string() + "/fromCorvath/AudioIrregularity_" + safeForm(heard.timeLabel) + ".jpg";
        EXPECT_EQ(
            both[video.size() + k],
            (json{
                {"IrregularityID", heard.id}, {"Source", "a"}, {"TimeLabel", heard.timeLabel}, {"ImageURI", picture}}));
        EXPECT_EQ(cv::imread(picture).size(), cv::Size(640, 360)) << picture;
    }

    expectPlantedEventsAlone(run.truth, frames);

    // The log of the folder the program started in, and the head in the output folder.
    const std::string log = readFile(run.root / "run" / "log.txt");
    EXPECT_NE(log.find("Processing areas found!\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Saved frames are: " + std::to_string(video.size()) + "\n"), std::string::npos) << log;
    EXPECT_TRUE(std::regex_search(log, std::regex("Processing elapsed time: [0-9]+:[0-9]+\n\n$"))) << log;
    const std::string head = readFile(run.outputFolder / "log.txt");
    std::ostringstream thresholds;
    thresholds << "tsh: " << 51.0f << "   tshp: " << run.config["CapstanThresholdPercentual"].get<float>() << "\n";
    EXPECT_EQ(head.rfind("\nsample_tape\n" + thresholds.str(), 0), 0u) << head;
}

// A camera mounted turned: the coded frames show the deck turned and the
// container says how to show them upright. The decoder of this OpenCV turned
// a quarter turn the wrong way (the deck upside down: no areas found, 255).
TEST(FullRun, ACameraMountedTurnedIsReadUpright) {
    for (const int turn : {90, 180, 270}) {
        SCOPED_TRACE(turn);
        sampletape::SampleTapeOptions options = robustness::smallTape(3.0, "turned");
        options.events = {{sampletape::EventKind::splice, 700, 200}};
        options.rotateDeg = turn;
        options.cameraTurned = true;
        const SceneRun run = runScene(options);
        ASSERT_EQ(run.result.status, 0) << run.result.out << run.result.err;
        ASSERT_TRUE(run.output1.is_object()) << run.text1;
        std::vector<int> frames;
        for (const json& entry : run.output1["Irregularities"]) frames.push_back(frameOf(entry["TimeLabel"]));
        expectPlantedEventsAlone(run.truth, frames);
        for (const json& entry : run.output2["Irregularities"])
            EXPECT_EQ(cv::imread(entry["ImageURI"].get<std::string>()).cols, 640) << entry;
    }
}

TEST(FullRun, NothingPlantedGivesNullInBothFiles) {
    sampletape::SampleTapeOptions options = robustness::smallTape(3.0, "sample_tape");
    options.events.clear();
    const SceneRun run = runScene(options, true);
    ASSERT_EQ(run.result.status, 0) << run.result.out << run.result.err;
    EXPECT_EQ(run.text1, "null\n");
    EXPECT_EQ(run.text2, "null\n");
    EXPECT_TRUE(fs::is_empty(run.outputFolder / "IrregularityImages"));
    EXPECT_TRUE(fs::is_empty(run.outputFolder / "fromCorvath"));
    EXPECT_NE(readFile(run.root / "run" / "log.txt").find("Saved frames are: 0\n"), std::string::npos);
}

}  // namespace
