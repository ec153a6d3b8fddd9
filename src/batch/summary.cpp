/*
 * Turns the run records of a collection's tapes into one table, written as a JSON file and a CSV
 * file. A row is built from the record in a tape's output folder, and a number the record doesn't
 * give stays at -1 until a writer turns it into null or an empty field. The JSON side also totals
 * the rows by outcome. Files left out of the analysis travel beside the rows and join them only
 * while the text is made, so they never enter the tape counts.
 */
#include "batch/summary.h"

#include <cstdio>
#include <ctime>
#include <sstream>
#include <string_view>

#include "batch/skip_rule.h"
#include "util/atomic_file.h"
#include "util/file_facts.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The eleven names stand in the order in which the add lambda of summaryCsv joins its fields; a
// column added or moved here must change there too.
constexpr const char* CSV_HEADER =
    "tape,file,outcome,irregularities,corvath_entries,video_seconds,wall_seconds,action,started,ended,problem\n";

// A spreadsheet takes a field starting with one of these as a formula.
constexpr const char* FORMULA_STARTS = "=+-@\t\r";
constexpr char FORMULA_GUARD = '\'';

// Every field in double quotes, so that no comma, quote or line break in a
// name or a message can shift the columns or split the row; a field that a
// spreadsheet would run as a formula gets an apostrophe in front.
std::string csvField(const std::string& text) {
    // The guard goes inside the opening quote and inner quotes are doubled: the text =a"b becomes
    // "'=a""b".
    std::string quoted = "\"";
    if (!text.empty() && std::string_view(FORMULA_STARTS).find(text[0]) != std::string_view::npos)
        quoted += FORMULA_GUARD;
    for (const char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

// A negative value means unknown and gives an empty quoted field, so no minus sign reaches
// csvField, which would put an apostrophe before it.
std::string numberField(long long value) { return csvField(value < 0 ? "" : std::to_string(value)); }

// The stream's default precision keeps six significant digits, so 1234.567 is written as 1234.57.
std::string secondsField(double value) {
    if (value < 0) return csvField("");
    std::ostringstream text;
    text << value;
    return csvField(text.str());
}

// Gives -1, the row's mark for unknown, when the key is absent or its value isn't an integer; a
// count of 0 stays 0.
long long countOf(const json& counts, const char* key) {
    const auto found = counts.find(key);
    return found != counts.end() && found->is_number_integer() ? found->get<long long>() : -1;
}

}  // namespace

SummaryRow summaryRowOf(const CollectionTape& tape, const fs::path& outputFolder, const std::string& action) {
    SummaryRow row;
    row.tape = tape.name;
    row.filesName = tape.filesName;
    row.action = action;
    row.outcome = OUTCOME_NOT_RUN;
    // A missing record leaves problem empty and a damaged one fills it; both end as a row marked
    // not run with its numbers unknown.
    const std::optional<json> record = readRunRecord(outputFolder, &row.problem);
    if (!record) return row;
    row.outcome = record->value("Outcome", std::string(OUTCOME_NOT_RUN));
    // A run whose files are gone since is not what the folder holds.
    if (row.outcome == OUTCOME_OK) row.problem = outputsChanged(*record, outputFolder);
    // Returning before the counts and times are read keeps the figures of a run whose outputs have
    // changed out of the row.
    if (!row.problem.empty()) {
        row.outcome = OUTCOME_NOT_RUN;
        return row;
    }
    const json counts = record->value("Counts", json::object());
    if (counts.is_object()) {
        row.irregularities = countOf(counts, "Irregularities");
        row.corvathEntries = countOf(counts, "CorvathEntries");
    }
    const json video = record->value("Video", json::object());
    // Milliseconds become seconds: 90500 gives 90.5.
    if (video.is_object() && video.contains("DurationMs") && video["DurationMs"].is_number())
        row.videoSeconds = video["DurationMs"].get<double>() / 1000.0;
    row.started = record->value("Started", std::string());
    row.ended = record->value("Ended", std::string());
    const auto start = utcSeconds(row.started), end = utcSeconds(row.ended);
    // Wall time stays -1 if either time can't be parsed or the end lies before the start, as after
    // a clock was set back. From 10:00:00 to 10:02:05 on one day gives 125.
    if (start && end && *end >= *start) row.wallSeconds = *end - *start;
    const json warnings = record->value("Warnings", json::array());
    if (warnings.is_array()) row.warnings = static_cast<long long>(warnings.size());
    // Only the last warning is kept as the problem, and only for a run that isn't ok; an ok run
    // with warnings shows just their number in the row.
    if (row.outcome != OUTCOME_OK && warnings.is_array() && !warnings.empty() && warnings.back().is_string())
        row.problem = warnings.back().get<std::string>();
    return row;
}

// Each row adds to tapes and to exactly one other count, so those four sum to tapes. The order of
// the tests matters: a tape held by another run is taken out before the not-run test, even if its
// own outcome is not-run. Outcomes not named here count as failed.
SummaryCounts countRows(const std::vector<SummaryRow>& rows) {
    SummaryCounts counts;
    for (const SummaryRow& row : rows) {
        ++counts.tapes;
        if (row.outcome == OUTCOME_OK)
            ++counts.ok;
        else if (row.action == ACTION_LOCKED || row.outcome == OUTCOME_LOCKED)
            ++counts.analysedElsewhere;
        else if (row.outcome == OUTCOME_NOT_RUN || row.outcome == OUTCOME_INTERRUPTED)
            ++counts.notRun;
        else
            ++counts.failed;
    }
    return counts;
}

json summaryJson(const std::vector<SummaryRow>& rows, const std::string& workingPath, const std::string& version,
                 const std::string& written, const std::vector<NotAnalysedFile>& notAnalysed) {
    const SummaryCounts counts = countRows(rows);
    // Made as an array explicitly, so that a collection without rows gives [] and not null.
    json tapes = json::array();
    // Takes both the integer counts and the floating-point seconds; -1 becomes null, while 0 is
    // kept as a real value.
    const auto orNull = [](auto value) { return value < 0 ? json() : json(value); };
    for (const SummaryRow& row : rows) {
        tapes.push_back({{"Tape", row.tape},
                         {"File", row.filesName},
                         {"Outcome", row.outcome},
                         {"Action", row.action},
                         {"Irregularities", orNull(row.irregularities)},
                         {"CorvathEntries", orNull(row.corvathEntries)},
                         {"VideoSeconds", orNull(row.videoSeconds)},
                         {"WallSeconds", orNull(row.wallSeconds)},
                         {"Started", row.started},
                         {"Ended", row.ended},
                         {"Problem", row.problem}});
    }
    json summary = {{"Program", "vistrel_batch"},
                    {"Version", version},
                    {"WorkingPath", workingPath},
                    {"Written", written},
                    {"Counts",
                     {{"Tapes", counts.tapes},
                      {"Ok", counts.ok},
                      {"Failed", counts.failed},
                      {"NotRun", counts.notRun},
                      {"AnalysedElsewhere", counts.analysedElsewhere}}},
                    {"Tapes", tapes}};
    // Both NotAnalysed keys are absent, not zero or empty, when there is nothing to list; a reader
    // must allow for that.
    if (notAnalysed.empty()) return summary;
    json files = json::array();
    for (const NotAnalysedFile& file : notAnalysed)
        files.push_back({{"File", file.filesName}, {"Reason", file.reason}});
    summary["Counts"]["NotAnalysed"] = notAnalysed.size();
    summary["NotAnalysed"] = files;
    return summary;
}

std::string summaryCsv(const std::vector<SummaryRow>& rows, const std::vector<NotAnalysedFile>& notAnalysed) {
    std::string text = CSV_HEADER;
    const auto add = [&text](const SummaryRow& row) {
        text += csvField(row.tape) + "," + csvField(row.filesName) + "," + csvField(row.outcome) + "," +
                numberField(row.irregularities) + "," + numberField(row.corvathEntries) + "," +
                secondsField(row.videoSeconds) + "," + numberField(row.wallSeconds) + "," + csvField(row.action) + "," +
                csvField(row.started) + "," + csvField(row.ended) + "," + csvField(row.problem) + "\n";
    };
    for (const SummaryRow& row : rows) add(row);
    // A fresh row supplies the unknown numbers and empty texts, so these lines have the same
    // eleven columns as the tapes' lines.
    for (const NotAnalysedFile& file : notAnalysed) {
        SummaryRow row;
        row.filesName = file.filesName;
        row.outcome = OUTCOME_NOT_ANALYSED;
        row.problem = file.reason;
        add(row);
    }
    return text;
}

bool writeSummary(const fs::path& tempFolder, const std::vector<SummaryRow>& rows, const std::string& workingPath,
                  const std::string& version, std::string& error, const std::vector<NotAnalysedFile>& notAnalysed) {
    std::error_code code;
    // The result in code isn't looked at here: if the folder can't be made, the first write fails
    // and reports it.
    fs::create_directories(tempFolder, code);
    const std::string written = utcNowText();
    const auto write = [&](const char* name, const std::string& content) {
        std::string reason;
        if (writeFileAtomically((tempFolder / name).string(), content, &reason)) return true;
        error = (tempFolder / name).string() + ": " + reason;
        return false;
    };
    // A text that is not UTF-8 (a name from a record, a working path) gets
    // replacement characters rather than costing the summary.
    const std::string summary = summaryJson(rows, workingPath, version, written, notAnalysed)
                                    .dump(-1, ' ', false, json::error_handler_t::replace);
    // The JSON file goes first, and the CSV file isn't tried if it fails, so error names the one
    // file that stopped the work. When only the CSV write fails, the JSON file has already been
    // replaced.
    return write(COLLECTION_SUMMARY_FILE, summary + "\n") && write(SUMMARY_CSV_FILE, summaryCsv(rows, notAnalysed));
}

std::string utcNowText() { return utcText(std::time(nullptr)); }
