#include "batch/skip_rule.h"

#include <cstdio>
#include <ctime>
#include <fstream>
#include <set>
#include <sstream>
#include <utility>
#include <vector>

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

const std::set<std::string> REPEATING = {OUTCOME_CONFIGURATION_ERROR, OUTCOME_INPUT_MISSING,
                                         OUTCOME_VIDEO_UNREADABLE,    OUTCOME_AREAS_NOT_FOUND,
                                         OUTCOME_FRAME_SIZE_MISMATCH, OUTCOME_READ_STOPPED_EARLY};

std::string textOf(const json& object, const char* key) {
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : "";
}

}  // namespace

std::optional<json> readRunRecord(const fs::path& outputFolder) {
    std::ifstream in(outputFolder / RUN_RECORD_FILE);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    json record = json::parse(text.str(), nullptr, false);
    if (!record.is_object()) return std::nullopt;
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
    std::vector<std::pair<const char*, const fs::path*>> named = {
        {"Video", &facts.video}, {"Configuration", &facts.configuration}, {"Corvath", &facts.corvath}};
    if (!facts.station.empty()) named.emplace_back("Station", &facts.station);
    for (const auto& [key, path] : named) {
        const auto found = inputs.find(key);
        if (found == inputs.end() || !found->is_object()) return std::string(INPUT_MISSING) + key;
        if (textOf(*found, "Path") != path->string())
            return std::string(OTHER_INPUT) + key + " " + textOf(*found, "Path");
    }
    for (const auto& [key, input] : inputs.items()) {
        if (!input.is_object()) return std::string(INPUT_MISSING) + key;
        const fs::path path = textOf(input, "Path");
        std::error_code code;
        const auto size = fs::file_size(path, code);
        const auto recordedSize = input.find("Size");
        if (code || recordedSize == input.end() || !recordedSize->is_number_integer() ||
            recordedSize->get<long long>() != static_cast<long long>(size) ||
            modifiedText(path) != textOf(input, "Modified"))
            return key + std::string(INPUT_CHANGED) + path.string();
    }

    const std::string outcome = textOf(record, "Outcome");
    if (outcome == OUTCOME_OK) return "";
    if (retryFailures || !outcomeRepeats(outcome)) return LAST_OUTCOME + outcome;
    return "";
}
