#include "run/run_record.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <system_error>

#include "config/program_state.h"
#include "run/run_start.h"
#include "util/atomic_file.h"
#include "util/content_digest.h"
#include "util/file_facts.h"
#include "util/printed_warnings.h"
#include "util/version.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr const char* PROGRAM = "vistrel";
constexpr int STATUS_MASK = 0xff;  // what the shell sees of -1

// The shortest decimal that reads back as this single-precision value, as a
// double: 90.3f is recorded as 90.3, not as its double widening.
double shortestDecimal(float value) {
    char text[32];
    for (int digits = 6; digits <= 9; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, static_cast<double>(value));
        if (std::strtof(text, nullptr) == value) break;
    }
    return std::strtod(text, nullptr);
}

json parameters() {
    json values = {{"WorkingPath", workingPath.string()},
                   {"FilesName", filesName},
                   {"Brands", brands},
                   {"Speed", shortestDecimal(speed)},
                   {"TapeThresholdPercentual", shortestDecimal(tapeThresholdPercentual)},
                   {"CapstanThresholdPercentual", shortestDecimal(capstanThresholdPercentual)},
                   {"MinDist", minDist},
                   {"AngleThresh", angleThresh},
                   {"ScaleThresh", scaleThresh},
                   {"PosThresh", posThresh}};
    if (!stationPath.empty()) values["StationUse"] = stationFallback ? STATION_USE_FALLBACK : STATION_USE_AREAS;
    if (robustMode) values["Robust"] = true;
    // The frames of a damaged file depend on it: given, it is part of what the run was made from.
    if (decoderThreads > 0) values["DecoderThreads"] = decoderThreads;
    return values;
}

json inputs() {
    json facts = json::object();
    // The digest lets a later check tell a touched file from a changed one;
    // of the video, only its ends are read (see endsDigest).
    const auto add = [&](const char* key, const fs::path& path, bool video = false) {
        if (path.empty()) return;
        facts[key] = fileFacts(path);
        if (const auto digest = video ? endsDigest(path) : contentDigest(path))
            facts[key][video ? VIDEO_ENDS_DIGEST : INPUT_DIGEST] = *digest;
    };
    add("Configuration", configurationPath);
    add("Video", videoPath, true);
    add("Corvath", irregularityFileInputPath);
    add("ReadingHeadTemplate", readingHeadTemplatePath());
    add("CapstanTemplate", capstanTemplatePath());
    for (const auto& [key, path] : runRecordExtraInputs.items()) add(key.c_str(), path.get<std::string>());
    return facts;
}

size_t entries(const json& document) {
    if (!document.is_object()) return 0;
    const auto found = document.find("Irregularities");
    return found != document.end() && found->is_array() ? found->size() : 0;
}

json counts() {
    size_t corvathPictures = 0;
    if (entries(irregularityFileOutput2) > 0)
        for (const json& entry : irregularityFileOutput2["Irregularities"])
            if (entry.is_object() && entry.contains("Source") && entry["Source"] == "a") ++corvathPictures;
    return {{"Irregularities", entries(irregularityFileOutput1)},
            {"CorvathEntries", entries(irregularityFileInput)},
            {"CorvathPictures", corvathPictures}};
}

// The size an unwritten picture is listed with.
constexpr int PICTURE_NOT_WRITTEN = -1;

// Both Irregularity Files and every picture the second lists, by their names
// in the tape's folder, with their sizes: what a complete run left, which a
// collection checks cheaply before it counts the tape as done.
json outputs() {
    json sizes = json::object();
    const fs::path folder = fs::absolute(runRecordFolder).lexically_normal();
    const auto add = [&](const fs::path& path) {
        const fs::path name = fs::absolute(path).lexically_normal().lexically_relative(folder);
        if (name.empty() || *name.begin() == "..") return;
        // A picture the run could not write (a full disk, a folder at its
        // name) is listed with the size no file has, so that the collection
        // sees it missing and analyses the tape again instead of counting it done.
        std::error_code code;
        const bool written = fs::is_regular_file(folder / name, code);
        const auto size = written ? fs::file_size(folder / name, code) : 0;
        sizes[name.string()] = written && !code ? json(size) : json(PICTURE_NOT_WRITTEN);
    };
    add(folder / OUTPUT_FILE_1);
    add(folder / OUTPUT_FILE_2);
    if (entries(irregularityFileOutput2) > 0)
        for (const json& entry : irregularityFileOutput2["Irregularities"]) {
            const auto picture = entry.is_object() ? entry.find("ImageURI") : entry.end();
            if (entry.is_object() && picture != entry.end() && picture->is_string()) add(picture->get<std::string>());
        }
    return sizes;
}

}  // namespace

void startRunRecord() { runRecordStarted = std::time(nullptr); }

void takeInputFacts() { runRecordInputs = inputs(); }

void setRunOutcome(const char* outcome) {
    if (runRecordOutcome.empty()) runRecordOutcome = outcome;
}

std::string runOutcomeFor(int exitStatus) {
    if (exitStatus == 0) return OUTCOME_OK;
    return runRecordOutcome.empty() ? OUTCOME_FAILED : runRecordOutcome;
}

json runRecord(int exitStatus) {
    json record = {{"Program", PROGRAM},
                   {"Version", VISTREL_VERSION},
                   {"Outcome", runOutcomeFor(exitStatus)},
                   {"ExitStatus", exitStatus & STATUS_MASK},
                   {"Tape", fileName},
                   {"Parameters", parameters()},
                   {"Inputs", runRecordInputs.is_object() ? runRecordInputs : inputs()},
                   {"Started", utcText(runRecordStarted)},
                   {"Ended", utcText(std::time(nullptr))},
                   {"Counts", counts()},
                   {"Warnings", printedWarnings()}};
    for (const auto& [key, value] : runRecordAdditions.items()) record[key] = value;
    if (exitStatus == 0 && !runRecordFolder.empty()) record[RUN_RECORD_OUTPUTS] = outputs();
    return record;
}

void removeEarlierRunRecord() {
    if (runRecordFolder.empty()) return;
    std::error_code ignored;
    fs::remove(runRecordFolder / RUN_RECORD_FILE, ignored);
}

bool writeRunRecord(int exitStatus) {
    std::error_code error;
    if (runRecordFolder.empty() || !fs::is_directory(runRecordFolder, error)) return false;
    // A run refused before it took the folder takes it now: while another run
    // holds it, the record there is that run's.
    if (!takeRunFolderQuietly(runRecordFolder)) return false;
    const std::string path = (runRecordFolder / RUN_RECORD_FILE).string();
    // Names that are not valid UTF-8 get replacement characters rather than
    // costing the record.
    const std::string text = runRecord(exitStatus).dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
    if (writeFileAtomically(path, text)) return true;
    warnUnwritableOnce(path);
    return false;
}
