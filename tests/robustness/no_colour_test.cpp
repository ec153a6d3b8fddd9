// NO_COLOR in each of the four programs: set and not empty, a program's
// console text is the default one without its colour sequences, byte for byte
// otherwise, with the same exit status; set but empty, or not set, the colours
// stay.

#include <cstdlib>
#include <filesystem>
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

}  // namespace
