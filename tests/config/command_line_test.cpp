// The start of a run of the built programs, from the command line to the
// resolution of the middle frame: exact reports and exit statuses.

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <opencv2/imgproc.hpp>

#include "test_support.h"
#include "util/version.h"

namespace fs = std::filesystem;
using nlohmann::json;
using namespace testing_support;

namespace {

// Runs the built programs in folder layouts made for each test and compares exit status, standard
// output and standard error with texts spelled out here. startCases() is a table whose rows each
// become one StartOfARun test; the separate tests below it need other layouts or look at more than
// a report, such as the log. The expected texts come from small builders that mirror the program's
// wording, and the configurations from baseConfiguration() with changes laid over it by merged().
// The three constants are terminal sequences: bright red, bold, and back to normal.
const std::string R = "\e[91m", B = "\e[1m", E = "\e[0m";

// The configuration that the other cases vary. Its values are tied to the expected texts: the name
// gives tape01 and avi in parameters(), the capstan threshold gives its fixed 50, and the tape
// threshold 90 is the figure that brands and speed raise to 96, 110 or 111. Change one here and
// those texts must follow.
json baseConfiguration() {
    return {{"WorkingPath", "../work"},
            {"FilesName", "tape01.avi"},
            {"Brands", false},
            {"Speed", 7.5},
            {"TapeThresholdPercentual", 90},
            {"CapstanThresholdPercentual", 50},
            {"MinDist", 10},
            {"AngleThresh", 100},
            {"ScaleThresh", 100},
            {"PosThresh", 50},
            {"MinDistTape", 1},
            {"AngleThreshTape", 1},
            {"ScaleThreshTape", 1},
            {"PosThreshTape", 1},
            {"MinDistCapstan", 1},
            {"AngleThreshCapstan", 1},
            {"ScaleThreshCapstan", 1},
            {"PosThreshCapstan", 1}};
}

// The title is bold and closed on its own line; the reason then opens red again and closes once at
// its very end. A reason of two lines, such as one with a "Did you mean" line, is therefore passed
// whole, with its newline inside, and not as two reports.
std::string configurationErrorReport(const std::string& reason) {
    return R + B + "config.json error!" + E + "\n" + R + reason + E + "\n";
}

// The key, what is wrong with it, then the JSON library's explanation.
std::string typeError(const std::string& key, const std::string& text) {
    // The text begins in the middle of the library's tag: "302] type must be number" completes
    // "[json.exception.type_error." to give "[json.exception.type_error.302] type must be number".
    // Unlike configurationErrorReport(), there is no bold, and a single red span runs from the
    // title to the end.
    return R + "config.json error!\n" + key + "[json.exception.type_error." + text + E + "\n";
}

// The help begins with the caption and the run parameters, as it always did;
// the further options follow in a group of their own.
const std::string HELP_RUN_PARAMETERS =
    "vistrel: finds the irregularities on a tape in the video of its digitisation.\n"
    "By default, the configuartion parameters are loaded from ../config/config.json file,\n"
    "but, alternately, you can pass command line arguments to replace them:\n"
    "  -h [ --help ]             Display this help message\n"
    "  -w [ --working-path ] arg Specify the Working Path, where all input files are\n"
    "                            stored\n"
    "  -f [ --files-name ] arg   Specify the name of the Preservation files (without\n"
    "                            extension)\n"
    "  -b [ --brands ] arg       Specify if the tape presents brands on its surface\n"
    "  -s [ --speed ] arg        Specify the speed at which the tape was read\n"
    "\n"
    "Further options (they leave the run parameters where they are: with any of\n"
    "-w, -f, -b, -s the four come from the command line and all four are needed,\n"
    "otherwise from the configuration file):\n";

// Fits only runs on tape01.avi with a capstan threshold of 50, since both are fixed in the text.
// The tape argument is the threshold after the adjustment for brands and speed, not the one in the
// configuration: the base configuration's 90 is printed as 111. Brands is an int because the
// program prints it as 0 or 1.
std::string parameters(int brandsValue, const std::string& speedText, const std::string& tape) {
    return "Video to be analysed: \n    File name:  tape01\n    Extension:  avi\n\nParameters:\n    Brands: " +
           std::to_string(brandsValue) + "\n    Speed: " + speedText + "\n    ThresholdPercentual: " + tape +
           "\n    ThresholdPercentualCapstan: 50\n\n";
}

// One row of the table: what to put in the layout, how to start the program, and what must come
// back. Rows are filled by position, so a new field belongs at the end with a default value, as
// videos has, or each row would need changing.
struct StartCase {
    // Serves as the test's name, and one name is also compared in the test body, so renaming "no
    // video at the path" here alone would make its log check fail.
    const char* name;
    std::vector<std::string> args;
    json changes;      // merged into the base configuration; a null value removes the key
    bool corvathFile;  // Corvath's file present in temp/tape01
    // An exit status keeps only the low eight bits, so a program that ends with -1 is seen here as
    // 255.
    int status;
    std::string err;  // exact standard error
    std::string out;  // exact standard output, when checkOut
    // When false, out is not looked at, and the rows leave it empty.
    bool checkOut;
    // Names only; the test gives each file a single letter as content. These rows end with a
    // report about a missing file, before a video would have to be readable.
    std::vector<std::string> videos = {};  // files put in PreservationAudioVisualFile
};

// Test names in ctest's list show the case by its name.
void PrintTo(const StartCase& c, std::ostream* out) { *out << c.name; }

// The path as the program prints it: the configured WorkingPath, then temp, then the file name
// without its extension. It is relative to the folder the program starts in, so it holds for
// tape01 only.
const std::string CORVATH = "../work/temp/tape01/Corvath_IrregularityFileOutput1.json";

// Several rows fix the order of the checks by breaking two things at once: with speed 10 and no
// Corvath file, only the missing file is reported. Others fix when a suggestion is made: for
// tape10.avi the neighbour tape01.avi is offered, but neither other.avi nor tape10.txt is. The
// speed 10 row shows that the video's name is printed before the speed is refused and the
// parameters after. The last row passes each of these checks and fails at opening the video.
std::vector<StartCase> startCases() {
    // One case to a line keeps the table readable.
    // clang-format off
    return {
        {"help", {"-h"}, {}, true, 0, "", "", false},
        {"help with other options, required ones missing", {"--speed", "15", "--help"}, {}, true, 0, "", "", false},
        {"help beside the version", {"--version", "-h"}, {}, true, 0, "", "", false},
        {"brands without a value", {"-w", "../work", "-b"}, {}, true, 255,
         R + B + "The command line syntax is invalid: " + E + R +
             "the required argument for option '--brands' is missing" + E + "\n",
         "", true},
        {"a required option missing", {"-w", "../work", "-f", "tape01.avi", "-b", "true"}, {}, true, 255,
         "Error: the option '--speed' is required but missing\n", "", true},
        {"an unrecognised option", {"--bogus"}, {}, true, 255, "Error: unrecognised option '--bogus'\n", "", true},
        // A decoder count is a whole number of threads from 1 to 64, in digits.
        {"decoder threads 0", {"--decoder-threads", "0"}, {}, true, 255,
         "Error: --decoder-threads takes a whole number from 1 to 64, not 0\n", "", true},
        {"decoder threads 65", {"--decoder-threads", "65"}, {}, true, 255,
         "Error: --decoder-threads takes a whole number from 1 to 64, not 65\n", "", true},
        {"decoder threads -2", {"--decoder-threads", "-2"}, {}, true, 255,
         "Error: --decoder-threads takes a whole number from 1 to 64, not -2\n", "", true},
        {"decoder threads 2.5", {"--decoder-threads", "2.5"}, {}, true, 255,
         "Error: --decoder-threads takes a whole number from 1 to 64, not 2.5\n", "", true},
        {"decoder threads far too many", {"--decoder-threads", "99999999999"}, {}, true, 255,
         "Error: --decoder-threads takes a whole number from 1 to 64, not 99999999999\n", "", true},
        {"decoder threads empty", {"--decoder-threads", ""}, {}, true, 255,
         "Error: --decoder-threads takes a whole number from 1 to 64, not \n", "", true},
        {"a value that is not a number", {"-w", "x", "-f", "y", "-b", "1", "-s", "fast"}, {}, true, 255,
         "Error: the argument ('fast') for option '--speed' is invalid\n", "", true},
        {"a missing key", {}, {{"PosThreshTape", nullptr}}, true, 255,
         typeError("\"PosThreshTape\" is missing: ", "302] type must be number, but is null"), "", true},
        {"a missing key although unused", {}, {{"MinDistCapstan", nullptr}}, true, 255,
         typeError("\"MinDistCapstan\" is missing: ", "302] type must be number, but is null"), "", true},
        {"brands given as a number", {}, {{"Brands", 1}}, true, 255,
         typeError("\"Brands\" must be true or false: ", "302] type must be boolean, but is number"), "", true},
        {"a number given as a string", {}, {{"Speed", "15"}}, true, 255,
         typeError("\"Speed\" must be a number: ", "302] type must be number, but is string"), "", true},
        {"a path given as a number", {}, {{"WorkingPath", 7}}, true, 255,
         typeError("\"WorkingPath\" must be a text: ", "302] type must be string, but is number"), "", true},
        {"an extra argument", {"-w", "../work", "-f", "tape01.avi", "-b", "true", "-s", "7.5", "extra"}, {}, true, 255,
         "Error: unexpected argument 'extra'\n", "", true},
        {"speed 10", {}, {{"Speed", 10}}, true, 255, configurationErrorReport("Speed parameter must be 7.5 or 15 ips."),
         "Video to be analysed: \n    File name:  tape01\n    Extension:  avi\n", true},
        {"tape threshold -0.5", {}, {{"TapeThresholdPercentual", -0.5}}, true, 255,
         configurationErrorReport("TapeThresholdPercentual parameter must be a percentage value."), "", false},
        {"tape threshold 100.5", {}, {{"TapeThresholdPercentual", 100.5}}, true, 255,
         configurationErrorReport("TapeThresholdPercentual parameter must be a percentage value."), "", false},
        {"capstan threshold 150", {}, {{"CapstanThresholdPercentual", 150}}, true, 255,
         configurationErrorReport("CapstanThresholdPercentual parameter must be a percentage value."), "", false},
        {"missing Corvath file", {}, {}, false, 255, configurationErrorReport(CORVATH + " cannot be found or opened."),
         "Video to be analysed: \n    File name:  tape01\n    Extension:  avi\n", true},
        {"wrong speed and missing Corvath file", {}, {{"Speed", 10}}, false, 255,
         configurationErrorReport(CORVATH + " cannot be found or opened."), "", false},
        {"wrong extension and missing Corvath file", {}, {{"FilesName", "tape01.mkv"}}, false, 255,
         "Input file extension must be \"avi\", \"mp4\" or \"mov\".\n" +
             configurationErrorReport("../work/PreservationAudioVisualFile/tape01.mkv cannot be found or opened."),
         "", true},
        // The commonest mistakes of a first run name what was probably meant.
        {"a name without its extension beside the video", {}, {{"FilesName", "tape01"}}, false, 255,
         "Input file extension must be \"avi\", \"mp4\" or \"mov\".\n" +
             configurationErrorReport("../work/PreservationAudioVisualFile/tape01 cannot be found or opened.\n"
                                      "Did you mean tape01.avi? It is in ../work/PreservationAudioVisualFile."),
         "", true, {"tape01.avi", "tape02.avi", "tape01.json"}},
        {"the same on the command line", {"-w", "../work", "-f", "tape01", "-b", "false", "-s", "7.5"}, {}, false, 255,
         "Input file extension must be \"avi\", \"mp4\" or \"mov\".\n" +
             configurationErrorReport("../work/PreservationAudioVisualFile/tape01 cannot be found or opened.\n"
                                      "Did you mean tape01.MOV? It is in ../work/PreservationAudioVisualFile."),
         "", false, {"tape01.MOV"}},
        {"a name without its extension that is itself a file", {}, {{"FilesName", "tape01"}}, false, 255,
         "Input file extension must be \"avi\", \"mp4\" or \"mov\".\n" +
             configurationErrorReport("../work/PreservationAudioVisualFile/tape01 cannot be found or opened."),
         "", true, {"tape02.avi", "tape01"}},
        {"a misspelt video name", {}, {{"FilesName", "tape10.avi"}}, false, 255,
         configurationErrorReport("../work/temp/tape10/Corvath_IrregularityFileOutput1.json cannot be found or "
                                  "opened.\nNo video tape10.avi in ../work/PreservationAudioVisualFile either: did "
                                  "you mean tape01.avi?"),
         "", false, {"tape01.avi", "other.avi"}},
        {"a misspelt video name, nothing like it there", {}, {{"FilesName", "tape10.avi"}}, false, 255,
         configurationErrorReport("../work/temp/tape10/Corvath_IrregularityFileOutput1.json cannot be found or "
                                  "opened."),
         "", false, {"other.avi", "tape10.txt"}},
        {"a misspelt key", {}, {{"Speed", nullptr}, {"Sped", 7.5}}, true, 255,
         R + "config.json error!\n\"Speed\" is missing; the file has \"Sped\", which looks like a misspelling of it." +
             E + "\n",
         "", true},
        {"a key in the wrong case", {}, {{"TapeThresholdPercentual", nullptr}, {"tapeThresholdPercentual", 90}}, true,
         255,
         R + "config.json error!\n\"TapeThresholdPercentual\" is missing; the file has \"tapeThresholdPercentual\", "
             "which looks like a misspelling of it." + E + "\n",
         "", true},
        {"a missing key beside none like it", {}, {{"Speed", nullptr}, {"Velocity", 7.5}}, true, 255,
         typeError("\"Speed\" is missing: ", "302] type must be number, but is null"), "", true},
        {"a name that leaves temp", {}, {{"FilesName", "..avi"}}, true, 255,
         configurationErrorReport("../work/PreservationAudioVisualFile/..avi cannot be found or opened."), "", false},
        {"no video at the path", {}, {}, true, 255, R + B + "Video unreadable." + E + "\n",
         parameters(0, "7.5", "111"), true},
    };
    // clang-format on
}

// Lays the changes over the base configuration. A null removes the key, so {{"Speed", nullptr},
// {"Sped", 7.5}} yields a file without Speed and with an unknown key Sped. It follows that no case
// can write a literal null as a value through this function.
json merged(const json& changes) {
    json configuration = baseConfiguration();
    // Rows that change nothing pass {}, which makes a null JSON value; items() over null yields no
    // entries, so the base configuration comes back as it is.
    for (const auto& [key, value] : changes.items()) {
        if (value.is_null())
            configuration.erase(key);
        else
            configuration[key] = value;
    }
    return configuration;
}

// Holds no state of its own; it only ties the table to the test, so that each row runs, fails and
// can be filtered as a test by itself.
class StartOfARun : public testing::TestWithParam<StartCase> {};

// Builds the layout a row describes, starts the program in it and compares what came back. The
// checks are EXPECT and not ASSERT, so one run shows a wrong status together with the texts that
// explain it.
TEST_P(StartOfARun, ReportsExactly) {
    const StartCase& c = GetParam();
    // The program is started in the run folder below root, so that the relative ../work and
    // ../config of the cases stay inside this layout.
    const fs::path root = makeRunLayout(makeTestFolder() / "layout", merged(c.changes).dump());
    // The rows that need this file turn on its being there, not on what it lists: null is valid
    // JSON and enough for them. It is put under tape01 whatever FilesName says.
    if (c.corvathFile) writeFile(root / "work/temp/tape01/Corvath_IrregularityFileOutput1.json", "null");
    for (const std::string& video : c.videos) writeFile(root / "work/PreservationAudioVisualFile" / video, "x");
    const auto result = runProgram(vistrelProgram(), c.args, root / "run");
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.err, c.err);
    // Rows without checkOut leave out empty, so comparing regardless would fail them on the lines
    // printed before the error.
    if (c.checkOut) {
        EXPECT_EQ(result.out, c.out);
    }
    // In the table only the three help rows end with 0, so the status is enough to pick them out.
    if (c.status == 0) {
        // rfind with position 0 can match only at the very start, which makes this a test for a
        // prefix. The run parameters are compared word for word, while the options after them need
        // only be named.
        EXPECT_EQ(result.out.rfind(HELP_RUN_PARAMETERS, 0), 0u) << result.out;
        for (const char* option : {"--config FILE", "--templates DIR", "--log FILE", "--area-folder DIR",
                                   "--measurements", "--version", "--decoder-threads N"})
            EXPECT_NE(result.out.find(option), std::string::npos) << option;
        // The help ends with an empty line.
        EXPECT_EQ(result.out.substr(result.out.size() - 2), "\n\n");
    }
    // The row without a video is left out because it gets past the checks and so does write a log.
    // The comparison goes through std::string: two const char* would be compared by address and
    // not by text.
    if (c.status != 0 && c.name != std::string("no video at the path")) {
        EXPECT_FALSE(fs::exists(root / "work/temp/tape01/log.txt")) << "nothing is written before the checks pass";
    }
}

// The second argument expands the table into tests, and the function after it supplies the last
// part of each test's name.
INSTANTIATE_TEST_SUITE_P(Cases, StartOfARun, testing::ValuesIn(startCases()),
                         [](const testing::TestParamInfo<StartCase>& info) {
                             std::string name = info.param.name;
                             // GoogleTest accepts only letters, digits and underscores here, and
                             // the names must differ from one another. "tape threshold -0.5"
                             // becomes tape_threshold__0_5, so two rows that differ only in
                             // punctuation would collide. The cast is needed because isalnum is
                             // undefined for negative char values.
                             for (char& ch : name)
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

// Each of the four combinations of brands and speed starts from the configured 90. Only a tape
// with brands at 7.5 keeps it. Two results lie above 100 and the run still goes on, although a
// configured 100.5 is refused, so the limit applies to the configured value and not to the raised
// one.
TEST(CommandLine, ThresholdAdjustmentByBrandsAndSpeed) {
    struct Adjustment {
        bool brands;
        double speed;
        // How the program prints the speed. The double 15 is written to the configuration as 15.0,
        // yet the report must say 15.
        const char* speedText;
        const char* tape;
    };
    const Adjustment table[] = {
        {true, 15, "15", "96"}, {true, 7.5, "7.5", "90"}, {false, 15, "15", "110"}, {false, 7.5, "7.5", "111"}};
    for (const auto& a : table) {
        SCOPED_TRACE(std::string("brands ") + (a.brands ? "true" : "false") + " speed " + a.speedText);
        const fs::path root =
            makeRunLayout(makeTestFolder() / "layout", merged({{"Brands", a.brands}, {"Speed", a.speed}}).dump());
        // Without this file the run would stop before the parameters are printed.
        writeFile(root / "work/temp/tape01/Corvath_IrregularityFileOutput1.json", "null");
        const auto result = runProgram(vistrelProgram(), {}, root / "run");
        // The whole output is compared, so nothing may follow the parameters when the video cannot
        // be opened; that message goes to standard error.
        EXPECT_EQ(result.out, parameters(a.brands ? 1 : 0, a.speedText, a.tape));
        // The head of the log carries the raised threshold.
        const std::string log = readFile(root / "work/temp/tape01/log.txt");
        // regex_match must cover the whole log, so a single head is allowed and nothing after it.
        // The head starts with an empty line and ends with the time in the style of ctime, where a
        // day of one digit is padded with a space; hence [ 0-9] before the second digit.
        EXPECT_TRUE(std::regex_match(log, std::regex(std::string("\ntape01\ntsh: ") + a.tape +
                                                     "   tshp: 50\n[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9]\\d "
                                                     "\\d\\d:\\d\\d:\\d\\d \\d{4}\n")))
            << log;
    }
}

TEST(CommandLine, CommandLineReplacesTheRunParametersOfTheFile) {
    // The four run parameters are taken out of the file, so they can come only from the command
    // line. The thresholds stay in the file and must still be read from it.
    json configuration =
        merged({{"WorkingPath", nullptr}, {"FilesName", nullptr}, {"Brands", nullptr}, {"Speed", nullptr}});
    const fs::path root = makeRunLayout(makeTestFolder() / "layout", configuration.dump());
    // Placed under elsewhere and tape02, where only a run that took both -w and --files-name from
    // the command line will find it.
    writeFile(root / "elsewhere/temp/tape02/Corvath_IrregularityFileOutput1.json", "null");
    // Mixes short and long options, and gives the values in other spellings than the report uses:
    // yes must come out as 1 and 15.0 as 15.
    const auto result =
        runProgram(vistrelProgram(), {"-w", "../elsewhere", "--files-name", "tape02.mov", "-b", "yes", "-s", "15.0"},
                   root / "run");
    EXPECT_EQ(result.err, R + B + "Video unreadable." + E + "\n");
    EXPECT_NE(result.out.find("    File name:  tape02\n    Extension:  mov\n"), std::string::npos) << result.out;
    // 96 is the file's 90 raised for a tape with brands at 15, which shows that the adjustment
    // uses the command line's brands and speed with the file's threshold.
    EXPECT_NE(result.out.find("    Brands: 1\n    Speed: 15\n    ThresholdPercentual: 96\n"), std::string::npos)
        << result.out;
    // The log goes to the working path given on the command line too, not only the input.
    EXPECT_TRUE(fs::exists(root / "elsewhere/temp/tape02/log.txt"));
}

// Both programs must answer --version from a folder with no configuration beside it, so the option
// has to be handled before any file is looked for.
TEST(CommandLine, VersionOfBothProgramsWithoutAConfiguration) {
    const fs::path folder = makeTestFolder() / "anywhere";
    fs::create_directories(folder);
    // The first entry spells out std::pair because the type of the list is deduced from it; the
    // second, a bare pair of braces, is then converted to that type.
    for (const auto& [program, name] :
         {std::pair{vistrelProgram(), "vistrel"}, {vistrelAreasProgram(), "vistrel_areas"}}) {
        const auto result = runProgram(program, {"--version"}, folder);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, std::string(name) + " " + VISTREL_VERSION + "\n");
        EXPECT_EQ(result.err, "");
    }
    // A full match: three numbers joined by dots, with no suffix such as "-beta".
    EXPECT_TRUE(std::regex_match(VISTREL_VERSION, std::regex("\\d+\\.\\d+\\.\\d+")));
}

// The options beside the run parameters never move them: without -w/-f/-b/-s
// they still come from the file that --config names; with any of them all four
// are required from the command line.
TEST(CommandLine, ConfigurationOptionLeavesTheRunParametersInTheFile) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string err;  // RUN_FOLDER stands for the folder the program is started in
    };
    // A placeholder, because the table is built before the folder of each case exists. The loop
    // below puts the real path in its place.
    const std::string RUN_FOLDER = "<run>";
    // The first and third rows work as a pair: other.json names tape03, which has no Corvath file,
    // while tape01 has one. Stopping at tape03 proves that the file was used, and getting as far
    // as the video proves that the command line was. In the second row -s alone makes the other
    // three required, and --brands is the one reported.
    const Case cases[] = {
        {"run parameters from the named file",
         {"--config", "../station/other.json"},
         configurationErrorReport(
             "../work/temp/tape03/Corvath_IrregularityFileOutput1.json cannot be found or opened.")},
        {"one run parameter asks for all four",
         {"--config", "../station/other.json", "-s", "15"},
         "Error: the option '--brands' is required but missing\n"},
        {"all four from the command line",
         {"--config", "../station/other.json", "-w", "../work", "-f", "tape01.avi", "-b", "0", "-s", "7.5"},
         R + B + "Video unreadable." + E + "\n"},
        {"a named file that is missing",
         {"--config", "../station/none.json"},
         configurationErrorReport("../station/none.json cannot be found or opened.\nThe current folder is " +
                                  RUN_FOLDER +
                                  ": start the program from a folder beside config/ and input/, or name the file "
                                  "with --config.")},
        {"an option without its value",
         {"--config"},
         R + B + "The command line syntax is invalid: " + E + R +
             "the required argument for option '--config' is missing" + E + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // No ../config beside the start folder: only the named file can be read.
        const fs::path root = makeTestFolder() / "layout";
        // Only FilesName differs from the base configuration, so the name in a report tells where
        // the run parameters came from.
        writeFile(root / "station/other.json", merged({{"FilesName", "tape03.avi"}}).dump());
        writeFile(root / "work/temp/tape01/Corvath_IrregularityFileOutput1.json", "null");
        // The start folder has to exist before the program is started in it, and before
        // canonical() below, which throws for a path that does not exist.
        fs::create_directories(root / "run");
        const auto result = runProgram(vistrelProgram(), c.args, root / "run");
        EXPECT_EQ(result.status, 255);
        std::string err = c.err;
        // canonical() gives the absolute path with symbolic links resolved, the form in which the
        // program names its folder. Rows without the placeholder are left as they are.
        if (const size_t at = err.find(RUN_FOLDER); at != std::string::npos)
            err.replace(at, RUN_FOLDER.size(), fs::canonical(root / "run").string());
        EXPECT_EQ(result.err, err);
    }
}

// Goes one step further than the other tests: the video opens, its resolution is printed, and the
// run ends because no area is found in it.
TEST(CommandLine, SmallVideoReachesTheAreaSearch) {
    const fs::path root = makeRunLayout(makeTestFolder() / "layout", baseConfiguration().dump());
    // An Irregularities list that is present but empty, where the runs that stop earlier make do
    // with null.
    writeFile(root / "work/temp/tape01/Corvath_IrregularityFileOutput1.json", R"({"Irregularities":[]})");
    // A plain grey video holds no reading head.
    ASSERT_TRUE(writeVideo(root / "work/PreservationAudioVisualFile/tape01.avi", 9, {320, 240}, 25,
                           [](int) { return cv::Mat(240, 320, CV_8UC3, cv::Scalar(90, 90, 90)); }));
    const auto result = runProgram(vistrelProgram(), {}, root / "run");
    EXPECT_EQ(result.status, 255);
    // The resolution must follow directly after the parameters, so both are looked for as one
    // text. Width comes first, as in the {320, 240} given to writeVideo; the cv::Mat of the frame
    // takes rows first, hence 240, 320.
    EXPECT_NE(result.out.find(parameters(0, "7.5", "111") + "Video resolution: 320x240\n\n"), std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("Processing area not found. Try changing JSON parameters.\n"), std::string::npos);
    // This log lies in the start folder and is not the tape's own under work/temp/tape01.
    const std::string log = readFile(root / "run/log.txt");
    // Compares only the end of the log: the message must be its last line, whatever was written
    // before.
    EXPECT_EQ(log.substr(log.size() - std::string("Processing area not found.\n").size()),
              "Processing area not found.\n");
    // A run that finds no area must leave neither result file behind, so a missing file means that
    // there is no result.
    EXPECT_FALSE(fs::exists(root / "work/temp/tape01/Vistrel_IrregularityFileOutput1.json"));
    EXPECT_FALSE(fs::exists(root / "work/temp/tape01/Vistrel_IrregularityFileOutput2.json"));
}

}  // namespace
