// vistrel under conditions of its surroundings rather than of its input: a
// console that has gone away, too little memory, a second run on the same
// tape. Each run either completes with whole files or ends with its own
// report and status 255, never by a signal.

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "scene_layout.h"
#include "test_support.h"

namespace fs = std::filesystem;
using nlohmann::json;
using testing_support::readFile;

namespace {

const std::string OLD_OUTPUT = "{\"earlier\":true}\n";
const char* const OUTPUT_FILES[] = {"Vistrel_IrregularityFileOutput1.json", "Vistrel_IrregularityFileOutput2.json"};

void writeOldOutputs(const robustness::SceneLayout& layout) {
    for (const char* file : OUTPUT_FILES) testing_support::writeFile(layout.output / file, OLD_OUTPUT);
}

// Both Irregularity Files were replaced by complete new documents.
void expectNewOutputs(const robustness::SceneLayout& layout) {
    for (const char* file : OUTPUT_FILES) {
        const std::string text = readFile(layout.output / file);
        EXPECT_NE(text, OLD_OUTPUT) << file;
        EXPECT_FALSE(json::parse(text, nullptr, false).is_discarded()) << file << ": " << text;
    }
}

TEST(RunConditions, AClosedConsoleLosesOnlyTheConsoleText) {
    const robustness::SceneLayout layout =
        robustness::makeSceneLayout(testing_support::makeTestFolder(), robustness::smallTape(2.0));
    writeOldOutputs(layout);
    // Standard output is a pipe nobody reads, as behind "| head -c 300" once
    // head has ended: every write to it fails.
    const testing_support::ProgramResult result =
        robustness::runIn(layout, {}, testing_support::vistrelProgram(), [] {
            ::signal(SIGPIPE, SIG_DFL);
            int ends[2];
            if (::pipe(ends) != 0) ::_exit(126);
            ::close(ends[0]);
            ::dup2(ends[1], 1);
        });
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.status, 0) << result.err;
    expectNewOutputs(layout);
}

}  // namespace
