// The command line of vistrel_report, and the program's answers to folders it
// cannot use.

#include <gtest/gtest.h>

#include "report/html_text.h"
#include "report/report_command.h"
#include "report_fixture.h"
#include "test_support.h"

namespace {

// The rows hold arguments without the program name. A request for help wins even over too many
// folders, "--" turns what follows into a folder name, and an unknown option, a value given to the
// flag or a missing folder makes the result invalid.
TEST(ReportCommand, ArgumentsGiveTheMode) {
    const struct {
        std::vector<std::string> args;
        ReportMode mode;
        std::string folder;
    } cases[] = {
        {{"out"}, ReportMode::tape, "out"},
        {{"--collection", "work"}, ReportMode::collection, "work"},
        {{"work", "--collection"}, ReportMode::collection, "work"},
        {{"--", "--collection"}, ReportMode::tape, "--collection"},
        {{"--version"}, ReportMode::version, ""},
        {{"-h"}, ReportMode::help, ""},
        {{}, ReportMode::invalid, ""},
        {{"a", "b"}, ReportMode::invalid, ""},
        {{"--collection"}, ReportMode::invalid, ""},
        {{"--colection", "work"}, ReportMode::invalid, ""},
        {{"--collection=yes", "work"}, ReportMode::invalid, ""},
        {{"a", "b", "--help"}, ReportMode::help, ""},
    };
    for (const auto& c : cases) {
        const ReportSettings s = parseReportArguments(c.args);
        // The rows share these check lines, so the printed arguments tell which one failed.
        EXPECT_EQ(s.mode, c.mode) << testing::PrintToString(c.args);
        EXPECT_EQ(s.folder, c.folder);
        // An error text goes with the invalid mode and no other: a silent refusal fails here, and
        // so does a text beside a valid mode.
        EXPECT_EQ(s.error.empty(), c.mode != ReportMode::invalid);
    }
}

// The help in the option library's layout, as vistrel's and vistrel_areas'
// (and vistrel_batch's): what the program does, then "Options:" and the
// options with the same names for the same things.
TEST(ReportCommand, HelpHasTheLayoutOfTheOtherPrograms) {
    const auto root = testing_support::makeTestFolder();
    const auto help = testing_support::runProgram(testing_support::vistrelReportProgram(), {"--help"}, root);
    EXPECT_EQ(help.status, 0);
    // Searching backwards from position 0 can match only at the very start, so this asks for a
    // prefix.
    EXPECT_EQ(help.out.rfind("vistrel_report: ", 0), 0u) << help.out;
    EXPECT_NE(help.out.find("\nUsage: vistrel_report <output folder>\n"), std::string::npos) << help.out;
    // The leading line break ties each text to the start of a line, and the first text also
    // requires help to come directly under the heading.
    for (const char* line : {"\nOptions:\n  -h [ --help ]  ", "\n  --version  ", "\n  --collection  "})
        EXPECT_NE(help.out.find(line), std::string::npos) << line << " in\n" << help.out;
    for (const std::string& program : {testing_support::vistrelProgram(), testing_support::vistrelAreasProgram()}) {
        const auto other = testing_support::runProgram(program, {"--help"}, root);
        EXPECT_NE(other.out.find("\n  -h [ --help ]  "), std::string::npos) << other.out;
        EXPECT_NE(other.out.find("\n  --version  "), std::string::npos) << other.out;
    }
}

TEST(ReportCommand, ProgramAnswers) {
    const auto root = testing_support::makeTestFolder();
    const std::string program = testing_support::vistrelReportProgram();
    auto version = testing_support::runProgram(program, {"--version"}, root);
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "vistrel_report 1.1.0\n");

    auto missing = testing_support::runProgram(program, {(root / "nowhere").string()}, root);
    EXPECT_EQ(missing.status, 255);
    // The whole error output is compared, colour codes included, so anything extra on that stream
    // fails too.
    EXPECT_EQ(missing.err, "\e[91mNot a folder: " + (root / "nowhere").string() + "\e[0m\n");
    // This run needs root without a temp folder, so it has to stay ahead of makeTapeFixture, which
    // creates root/temp.
    auto noTemp = testing_support::runProgram(program, {"--collection", root.string()}, root);
    EXPECT_EQ(noTemp.status, 255);
    EXPECT_NE(noTemp.err.find("No temp/ folder"), std::string::npos);
    auto wrong = testing_support::runProgram(program, {"--colour", "x"}, root);
    EXPECT_EQ(wrong.status, 255);
    EXPECT_NE(wrong.err.find("Usage: vistrel_report"), std::string::npos);

    // A page that cannot be written fails the run and leaves nothing behind.
    const auto tape = report_fixture::makeTapeFixture(root / "temp");
    // A folder that holds an entry stands where the page should go; a file can neither be opened
    // for writing there nor renamed over it.
    std::filesystem::create_directories(tape.folder / "report.html" / "x");
    auto blocked = testing_support::runProgram(program, {tape.folder.string()}, root);
    EXPECT_EQ(blocked.status, 255);
    EXPECT_NE(blocked.err.find("Cannot write "), std::string::npos);
}

TEST(HtmlText, EscapesAndLinks) {
    EXPECT_EQ(escapeHtml("a<b>&\"c\"'d'"), "a&lt;b&gt;&amp;&quot;c&quot;&#39;d&#39;");
    EXPECT_EQ(escapeHtml("plain/ü"), "plain/ü");
    EXPECT_EQ(linkPath("IrregularityImages/0_00-00-01-000.jpg"), "IrregularityImages/0_00-00-01-000.jpg");
    EXPECT_EQ(linkPath("tape #1 ?&%:<\"/report.html"), "tape%20%231%20%3F%26%25%3A%3C%22/report.html");
    EXPECT_EQ(linkPath("\xc3\xbc"), "%C3%BC");
    EXPECT_EQ(shortNumber(51.0), "51");
    EXPECT_EQ(shortNumber(0.25), "0.25");
    // A value that rounds to zero must lose its minus sign as well.
    EXPECT_EQ(shortNumber(-0.001), "0");
    // Parts of a second are dropped, not rounded, so 59999 ms stays below a minute. 185000 ms is
    // 185 s, which gives 3 min and 5 s, padded to two digits.
    EXPECT_EQ(durationText(59999), "59 s");
    EXPECT_EQ(durationText(185000), "3 min 05 s");
    EXPECT_EQ(durationText(3720000), "1 h 02 min");
}

}  // namespace
