// The hint to try the robust mode on real runs of short sample tapes in the
// standard mode: the tape rule fires all over both, but only where the
// camera's light steps do the deck's still patches change with it, and only
// that page suggests the robust mode; many splices on a steady camera leave
// the deck as it is and get no hint.

#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "report/robust_hint.h"
#include "scene_layout.h"
#include "test_support.h"

namespace fs = std::filesystem;
using nlohmann::json;
using sampletape::EventKind;

namespace {

struct HintRun {
    const char* name;
    void (*apply)(sampletape::SampleTapeOptions&);
    bool deckChanges;  // at most firings
};

TEST(StillPatchesHint, TheDeckChangesWithTheLightAndNotWithSplices) {
    const HintRun runs[] = {
        {"exposure steps of 8 % every 300 ms",
         [](sampletape::SampleTapeOptions& o) {
             o.exposureStep = 0.08;
             o.exposureStepMs = 300;
         },
         true},
        {"a splice every 600 ms, steady light",
         [](sampletape::SampleTapeOptions& o) {
             // The sample's own sensor noise and slow light drift. None near
             // the middle frame, where the areas are searched.
             o.noiseLevel = 1.5;
             o.flicker = 0.004;
             for (int ms = 300; ms < 8000; ms += 600)
                 if (ms < 3400 || ms > 4400) o.events.push_back({EventKind::splice, ms, 80});
         },
         false},
    };
    const fs::path root = testing_support::makeTestFolder();
    for (const HintRun& r : runs) {
        SCOPED_TRACE(r.name);
        sampletape::SampleTapeOptions options = robustness::smallTape(8.0);
        r.apply(options);
        const robustness::SceneLayout layout = robustness::makeSceneLayout(root / std::to_string(&r - runs), options);
        const testing_support::ProgramResult run = robustness::runIn(layout, {"--measurements"});
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        const json record = json::parse(testing_support::readFile(layout.output / "vistrel_run.json"));
        ASSERT_TRUE(record.contains("StillPatches")) << record.dump();
        const json& still = record["StillPatches"];
        EXPECT_GT(still["Patches"].get<int>(), 0) << still;
        // Spread over the tape in both: the firings alone would hint.
        const BrightnessFirings firings = brightnessFirings(readTapeFolder(layout.output));
        EXPECT_GE(firings.count, ROBUST_HINT_FIRINGS);
        EXPECT_GE(firings.partsWithFirings, ROBUST_HINT_PARTS_WITH_FIRINGS);
        EXPECT_EQ(still["Firings"].get<size_t>(), firings.count) << still;
        if (r.deckChanges)
            EXPECT_GT(2 * still["Changed"].get<int>(), still["Firings"].get<int>()) << still;
        else
            EXPECT_EQ(still["Changed"].get<int>(), 0) << still;

        const testing_support::ProgramResult report =
            testing_support::runProgram(testing_support::vistrelReportProgram(), {layout.output.string()}, layout.run);
        ASSERT_EQ(report.status, 0) << report.out << report.err;
        const std::string page = testing_support::readFile(layout.output / "report.html");
        EXPECT_NE(page.find("changed at " + std::to_string(still["Changed"].get<int>()) + " of " +
                            std::to_string(firings.count) + " tape-rule firings"),
                  std::string::npos);
        EXPECT_EQ(page.find("id=\"robust-hint\"") != std::string::npos, r.deckChanges);
        EXPECT_EQ(
            page.find("still patches beside the tape changed too at " + std::to_string(still["Changed"].get<int>()) +
                      " of the " + std::to_string(firings.count) + " firings") != std::string::npos,
            r.deckChanges);
    }
}

}  // namespace
