// vistrel killed with SIGKILL at moments spread over a run of a small sample
// tape: every JSON file left in the working folder and the area-file folder
// reads as a whole document, and an output file is either the earlier run's
// or a complete new one.

#include <chrono>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "scene_layout.h"
#include "test_support.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

TEST(KilledRun, LeavesOnlyWholeJsonFiles) {
    sampletape::SampleTapeOptions options = robustness::smallTape(3.0);
    options.events = {{sampletape::EventKind::splice, 400, 200}};
    const robustness::SceneLayout layout = robustness::makeSceneLayout(testing_support::makeTestFolder(), options);

    // A complete run first: its files are what a killed run may leave unchanged.
    const auto start = std::chrono::steady_clock::now();
    const testing_support::ProgramResult complete = robustness::runIn(layout);
    const int runMs = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    ASSERT_EQ(complete.status, 0) << complete.out << complete.err;
    const fs::path output1 = layout.output / "Vistrel_IrregularityFileOutput1.json";
    ASSERT_TRUE(json::parse(testing_support::readFile(output1)).is_object());

    int killed = 0;
    for (int step = 1; step <= 10; ++step) {
        // Evenly over the run, with the last steps close to its end, where the
        // files are written.
        const int afterMs = step <= 6 ? runMs * step / 7 : runMs * (86 + 3 * (step - 6)) / 100;
        SCOPED_TRACE("killed after " + std::to_string(afterMs) + " ms of " + std::to_string(runMs));
        killed += robustness::runAndKill(layout, testing_support::vistrelProgram(), afterMs) ? 1 : 0;
        for (const fs::path& file : robustness::jsonFiles(layout.root)) {
            const std::string text = testing_support::readFile(file);
            EXPECT_FALSE(json::parse(text, nullptr, false).is_discarded()) << file << ":\n" << text;
        }
        for (const char* name : {"Vistrel_IrregularityFileOutput1.json", "Vistrel_IrregularityFileOutput2.json"}) {
            const std::string text = testing_support::readFile(layout.output / name);
            const json document = json::parse(text, nullptr, false);
            EXPECT_TRUE(document.is_object()) << name << ":\n" << text;
            EXPECT_EQ(text, document.dump() + "\n") << name;
        }
    }
    // The moments are fractions of the first run's length, and the load of a
    // parallel test run changes that length from run to run: a later run may
    // end before its kill. Enough of them must still land inside a run.
    EXPECT_GE(killed, 3);
}

}  // namespace
