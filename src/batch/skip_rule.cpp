#include "batch/skip_rule.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <set>
#include <sstream>
#include <utility>
#include <vector>

#include "run/run_record.h"
#include "util/content_digest.h"
#include "util/input_file.h"
#include "util/json_input.h"
#include "util/utf8.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr const char* NO_RECORD = "no run record";
constexpr const char* OTHER_PROGRAM = "the record is not vistrel's";
constexpr const char* OTHER_VERSION = "analysed by vistrel ";
constexpr const char* OTHER_PARAMETER = "analysed with another ";
constexpr const char* INPUT_CHANGED = " changed since the run: ";
constexpr const char* INPUT_MISSING = "the record lacks the input ";
constexpr const char* OTHER_INPUT = "analysed with another ";
constexpr const char* LAST_OUTCOME = "its last run ended ";
constexpr const char* DAMAGED_RECORD = "damaged run record ";
constexpr const char* NO_OUTPUTS = "the record lists no outputs";
constexpr const char* OUTPUT_GONE = "an output is missing or changed: ";
constexpr const char* RECORD_UNREADABLE = "it cannot be read";
constexpr const char* RECORD_NOT_A_FILE = "it is not a regular file";
constexpr const char* RECORD_TOO_LARGE = "it is larger than 64 MB";
constexpr const char* RECORD_NOT_JSON = "it is not valid JSON: ";
constexpr const char* RECORD_NOT_OBJECT = "it is not one JSON object";
constexpr const char* RECORD_WRONG_TYPE = " is not ";

// The type each key of a record must have where it is present, as vistrel
// writes it; within "Counts" and "Video" every value is a number, within
// "Inputs" an object, within "Warnings" a text.
enum class Kind { text, number, object, array };
const std::vector<std::pair<const char*, Kind>> RECORD_KEYS = {
    {"Program", Kind::text},      {"Version", Kind::text},           {"Outcome", Kind::text},
    {"Tape", Kind::text},         {"Started", Kind::text},           {"Ended", Kind::text},
    {"ExitStatus", Kind::number}, {"Parameters", Kind::object},      {"Inputs", Kind::object},
    {"Counts", Kind::object},     {"Video", Kind::object},           {"Warnings", Kind::array},
    {"Measurements", Kind::text}, {RUN_RECORD_OUTPUTS, Kind::object}};

bool hasKind(const json& value, Kind kind) {
    switch (kind) {
        case Kind::text: return value.is_string();
        case Kind::number: return value.is_number();
        case Kind::object: return value.is_object();
        case Kind::array: return value.is_array();
    }
    return false;
}

const char* kindName(Kind kind) {
    switch (kind) {
        case Kind::text: return "text";
        case Kind::number: return "a number";
        case Kind::object: return "an object";
        case Kind::array: return "a list";
    }
    return "";
}

std::string wrongType(const std::string& key, Kind kind) {
    return "\"" + escapedForMessage(key) + "\"" + RECORD_WRONG_TYPE + kindName(kind);
}

// Why the document is not a record of the shape vistrel writes ("" when it is).
std::string recordShapeProblem(const json& record) {
    if (!record.is_object()) return RECORD_NOT_OBJECT;
    for (const auto& [key, kind] : RECORD_KEYS) {
        const auto found = record.find(key);
        if (found != record.end() && !hasKind(*found, kind)) return wrongType(key, kind);
    }
    const auto every = [&](const char* key, Kind kind) -> std::string {
        const auto found = record.find(key);
        if (found == record.end()) return "";
        for (const auto& [name, value] : found->items())
            if (!hasKind(value, kind)) return wrongType(std::string(key) + "." + name, kind);
        return "";
    };
    for (const auto& [key, kind] :
         {std::pair{"Counts", Kind::number}, std::pair{"Video", Kind::number}, std::pair{"Inputs", Kind::object},
          std::pair{"Warnings", Kind::text}, std::pair{RUN_RECORD_OUTPUTS, Kind::number}})
        if (std::string problem = every(key, kind); !problem.empty()) return problem;
    return "";
}

const std::set<std::string> REPEATING = {OUTCOME_CONFIGURATION_ERROR, OUTCOME_INPUT_MISSING,
                                         OUTCOME_VIDEO_UNREADABLE,    OUTCOME_AREAS_NOT_FOUND,
                                         OUTCOME_FRAME_SIZE_MISMATCH, OUTCOME_READ_STOPPED_EARLY};

std::string textOf(const json& object, const char* key) {
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : "";
}

// Whether the recorded modification time (whole seconds) alone shows a file
// that still has it unchanged: only when that second had passed before the run
// started. A file written in the second the run started or later (a Corvath
// file made just before a short run) can be written again within that second,
// after the run, and keep the time as recorded.
bool timeTellsUnchanged(const json& input, const std::optional<long long>& started) {
    const std::optional<long long> modified = utcSeconds(textOf(input, "Modified"));
    return modified && started && *modified < *started;
}

// Whether the file an entry of the record's "Inputs" names is as the run read
// it: the same size and a modification time that tells (timeTellsUnchanged),
// or else (a touch, a copy, a checkout, a time that cannot tell) the same digest.
bool inputUnchanged(const json& input, const std::optional<long long>& started) {
    const fs::path path = textOf(input, "Path");
    std::error_code code;
    const auto size = fs::file_size(path, code);
    const auto recordedSize = input.find("Size");
    if (code || recordedSize == input.end() || !recordedSize->is_number_integer() ||
        recordedSize->get<long long>() != static_cast<long long>(size))
        return false;
    if (modifiedText(path) == textOf(input, "Modified") && timeTellsUnchanged(input, started)) return true;
    const auto same = [&](const char* key, const std::optional<std::string>& now) {
        return now && *now == textOf(input, key);
    };
    if (input.contains(INPUT_DIGEST)) return same(INPUT_DIGEST, contentDigest(path));
    if (input.contains(VIDEO_ENDS_DIGEST)) return same(VIDEO_ENDS_DIGEST, endsDigest(path));
    return false;
}

}  // namespace

std::optional<json> readRunRecord(const fs::path& outputFolder, std::string* damage) {
    const fs::path path = outputFolder / RUN_RECORD_FILE;
    std::string why;
    std::optional<json> record;
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        if (errno != ENOENT && errno != ENOTDIR) why = RECORD_UNREADABLE;
    } else if (!S_ISREG(info.st_mode)) {
        why = RECORD_NOT_A_FILE;
    } else if (static_cast<unsigned long long>(info.st_size) > MAX_RUN_RECORD_BYTES) {
        why = RECORD_TOO_LARGE;
    } else if (const std::optional<std::string> text = readRegularFile(path.string(), MAX_RUN_RECORD_BYTES); !text) {
        why = RECORD_UNREADABLE;
    } else {
        try {
            record = parseJson(*text);
            why = recordShapeProblem(*record);
        } catch (const json::exception& failure) {
            why = std::string(RECORD_NOT_JSON) + failure.what();
        }
    }
    if (damage) *damage = why.empty() ? "" : DAMAGED_RECORD + escapedForMessage(path.string()) + ": " + why;
    if (!why.empty()) return std::nullopt;
    return record;
}

std::string modifiedText(const fs::path& file) { return fileFacts(file).value("Modified", std::string()); }

std::optional<long long> utcSeconds(const std::string& text) {
    std::tm parts{};
    char zone = 0;
    if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &parts.tm_year, &parts.tm_mon, &parts.tm_mday,
                    &parts.tm_hour, &parts.tm_min, &parts.tm_sec, &zone) != 7 ||
        zone != 'Z')
        return std::nullopt;
    parts.tm_year -= 1900;
    parts.tm_mon -= 1;
    return static_cast<long long>(timegm(&parts));
}

std::string outputsChanged(const json& record, const fs::path& outputFolder) {
    const auto listed = record.find(RUN_RECORD_OUTPUTS);
    if (listed == record.end() || !listed->is_object()) return NO_OUTPUTS;
    for (const char* file : {OUTPUT_FILE_1, OUTPUT_FILE_2})
        if (!listed->contains(file)) return OUTPUT_GONE + std::string(file);
    for (const auto& [name, size] : listed->items()) {
        const fs::path relative = fs::path(name).lexically_normal();
        struct stat info {};
        if (relative.empty() || relative.is_absolute() || *relative.begin() == ".." || !size.is_number_integer() ||
            size.get<long long>() < 0 || ::stat((outputFolder / relative).c_str(), &info) != 0 ||
            !S_ISREG(info.st_mode) || static_cast<long long>(info.st_size) != size.get<long long>())
            return OUTPUT_GONE + escapedForMessage(name);
    }
    return "";
}

bool outcomeRepeats(const std::string& outcome) { return outcome == OUTCOME_OK || REPEATING.count(outcome) > 0; }

std::string recordOutOfDate(const json& record, const RunFacts& facts, bool retryFailures) {
    if (!record.is_object()) return NO_RECORD;
    if (textOf(record, "Program") != "vistrel") return OTHER_PROGRAM;
    const std::string version = textOf(record, "Version");
    if (version != facts.version) return OTHER_VERSION + version;

    const json parameters = record.value("Parameters", json::object());
    if (!parameters.is_object()) return std::string(OTHER_PARAMETER) + "parameter set";
    const auto differs = [&](const char* key, const json& expected) {
        const auto found = parameters.find(key);
        return found == parameters.end() || *found != expected;
    };
    if (differs("WorkingPath", facts.workingPath)) return std::string(OTHER_PARAMETER) + "working folder";
    if (differs("FilesName", facts.filesName)) return std::string(OTHER_PARAMETER) + "file name";
    if (differs("Brands", facts.brands)) return std::string(OTHER_PARAMETER) + "brands setting";
    const auto speedFound = parameters.find("Speed");
    if (speedFound == parameters.end() || !speedFound->is_number() || speedFound->get<float>() != facts.speed)
        return std::string(OTHER_PARAMETER) + "speed";

    // Every input the run read must be unchanged; the ones named here must be
    // the same files (another configuration is another set of parameters).
    const json inputs = record.value("Inputs", json::object());
    if (!inputs.is_object()) return std::string(INPUT_MISSING) + "list";
    // A station file decides where the areas come from: given or not, and how
    // it is used, is part of the parameters; which file, of the inputs.
    if (textOf(parameters, "StationUse") != facts.stationUse || inputs.contains("Station") != !facts.station.empty())
        return std::string(OTHER_PARAMETER) + "station file setting";
    // The robust comparison gives other results: a run of the other kind is not this one.
    const auto robustFound = parameters.find("Robust");
    if ((robustFound != parameters.end() && robustFound->is_boolean() && robustFound->get<bool>()) != facts.robust)
        return std::string(OTHER_PARAMETER) + "robust setting";
    std::vector<std::pair<const char*, const fs::path*>> named = {
        {"Video", &facts.video}, {"Configuration", &facts.configuration}, {"Corvath", &facts.corvath}};
    if (!facts.station.empty()) named.emplace_back("Station", &facts.station);
    for (const auto& [key, path] : named) {
        const auto found = inputs.find(key);
        if (found == inputs.end() || !found->is_object()) return std::string(INPUT_MISSING) + key;
        if (textOf(*found, "Path") != path->string())
            return std::string(OTHER_INPUT) + key + " " + textOf(*found, "Path");
    }
    const std::optional<long long> started = utcSeconds(textOf(record, "Started"));
    for (const auto& [key, input] : inputs.items()) {
        if (!input.is_object()) return std::string(INPUT_MISSING) + key;
        if (!inputUnchanged(input, started)) return key + std::string(INPUT_CHANGED) + textOf(input, "Path");
    }

    const std::string outcome = textOf(record, "Outcome");
    if (outcome == OUTCOME_OK) return outputsChanged(record, facts.outputFolder);
    if (retryFailures || !outcomeRepeats(outcome)) return LAST_OUTCOME + outcome;
    return "";
}
