// NO_COLOR in each of the four programs: set and not empty, a program's
// console text is the default one without its colour sequences, byte for byte
// otherwise, with the same exit status; set but empty, or not set, the colours
// stay.

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "batch_fixture.h"
#include "test_support.h"
#include "util/colour_choice.h"

namespace fs = std::filesystem;

namespace {

struct ProgramCase {
    const char* name;
    std::string program;
    std::vector<std::string> args;  // a mistake the program reports in red
};

std::string withoutColour(const std::string& text) {
    ColourSequenceState state;
    return dropColourSequences(state, text.data(), text.size());
}

TEST(NoColour, EachProgramDropsItsColoursWhenAsked) {
    const fs::path folder = testing_support::makeTestFolder();
    fs::create_directories(folder / "run");
    const std::vector<ProgramCase> cases = {
        {"vistrel", testing_support::vistrelProgram(), {}},  // no ../config/config.json
        {"vistrel_areas", testing_support::vistrelAreasProgram(), {}},
        {"vistrel_report", testing_support::vistrelReportProgram(), {(folder / "nowhere").string()}},
        {"vistrel_batch", batchtest::batchProgram(), {"--working", folder.string(), "--speed", "10"}},
    };
    for (const ProgramCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto coloured = testing_support::runProgram(c.program, c.args, folder / "run");
        ASSERT_NE(coloured.err.find("\x1b["), std::string::npos) << "red by default: " << coloured.err;

        const auto plain = testing_support::runProgram(c.program, c.args, folder / "run", {{"NO_COLOR", "1"}});
        EXPECT_EQ(plain.status, coloured.status);
        EXPECT_EQ(plain.err, withoutColour(coloured.err));
        EXPECT_EQ(plain.out, withoutColour(coloured.out));
        EXPECT_EQ(plain.err.find('\x1b'), std::string::npos) << plain.err;
        EXPECT_FALSE(plain.err.empty());

        // Set but empty asks for nothing.
        const auto empty =
            testing_support::runProgram(c.program, c.args, folder / "run", {}, [] { ::setenv("NO_COLOR", "", 1); });
        EXPECT_EQ(empty.err, coloured.err);
    }
}

// A whole run: the area search's headings in cyan and the results on
// standard output, without colours when asked.
TEST(NoColour, AWholeRunPrintsItsResultsWithoutColours) {
    const auto collection = batchtest::makeCollection();
    const std::vector<std::string> args = {"--config",
                                           collection.config.string(),
                                           "--templates",
                                           collection.templates.string(),
                                           "--area-folder",
                                           collection.station.string(),
                                           "-w",
                                           collection.working.string(),
                                           "-f",
                                           "tape01_splice.mp4",
                                           "-b",
                                           "false",
                                           "-s",
                                           "15",
                                           "--progress",
                                           "percent"};
    const fs::path run = collection.station / "run";
    const auto coloured = testing_support::runProgram(testing_support::vistrelProgram(), args, run);
    ASSERT_EQ(coloured.status, 0) << coloured.out << coloured.err;
    ASSERT_NE(coloured.out.find("\x1b["), std::string::npos) << coloured.out;
    const auto plain = testing_support::runProgram(testing_support::vistrelProgram(), args, run, {{"NO_COLOR", "1"}});
    EXPECT_EQ(plain.status, 0);
    EXPECT_EQ(plain.out.find('\x1b'), std::string::npos) << plain.out;
    EXPECT_EQ(plain.err.find('\x1b'), std::string::npos) << plain.err;
    // The same lines but for the times and rates each run measures anew.
    const auto lines = [](const std::string& text) {
        std::vector<std::string> kept;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);)
            if (line.find("time") == std::string::npos && line.find("/s") == std::string::npos) kept.push_back(line);
        return kept;
    };
    EXPECT_EQ(lines(plain.out), lines(withoutColour(coloured.out)));
}

}  // namespace
