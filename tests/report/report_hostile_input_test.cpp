// vistrel_report on folders whose files hold hostile or damaged values: numbers
// far beyond any tape, fields of the wrong type, non-finite measurements. The
// program always writes its pages, of ordinary size, names what is damaged, and
// one bad tape never stops the collection's index.

#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "report_fixture.h"
#include "test_support.h"
#include "util/frame_measurements.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// A page of a tape of the fixture is some tens of kilobytes.
constexpr std::uintmax_t PAGE_BOUND = 1 << 20;

// json::parse throws on malformed text, so a fixture that left a broken record would end the test
// here.
json readJson(const fs::path& path) { return json::parse(testing_support::readFile(path)); }

// The edit changes the parsed tree through the reference and the whole record is written back, so
// untouched fields keep the fixture's values. It needs the record to be there, so call it before
// removing that file.
void editRecord(const fs::path& folder, const std::function<void(json&)>& edit) {
    json record = readJson(folder / "vistrel_run.json");
    edit(record);
    testing_support::writeFile(folder / "vistrel_run.json", record.dump());
}

// The summary goes into the folder that holds the tapes' folders, not into a tape's own. The rows
// are written as given, which lets a case plant rows that are not objects.
void writeSummary(const fs::path& temp, const json& rows) {
    testing_support::writeFile(temp / "collection.json", json{{"Program", "vistrel_batch"}, {"Tapes", rows}}.dump());
}

// The rows are joined straight onto the old text, so each must bring its own newline. Those used
// here have seven fields, the last one empty.
void appendMeasurements(const fs::path& folder, const std::string& rows) {
    testing_support::writeFile(folder / MEASUREMENTS_FILE,
                               testing_support::readFile(folder / MEASUREMENTS_FILE) + rows);
}

// Every number of every SVG path is plain and short: no "?", "nan", "inf" or
// exponent, no run of digits longer than a coordinate's.
void expectPlainPathData(const std::string& page) {
    // The pattern finds only paths whose class attribute stands directly before d, and its one
    // group captures the path data. It is static so that the regex is built once for all cases.
    static const std::regex pathData(R"re(<path class="[^"]*" d="([^"]*)")re");
    int paths = 0;
    for (auto it = std::sregex_iterator(page.begin(), page.end(), pathData); it != std::sregex_iterator(); ++it) {
        ++paths;
        const std::string d = (*it)[1];
        // regex_match must cover the whole string, so one letter other than M or L is enough to
        // fail: the e of an exponent, nan or inf. The length of digit runs is left to
        // expectNoLongNumber.
        EXPECT_TRUE(std::regex_match(d, std::regex(R"([ML0-9. -]*)"))) << d.substr(0, 200);
    }
    // Without this a page with no paths at all would pass, as the loop would check nothing.
    EXPECT_GT(paths, 0);
}

// This looks at the whole page, markup included. Fifteen digits in a row still pass: 1e14 written
// out has 15 and gets through, 1e16 has 17 and fails.
void expectNoLongNumber(const std::string& page) {
    std::smatch m;
    EXPECT_FALSE(std::regex_search(page, m, std::regex("[0-9]{16}"))) << m.str();
}

// The plant function runs on a finished fixture, before the program starts. Expected texts are
// written with plain quotes, which the test turns into entities; an empty list leaves only the
// checks common to all cases.
struct HostileCase {
    const char* name;
    bool collection;  // run with --collection on the working folder
    std::function<void(const fs::path& temp, const fs::path& tape)> plant;
    std::vector<std::string> expectedTexts;  // on the tape's page (tape mode) or the index (collection mode)
};

TEST(ReportHostileInput, EveryPageIsWrittenBoundedAndSaysWhatIsDamaged) {
    const std::vector<HostileCase> cases = {
        {"duration 1e14 in the record",
         false,
         [](const fs::path&, const fs::path& tape) {
             editRecord(tape, [](json& r) { r["Video"]["DurationMs"] = 1e14; });
         },
         {"\"DurationMs\""}},
        {"duration 1e16 in the record",
         false,
         [](const fs::path&, const fs::path& tape) {
             editRecord(tape, [](json& r) { r["Video"]["DurationMs"] = 1e16; });
         },
         {"\"DurationMs\""}},
        {"duration 1e300 in a collection",
         true,
         [](const fs::path&, const fs::path& tape) {
             // This is far beyond the range of long long (about 9.2e18), so a plain conversion to
             // milliseconds would be undefined. The index must still list the tape.
             editRecord(tape, [](json& r) { r["Video"]["DurationMs"] = 1e300; });
         },
         {"tape-"}},
        {"frame size and rate beyond any video",
         false,
         [](const fs::path&, const fs::path& tape) {
             editRecord(tape, [](json& r) {
                 // 1e10 does not fit a 32-bit int, whose largest value is 2147483647.
                 r["Video"]["Width"] = 1e10;
                 r["Video"]["Height"] = -3;
                 r["Video"]["FramesPerSecond"] = 1e300;
             });
         },
         {"\"Width\"", "\"FramesPerSecond\""}},
        {"areas beyond the frame",
         false,
         [](const fs::path&, const fs::path& tape) {
             editRecord(tape, [](json& r) {
                 r["Areas"]["TapeArea"]["CenterX"] = 1e300;
                 r["Areas"]["CapstanArea"] = "here";
             });
         },
         {"\"TapeArea\"", "\"CapstanArea\"", "No close-ups"}},
        {"a setting of twenty digits and a warning that is a long list",
         false,
         [](const fs::path&, const fs::path& tape) {
             editRecord(tape, [](json& r) {
                 // This fits an unsigned 64-bit integer but not a signed one. Written out, its
                 // twenty digits would fail expectNoLongNumber, hence the short form expected
                 // below.
                 r["Parameters"]["MinDist"] = 12345678901234567890u;
                 // As text the list takes about 200 kB, so PAGE_BOUND has room for five copies but
                 // not six.
                 r["Warnings"] = {json(std::vector<int>(100000, 7))};
             });
         },
         {"1.23e+19"}},
        {"outcome a number",
         false,
         [](const fs::path&, const fs::path& tape) { editRecord(tape, [](json& r) { r["Outcome"] = 5; }); },
         {"damaged", "\"Outcome\""}},
        {"outcome missing",
         false,
         [](const fs::path&, const fs::path& tape) { editRecord(tape, [](json& r) { r.erase("Outcome"); }); },
         {"damaged", "\"Outcome\""}},
        {"summary tape a number",
         true,
         [](const fs::path& temp, const fs::path& tape) {
             // The inner braces become objects because they hold pairs that start with a string;
             // the outer ones become an array. The first row is sound, so only the second is
             // damaged.
             writeSummary(temp, {{{"Tape", tape.filename().string()}, {"Outcome", "ok"}, {"Problem", ""}},
                                 {{"Tape", 5}, {"Outcome", "ok"}, {"Problem", ""}}});
         },
         {"damaged", "\"Tape\""}},
        {"summary tape null, a row not an object",
         true,
         [](const fs::path& temp, const fs::path& tape) {
             writeSummary(temp, {{{"Tape", nullptr}, {"Outcome", "ok"}},
                                 17,
                                 {{"Tape", tape.filename().string()}, {"Outcome", "ok"}, {"Problem", ""}}});
         },
         {"damaged", "\"Tape\""}},
        {"summary outcome missing and problem a number for a tape without record",
         true,
         [](const fs::path& temp, const fs::path& tape) {
             // With the record gone, the summary row is what remains to tell the outcome, and it
             // has none.
             fs::remove(tape / "vistrel_run.json");
             writeSummary(temp, {{{"Tape", tape.filename().string()}, {"Problem", 12}}});
         },
         {"damaged", "\"Outcome\""}},
        {"a robust run's measures of the wrong type or beyond any picture",
         false,
         [](const fs::path&, const fs::path& tape) {
             editRecord(tape, [](json& r) {
                 r["Parameters"]["Robust"] = "yes";
                 // This must come before the lines below, since it replaces the whole object and
                 // would undo their damage.
                 r["Robust"] = report_fixture::robustMeasured();
                 r["Robust"]["Gain"]["High"] = 1e300;
                 // Zero is expected to be refused as well, so the lower bound itself does not
                 // count as a valid gain.
                 r["Robust"]["Gain"]["Low"] = 0;
                 r["Robust"]["NoiseGreyLevels"] = 5;
                 r["Robust"]["Patches"] = -1;
                 r["Robust"]["ToleranceGreyLevels"] = "4";
             });
         },
         {"\"Parameters\": \"Robust\" is \"yes\", not true or false",
          "\"Robust\": \"Gain\": \"High\" is 1e+300, not a number from 0 to 100",
          "\"Robust\": \"Gain\": \"Low\" is 0, not a number from 0 to 100",
          "\"Robust\": \"NoiseGreyLevels\" is 5, not an object", "\"Robust\": \"Patches\" is -1",
          "\"Robust\": \"ToleranceGreyLevels\" is \"4\", not a number", "median 1.0042"}},
        {"a robust run whose measures are a list",
         false,
         [](const fs::path&, const fs::path& tape) {
             editRecord(tape, [](json& r) {
                 // Without a leading string the braces make an array, not an object. The parameter
                 // stays true, so the page must still call the run robust while saying that
                 // nothing was measured.
                 r["Parameters"]["Robust"] = true;
                 r["Robust"] = {1, 2};
             });
         },
         {"\"Robust\" is [1,2], not an object", "Not measured", "robust ("}},
        {"non-finite measurements",
         false,
         [](const fs::path&, const fs::path& tape) {
             // Both instants lie below the fixture's 20000 ms, so only the values are out of
             // order. No text is expected; the path check on the tape's page is what matters here.
             appendMeasurements(tape, "9001,19960,nan,300,inf,-inf,\n9002,19970,inf,300,nan,nan,\n");
         },
         {}},
        {"measurements of 1e308 and an instant beyond any tape",
         false,
         [](const fs::path&, const fs::path& tape) {
             // Adding two values of 1e308 already overflows a double to infinity. The second row
             // has ordinary values, but its instant is too large for a 32-bit int.
             appendMeasurements(tape, "9001,19960,1e308,300,1e308,1e308,\n9002,99999999999,50,300,1,1,\n");
         },
         {"1e+308"}},
    };
    for (const HostileCase& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path work = testing_support::makeTestFolder() / "work";
        report_fixture::FixtureOptions options;
        // A plain name replaces the fixture's default with its markup characters, so the index can
        // be searched for it as it stands.
        options.tape = "tape-1";
        const auto tape = report_fixture::makeTapeFixture(work / "temp", options);
        c.plant(work / "temp", tape.folder);
        const std::vector<std::string> args = c.collection ? std::vector<std::string>{"--collection", work.string()}
                                                           : std::vector<std::string>{tape.folder.string()};
        const auto result = testing_support::runProgram(testing_support::vistrelReportProgram(), args, work);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.signal, 0);
        const fs::path shown = c.collection ? work / "temp" / "index.html" : tape.folder / "report.html";
        // An ASSERT would leave the whole test; recording the failure and continuing lets the
        // remaining cases run.
        if (!fs::is_regular_file(shown)) {
            ADD_FAILURE() << "no page " << shown;
            continue;
        }
        EXPECT_LT(fs::file_size(shown), PAGE_BOUND);
        const std::string page = testing_support::readFile(shown);
        // The text is copied because its quotes are replaced in place. The entity contains no
        // quote itself, so the search moves on and ends.
        for (std::string text : c.expectedTexts) {
            // As the page writes it.
            for (size_t at = text.find('"'); at != std::string::npos; at = text.find('"', at))
                text.replace(at, 1, "&quot;");
            EXPECT_NE(page.find(text), std::string::npos) << text;
        }
        expectNoLongNumber(page);
        // In collection mode this adds the tape's own page, when there is one, to the checks made
        // on the index. Path data is demanded only with a measurements file, because
        // expectPlainPathData fails on a page without paths.
        if (fs::is_regular_file(tape.folder / "report.html")) {
            const std::string tapePage = testing_support::readFile(tape.folder / "report.html");
            EXPECT_LT(tapePage.size(), PAGE_BOUND);
            expectNoLongNumber(tapePage);
            if (fs::is_regular_file(tape.folder / MEASUREMENTS_FILE)) expectPlainPathData(tapePage);
        }
    }
}

}  // namespace
