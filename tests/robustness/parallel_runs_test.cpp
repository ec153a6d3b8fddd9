// Eight runs of vistrel at once, on eight tapes in one working folder, started
// from the same folder: each finds its own planted splice and writes its own
// complete files, with its own Corvath entries and pictures.

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "scene_layout.h"
#include "test_support.h"
#include "util/time_label.h"

namespace fs = std::filesystem;
using nlohmann::json;
using testing_support::readFile;

namespace {

constexpr int TAPES = 8;
constexpr int FRAME_MS = 40;
// Entries may come a few frames after the splice has left the tape area (the
// tape test compares with the last compared frame).
constexpr int LATE_FRAMES = 15;

TEST(ParallelRuns, EightTapesAtOnceGiveIndependentOutputs) {
    const fs::path root = testing_support::makeTestFolder();
    std::vector<sampletape::SampleTapeOptions> tapes;
    std::vector<sampletape::SampleTapeTruth> truths;
    robustness::SceneLayout layout;
    for (int k = 0; k < TAPES; ++k) {
        sampletape::SampleTapeOptions options = robustness::smallTape(3.0, "tape" + std::to_string(k));
        options.events = {{sampletape::EventKind::splice, 200 + 100 * k, 200}};
        if (k == 0) {
            layout = robustness::makeSceneLayout(root, options);
            truths.push_back(layout.truth);
        } else {
            options.templatesFolder = root / "input";
            truths.push_back(sampletape::makeSampleTape(options, layout.work));
        }
        // The areas are searched in the middle frame, which must show no splice.
        ASSERT_LT(truths.back().events[0].lastFrame, truths.back().frameCount / 2);
        tapes.push_back(options);
    }

    std::vector<testing_support::ProgramResult> results(TAPES);
    std::vector<std::thread> runs;
    for (int k = 0; k < TAPES; ++k)
        runs.emplace_back([&, k] {
            results[k] = robustness::runIn(
                layout, {"-w", layout.work.string(), "-f", tapes[k].name + ".mp4", "-b", "false", "-s", "7.5"});
        });
    for (std::thread& run : runs) run.join();

    for (int k = 0; k < TAPES; ++k) {
        SCOPED_TRACE(tapes[k].name);
        ASSERT_EQ(results[k].status, 0) << results[k].out << results[k].err;
        EXPECT_EQ(results[k].err, "");
        const fs::path folder = layout.work / "temp" / tapes[k].name;
        const json output1 = json::parse(readFile(folder / "Vistrel_IrregularityFileOutput1.json"));
        const json output2 = json::parse(readFile(folder / "Vistrel_IrregularityFileOutput2.json"));
        ASSERT_TRUE(output1.is_object());
        const json& video = output1["Irregularities"];
        const json& both = output2["Irregularities"];

        // The scan's entries: the planted splice, and nothing else.
        const sampletape::EventTruth& splice = truths[k].events[0];
        ASSERT_FALSE(video.empty());
        for (const json& entry : video) {
            const int frame = *parseTimeLabel(entry["TimeLabel"].get<std::string>()) / FRAME_MS;
            EXPECT_GE(frame, splice.firstFrame) << entry;
            EXPECT_LE(frame, splice.lastFrame + LATE_FRAMES) << entry;
        }

        // The second file: the same entries with pictures in this tape's folder,
        // then exactly this tape's Corvath entries.
        ASSERT_EQ(both.size(), video.size() + truths[k].corvath.size());
        for (size_t i = 0; i < both.size(); ++i) {
            const std::string picture = both[i]["ImageURI"];
            EXPECT_EQ(picture.rfind(folder.string() + "/", 0), 0u) << picture;
            EXPECT_TRUE(fs::exists(picture)) << picture;
            if (i < video.size()) {
                EXPECT_EQ(both[i]["IrregularityID"], video[i]["IrregularityID"]);
            } else {
                const sampletape::CorvathEntry& heard = truths[k].corvath[i - video.size()];
                EXPECT_EQ(both[i]["IrregularityID"], heard.id);
                EXPECT_EQ(both[i]["TimeLabel"], heard.timeLabel);
            }
        }
        const json area = json::parse(readFile(root / "AreaJSONs" / "Auto" / (tapes[k].name + ".json")));
        EXPECT_EQ(area["PreservationAudioVisualFile"], tapes[k].name);
    }
    EXPECT_TRUE(robustness::strayFiles(root).empty());

    // The shared log of the start folder has every run's outcome on whole lines.
    const std::string log = readFile(layout.run / "log.txt");
    size_t found = 0;
    for (size_t at = log.find("\nProcessing areas found!\n"); at != std::string::npos;
         at = log.find("\nProcessing areas found!\n", at + 1))
        ++found;
    EXPECT_EQ(found, static_cast<size_t>(TAPES)) << log;
}

}  // namespace
