#include "config/configuration.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include <boost/program_options.hpp>
#include <nlohmann/json.hpp>

#include "config/program_state.h"
#include "config/run_options.h"
#include "run/reports.h"
#include "util/console_colours.h"
#include "util/input_file.h"
#include "util/json_input.h"
#include "util/printed_warnings.h"
#include "util/similar_names.h"
#include "util/utf8.h"
#include "util/version.h"

namespace fs = std::filesystem;
namespace po = boost::program_options;
using nlohmann::json;

namespace {

constexpr const char* CAPTION =
    "vistrel: finds the irregularities on a tape in the video of its digitisation.\n"
    "By default, the configuartion parameters are loaded from ../config/config.json file,\n"
    "but, alternately, you can pass command line arguments to replace them";
constexpr const char* AREAS_CAPTION =
    "vistrel_areas: finds the processing areas in the middle frame of a tape's video.\n"
    "By default, the configuartion parameters are loaded from ../config/config.json file,\n"
    "but, alternately, you can pass command line arguments to replace them.";

constexpr const char* HELP_TEXT = "Display this help message";
constexpr const char* WORKING_PATH_TEXT = "Specify the Working Path, where all input files are stored";
constexpr const char* FILES_NAME_TEXT = "Specify the name of the Preservation files (without extension)";
constexpr const char* BRANDS_TEXT = "Specify if the tape presents brands on its surface";
constexpr const char* SPEED_TEXT = "Specify the speed at which the tape was read";

constexpr const char* VISTREL_PROGRAM = "vistrel";
constexpr const char* AREA_FINDER_PROGRAM = "vistrel_areas";

constexpr const char* SYNTAX_ERROR = "The command line syntax is invalid: ";
constexpr const char* OPTION_ERROR = "Error: ";

constexpr const char* OUT_OF_RANGE = " must be a whole number between -2147483648 and 2147483647, not ";
constexpr const char* NOT_POSITIVE = " must be above 0 for the shape detector, not ";

constexpr const char* KEY_MISSING = " is missing: ";
// A missing key beside one that looks like it: "\"Speed\" is missing; the
// file has \"Sped\", which looks like a misspelling of it."
constexpr const char* KEY_MISSING_BESIDE = " is missing; the file has ";
constexpr const char* KEY_LOOKALIKE = ", which looks like a misspelling of it.";
// After "<path> cannot be found or opened." for a relative path that leads nowhere.
constexpr const char* CURRENT_FOLDER = "\nThe current folder is ";
constexpr const char* CONFIG_HINT =
    ": start the program from a folder beside config/ and input/, or name the file with --config.";
constexpr const char* KEY_MUST_BE = " must be ";
constexpr const char* UNEXPECTED_ARGUMENT = "unexpected argument '";

const json NULL_VALUE;

// Percentage points added to the tape threshold: tapes with brands read at
// 15 inches per second, and tapes without brands at each speed (a tape with
// brands read at 7.5 keeps its threshold).
constexpr float BRANDS_FAST_RAISE = 6;
constexpr float NO_BRANDS_FAST_RAISE = 20;
constexpr float NO_BRANDS_SLOW_RAISE = 21;

// A key whose value cannot be taken: its name, what it must hold and the JSON
// library's explanation.
struct KeyError {
    std::string text;
};

// The value under key; a missing key reads as null, so that converting it
// raises the library's type error naming the expected type. A document that is
// not an object raises the type error of a key lookup.
const json& valueOf(const char* key) {
    const json& document = configurationFile;
    if (!document.is_object()) return document[key];
    const auto found = document.find(key);
    return found == document.end() ? NULL_VALUE : *found;
}

// A key of the file at most two edits from the missing key, which was
// probably meant to be it.
std::optional<std::string> lookalikeKey(const char* key) {
    if (!configurationFile.is_object()) return std::nullopt;
    std::vector<std::string> keys;
    for (const auto& item : configurationFile.items()) keys.push_back(item.key());
    return nearestName(key, keys, 2);
}

// The value under key converted to T; kind says what the key must hold ("a
// number"). A missing key or a value of another type raises KeyError; a
// missing key beside one that looks like it is named with it, without the
// library's explanation, which would only say the value is null.
template <typename T>
T convert(const char* key, const char* kind) {
    const json& value = valueOf(key);
    try {
        return value.get<T>();
    } catch (const json::type_error& error) {
        const std::string name = std::string("\"") + key + "\"";
        if (&value != &NULL_VALUE) throw KeyError{name + KEY_MUST_BE + kind + ": " + error.what()};
        if (const std::optional<std::string> lookalike = lookalikeKey(key))
            throw KeyError{name + KEY_MISSING_BESIDE + "\"" + escapedForMessage(*lookalike) + "\"" + KEY_LOOKALIKE};
        throw KeyError{name + KEY_MISSING + error.what()};
    }
}

float readFloat(const char* key) { return convert<float>(key, "a number"); }

// Integers: a real is truncated toward zero; values outside 32 bits are refused
// rather than wrapped.
std::optional<int> readInteger(const char* key) {
    const json& value = valueOf(key);
    // The parser refuses numbers beyond a double's range, so the value is finite.
    const double truncated = std::trunc(convert<double>(key, "a number"));
    if (truncated < std::numeric_limits<int>::min() || truncated > std::numeric_limits<int>::max()) {
        reportConfigurationError(std::string("\"") + key + "\"" + OUT_OF_RANGE + value.dump() + ".");
        return std::nullopt;
    }
    if (value.is_number_unsigned()) return static_cast<int>(value.get<unsigned long long>());
    if (value.is_number_integer()) return static_cast<int>(value.get<long long>());
    return static_cast<int>(truncated);
}

bool positive(const char* key, int value) {
    if (value > 0) return true;
    reportConfigurationError(std::string("\"") + key + "\"" + NOT_POSITIVE + std::to_string(value) + ".");
    return false;
}

// Reads the whole file into configurationFile. Returns why it could not, or an
// empty text.
std::string loadConfigurationFile() {
    const std::string path = configurationPath.string();
    const std::optional<std::string> text = readRegularFile(path);
    if (!text) {
        if (configurationPath.is_absolute() || !nothingAt(path)) return path + CANNOT_BE_OPENED;
        // Started in another folder than the one beside config/ and input/.
        std::error_code error;
        return path + CANNOT_BE_OPENED + CURRENT_FOLDER + escapedForMessage(fs::current_path(error).string()) +
               CONFIG_HINT;
    }
    try {
        configurationFile = parseJson(*text);
    } catch (const json::exception& error) {  // syntax, a number beyond a double's range, too deep
        configurationFile = nullptr;
        return path + NOT_VALID_JSON + error.what();
    }
    return "";
}

bool readRunParametersFromFile() {
    workingPath = convert<std::string>("WorkingPath", "a text");
    filesName = convert<std::string>("FilesName", "a text");
    brands = convert<bool>("Brands", "true or false");
    speed = readFloat("Speed");
    return true;
}

// The fourteen keys read on every start, in their order.
bool readDetectionParameters() {
    const std::pair<const char*, float*> floatKeys[] = {
        {"TapeThresholdPercentual", &tapeThresholdPercentual},
        {"CapstanThresholdPercentual", &capstanThresholdPercentual},
    };
    const std::pair<const char*, int*> integerKeys[] = {
        {"MinDist", &minDist},
        {"AngleThresh", &angleThresh},
        {"ScaleThresh", &scaleThresh},
        {"PosThresh", &posThresh},
        {"MinDistTape", &minDistTape},
        {"AngleThreshTape", &angleThreshTape},
        {"ScaleThreshTape", &scaleThreshTape},
        {"PosThreshTape", &posThreshTape},
        {"MinDistCapstan", &minDistCapstan},
        {"AngleThreshCapstan", &angleThreshCapstan},
        {"ScaleThreshCapstan", &scaleThreshCapstan},
        {"PosThreshCapstan", &posThreshCapstan},
    };
    for (const auto& [key, variable] : floatKeys) *variable = readFloat(key);
    for (const auto& [key, variable] : integerKeys) {
        const auto value = readInteger(key);
        if (!value) return false;
        *variable = *value;
    }
    // The shape detector asserts on thresholds that are not positive.
    return positive("AngleThresh", angleThresh) && positive("ScaleThresh", scaleThresh) &&
           positive("PosThresh", posThresh);
}

po::options_description runOptions(const char* caption, bool areaFinder) {
    po::options_description description(caption, po::options_description::m_default_line_length,
                                        po::options_description::m_default_line_length / 2);
    if (areaFinder) {
        description.add_options()("help,h", HELP_TEXT)("working-path,w", WORKING_PATH_TEXT)(
            "files-name,f", FILES_NAME_TEXT)("brands,b", po::value<bool>(), BRANDS_TEXT)("speed,s", po::value<float>(),
                                                                                         SPEED_TEXT);
    } else {
        description.add_options()("help,h", HELP_TEXT)("working-path,w", po::value<std::string>()->required(),
                                                       WORKING_PATH_TEXT)(
            "files-name,f", po::value<std::string>()->required(), FILES_NAME_TEXT)(
            "brands,b", po::value<bool>()->required(), BRANDS_TEXT)("speed,s", po::value<float>()->required(),
                                                                    SPEED_TEXT);
    }
    declareRunOptions(description, areaFinder);
    return description;
}

bool anyRunParameterGiven(const po::variables_map& values) {
    for (const char* name : {"working-path", "files-name", "brands", "speed"})
        if (values.count(name)) return true;
    return false;
}

// Parses the command line; returns true when the run goes on. runParameters
// tells whether any of the four run parameters was given.
bool readCommandLine(int argc, char* argv[], bool areaFinder, int& exitStatus, bool& runParameters) {
    exitStatus = -1;
    try {
        const po::options_description description = runOptions(areaFinder ? AREAS_CAPTION : CAPTION, areaFinder);
        po::variables_map values;
        const po::parsed_options parsed = po::command_line_parser(argc, argv).options(description).run();
        po::store(parsed, values);
        runParameters = anyRunParameterGiven(values);
        if (areaFinder) po::notify(values);
        if (values.count("help")) {
            std::cout << description;
            if (!areaFinder) std::cout << "\n";
            exitStatus = 0;
            return false;
        }
        if (values.count("version")) {
            std::cout << versionLine(areaFinder ? AREA_FINDER_PROGRAM : VISTREL_PROGRAM) << "\n";
            exitStatus = 0;
            return false;
        }
        // Words that belong to no option would otherwise be dropped unseen.
        for (const po::option& option : parsed.options) {
            if (option.position_key < 0) continue;
            printWarning(std::cerr, std::string(OPTION_ERROR) + UNEXPECTED_ARGUMENT +
                                        (option.original_tokens.empty() ? "" : option.original_tokens[0]) + "'\n");
            return false;
        }
        const std::string problem = takeRunOptions(values, areaFinder);
        if (!problem.empty()) {
            printWarning(std::cerr, OPTION_ERROR + problem + "\n");
            return false;
        }
        // The area finder's run-parameter switches carry no value.
        if (areaFinder || !runParameters) return true;
        po::notify(values);
        workingPath = values["working-path"].as<std::string>();
        filesName = values["files-name"].as<std::string>();
        brands = values["brands"].as<bool>();
        speed = values["speed"].as<float>();
        return true;
    } catch (const po::invalid_command_line_syntax& error) {
        printWarning(std::cerr, std::string(RED) + BOLD + SYNTAX_ERROR + END + RED + error.what() + END + "\n");
    } catch (const po::error& error) {
        printWarning(std::cerr, std::string(OPTION_ERROR) + error.what() + "\n");
    }
    return false;
}

bool readArguments(int argc, char* argv[], bool areaFinder, int& exitStatus) {
    exitStatus = -1;
    resetRunOptions();
    // The command line comes first when there is one: it may name the
    // configuration file, and the help can be read where no file is found.
    bool runParameters = false;
    if (argc > 1 && !readCommandLine(argc, argv, areaFinder, exitStatus, runParameters)) return false;
    const std::string fileProblem = loadConfigurationFile();
    if (!fileProblem.empty()) {
        reportConfigurationError(fileProblem);
        exitStatus = -1;
        return false;
    }
    try {
        if (!runParameters && !readRunParametersFromFile()) return false;
        if (!readDetectionParameters()) return false;
    } catch (const KeyError& error) {
        reportConfigurationTypeError(error.text);
        return false;
    }
    exitStatus = 0;
    return true;
}

}  // namespace

bool getArguments(int argc, char* argv[], int& exitStatus) { return readArguments(argc, argv, false, exitStatus); }

bool getArgumentsForAreas(int argc, char* argv[], int& exitStatus) {
    return readArguments(argc, argv, true, exitStatus);
}

const char* checkParameters(const char* tapeMessage, const char* capstanMessage) {
    if (speed != SLOW_SPEED && speed != FAST_SPEED) return SPEED_ERROR;
    if (tapeThresholdPercentual < 0 || tapeThresholdPercentual > 100) return tapeMessage;
    if (capstanThresholdPercentual < 0 || capstanThresholdPercentual > 100) return capstanMessage;
    return nullptr;
}

void adjustTapeThreshold() {
    if (brands) {
        if (speed == FAST_SPEED) tapeThresholdPercentual += BRANDS_FAST_RAISE;
    } else {
        tapeThresholdPercentual += speed == FAST_SPEED ? NO_BRANDS_FAST_RAISE : NO_BRANDS_SLOW_RAISE;
    }
}

void printParameters() {
    std::cout << "\nParameters:\n"
              << "    Brands: " << brands << "\n"
              << "    Speed: " << speed << "\n"
              << "    ThresholdPercentual: " << tapeThresholdPercentual << "\n"
              << "    ThresholdPercentualCapstan: " << capstanThresholdPercentual << "\n\n";
}
