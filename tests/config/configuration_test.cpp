// Reading the configuration into the program-wide variables, in process.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/configuration.h"
#include "config/program_state.h"
#include "test_support.h"

namespace fs = std::filesystem;
using nlohmann::json;
using namespace testing_support;

namespace {

// Calls getArguments() in the test's own process and looks at the program-wide variables it fills,
// or at the report it prints. readConfiguration() does this for a given file content: it resets
// the variables, enters the run folder of a new layout, captures standard error and undoes both
// afterwards. The text here holds every key, but its AngleThresh and PosThresh are not above 0,
// which the shape detector needs, so tests that want it accepted replace those two first. A status
// set to 99 beforehand shows whether getArguments() wrote one.
const char* FULL = R"({"WorkingPath":"/data","FilesName":"tape01.mp4","Brands":true,"Speed":15.0,
  "TapeThresholdPercentual":70.5,"CapstanThresholdPercentual":50,"MinDist":10.9,"AngleThresh":-0.5e0,
  "ScaleThresh":200,"PosThresh":-7.9,"MinDistTape":1,"AngleThreshTape":2,"ScaleThreshTape":3,"PosThreshTape":4,
  "MinDistCapstan":5,"AngleThreshCapstan":6,"ScaleThreshCapstan":7,"PosThreshCapstan":8})";

// Runs getArguments, in a program state as at start, from a folder beside
// config/ holding text, with args after the program name. Returns its result;
// exitStatus and stderr through the outputs.
bool readConfiguration(const std::string& text, std::vector<std::string> args, int& exitStatus, std::string& err) {
    // The variables outlive a test, so a value left by an earlier one could hide a key that was
    // not read.
    resetProgramState();
    const fs::path root = makeRunLayout(makeTestFolder() / "layout", text);
    const fs::path before = fs::current_path();
    // The configuration is looked for at ../config/config.json, relative to the current folder.
    // That folder belongs to the whole process, so each way out of this function has to restore
    // it.
    fs::current_path(root / "run");
    std::vector<char*> argv{const_cast<char*>("vistrel")};
    // args was taken by value, so these pointers lead into strings that this function owns and may
    // hand out as writable. They stay valid through the call because args is not changed after
    // this.
    for (auto& a : args) argv.push_back(a.data());
    testing::internal::CaptureStderr();
    try {
        const bool result = getArguments(static_cast<int>(argv.size()), argv.data(), exitStatus);
        err = testing::internal::GetCapturedStderr();
        fs::current_path(before);
        return result;
    } catch (...) {
        // Ending the capture is as necessary as restoring the folder: GoogleTest allows one
        // capture of standard error at a time, and the next CaptureStderr would abort the test
        // program.
        err = testing::internal::GetCapturedStderr();
        fs::current_path(before);
        // Passed on after the clean-up, so that a test can expect the exception itself.
        throw;
    }
}

TEST(Configuration, ValuesAreStoredAsTheLibraryConvertsThem) {
    json document = json::parse(FULL);
    // Without these two replacements, -0.5 and -7.9 would be refused and nothing could be
    // compared.
    document["AngleThresh"] = 3;
    document["PosThresh"] = 250;
    int status = 99;
    std::string err;
    ASSERT_TRUE(readConfiguration(document.dump(), {}, status, err)) << err;
    EXPECT_EQ(status, 0);
    EXPECT_EQ(workingPath, fs::path("/data"));
    EXPECT_EQ(filesName, "tape01.mp4");
    EXPECT_TRUE(brands);
    EXPECT_EQ(speed, 15.0f);
    // Exact comparison of floats works here because 15 and 70.5 have exact binary forms.
    EXPECT_EQ(tapeThresholdPercentual, 70.5f);
    EXPECT_EQ(minDist, 10);  // a real is truncated toward zero
    EXPECT_EQ(posThresh, 250);
    // Eight different numbers, so two keys stored in each other's variable would show up as a
    // wrong order.
    const std::vector<int> unused{minDistTape,    angleThreshTape,    scaleThreshTape,    posThreshTape,
                                  minDistCapstan, angleThreshCapstan, scaleThreshCapstan, posThreshCapstan};
    EXPECT_EQ(unused, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));
    // The document is kept as it was read, so MinDist is still 10.9 there although the variable
    // holds 10. The order of the keys does not matter to the comparison.
    EXPECT_EQ(configurationFile, document);
}

TEST(Configuration, ValuesTheDetectorsCannotTakeAreConfigurationErrors) {
    // The detector limit is applied after truncation: 0.9 becomes 0 and is reported as 0. The
    // range of int is checked on the value as written, so 1e12 is quoted as the real
    // 1000000000000.0. PosThreshTape has to fit an int too.
    const std::pair<json, std::string> cases[] = {
        {{{"PosThresh", 0}}, "\"PosThresh\" must be above 0 for the shape detector, not 0."},
        {{{"AngleThresh", -1}}, "\"AngleThresh\" must be above 0 for the shape detector, not -1."},
        {{{"ScaleThresh", 0.9}}, "\"ScaleThresh\" must be above 0 for the shape detector, not 0."},
        {{{"MinDist", 1e12}},
         "\"MinDist\" must be a whole number between -2147483648 and 2147483647, not 1000000000000.0."},
        {{{"PosThreshTape", -3000000000LL}},
         "\"PosThreshTape\" must be a whole number between -2147483648 and 2147483647, not -3000000000."},
    };
    for (const auto& [changes, reason] : cases) {
        json document = json::parse(FULL);
        document["AngleThresh"] = 3;
        document["PosThresh"] = 250;
        // Must come after the two repairs: done earlier, a PosThresh of 0 would be overwritten by
        // 250 and the case would be accepted.
        document.update(changes);
        int status = 99;
        std::string err;
        EXPECT_FALSE(readConfiguration(document.dump(), {}, status, err)) << changes;
        EXPECT_EQ(status, -1);
        EXPECT_EQ(err, "\e[91m\e[1mconfig.json error!\e[0m\n\e[91m" + reason + "\e[0m\n");
    }
    int status = 99;
    std::string err;
    // Changed as text because a json value could not carry it: a double has no 1e400, and dump()
    // writes an infinite number as null.
    std::string text = FULL;
    text.replace(text.find("15.0"), 4, "1e400");  // beyond a double: refused by the parser
    EXPECT_FALSE(readConfiguration(text, {}, status, err));
    EXPECT_EQ(err,
              "\e[91m\e[1mconfig.json error!\e[0m\n\e[91m../config/config.json is not valid JSON: "
              "[json.exception.out_of_range.406] number overflow parsing '1e400'\e[0m\n");
}

TEST(Configuration, FileThatCannotBeReadIsReported) {
    // An empty file and one that breaks off after a key. Only the start of the report is compared,
    // as the rest is the library's own account of where parsing stopped.
    const std::pair<const char*, const char*> cases[] = {
        {"", "../config/config.json is not valid JSON: [json.exception.parse_error.101]"},
        {"{\"Speed\": ", "../config/config.json is not valid JSON: [json.exception.parse_error.101]"},
    };
    for (const auto& [text, start] : cases) {
        int status = 99;
        std::string err;
        EXPECT_FALSE(readConfiguration(text, {}, status, err));
        EXPECT_EQ(status, -1);
        EXPECT_EQ(err.rfind(std::string("\e[91m\e[1mconfig.json error!\e[0m\n\e[91m") + start, 0), 0u) << err;
    }
    // No file at all; the help is still printed.
    const fs::path root = makeTestFolder() / "nofile";
    // Only the run folder is made, so there is no config folder beside it to read from.
    fs::create_directories(root / "run");
    const fs::path before = fs::current_path();
    fs::current_path(root / "run");
    int status = 99;
    char* noArgs[] = {const_cast<char*>("vistrel")};
    testing::internal::CaptureStderr();
    EXPECT_FALSE(getArguments(1, noArgs, status));
    const std::string err = testing::internal::GetCapturedStderr();
    char* help[] = {const_cast<char*>("vistrel"), const_cast<char*>("-h")};
    testing::internal::CaptureStdout();
    // The help also returns false, since there is nothing to run, and only the status tells it
    // from an error: 0 here, -1 after a report.
    EXPECT_FALSE(getArguments(2, help, status));
    const std::string out = testing::internal::GetCapturedStdout();
    fs::current_path(before);
    EXPECT_EQ(err,
              "\e[91m\e[1mconfig.json error!\e[0m\n\e[91m../config/config.json cannot be found or opened.\nThe "
              "current folder is " +
                  fs::canonical(root / "run").string() +
                  ": start the program from a folder beside config/ and input/, or name the file with "
                  "--config.\e[0m\n");
    // The status left by the help call, which came last.
    EXPECT_EQ(status, 0);
    EXPECT_NE(out.find("Display this help message"), std::string::npos);
}

// Both texts are valid JSON but hold no keys. The library's exception leaves getArguments() and is
// not turned into a report; readConfiguration() passes it on after cleaning up.
TEST(Configuration, NotAnObjectRaisesTheTypeError) {
    int status = 99;
    std::string err;
    EXPECT_THROW(readConfiguration("[1, 2]", {}, status, err), json::type_error);
    EXPECT_THROW(readConfiguration("null", {}, status, err), json::type_error);
}

}  // namespace
