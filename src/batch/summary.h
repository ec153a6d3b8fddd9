#pragma once
// The summary of a collection, <working>/temp/collection.json and
// <working>/temp/collection.csv: one row per tape, made from the tapes' run
// records, both files replaced whole.

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "batch/collection.h"
#include "util/tape_folder_layout.h"

// The outcome of a tape without a run record.
inline constexpr const char* OUTCOME_NOT_RUN = "not-run";
// The outcome of a tape whose run was killed before it wrote its record.
inline constexpr const char* OUTCOME_KILLED = "killed";

// What this collection command did with a tape.
inline constexpr const char* ACTION_RAN = "ran";
inline constexpr const char* ACTION_UP_TO_DATE = "up-to-date";
inline constexpr const char* ACTION_LOCKED = "analysed-elsewhere";  // another run held the tape's folder
inline constexpr const char* ACTION_NONE = "";

struct SummaryRow {
    std::string tape;  // the per-video folder name
    std::string filesName;
    std::string outcome;            // the record's, or OUTCOME_NOT_RUN / OUTCOME_KILLED
    std::string action;             // ACTION_*
    long long irregularities = -1;  // -1: unknown (no record)
    long long corvathEntries = -1;
    double videoSeconds = -1;    // the video's duration
    long long wallSeconds = -1;  // from the record's start to its end
    std::string started, ended;  // the record's, UTC
    // A failed tape's last warning, why it has no record of its own, or which
    // record is damaged and how (the tape then counts as not run).
    std::string problem;
    long long warnings = 0;  // how many warnings and error reports its run printed (the record's list)
};

// The row of one tape from its output folder's record; outcome and action as
// given when there is no record (or it is the record of another run).
SummaryRow summaryRowOf(const CollectionTape& tape, const std::filesystem::path& outputFolder,
                        const std::string& action);

// Counts of a set of rows.
struct SummaryCounts {
    int tapes = 0, ok = 0, failed = 0, notRun = 0, analysedElsewhere = 0;
};
SummaryCounts countRows(const std::vector<SummaryRow>& rows);

// When files of the video folder were not analysed, "NotAnalysed" lists them
// ({"File", "Reason"}) and "Counts"."NotAnalysed" counts them.
nlohmann::json summaryJson(const std::vector<SummaryRow>& rows, const std::string& workingPath,
                           const std::string& version, const std::string& written,
                           const std::vector<NotAnalysedFile>& notAnalysed = {});
// Header "tape,file,outcome,irregularities,corvath_entries,video_seconds,wall_seconds,action,started,ended,problem";
// every field in double quotes ("" for a quote inside), unknown numbers empty
// (""); a field starting with =, +, -, @, a tab or a carriage return, which a
// spreadsheet would take for a formula, gets an apostrophe first, inside the
// quotes ("'=HYPERLINK(...)").
// Each file not analysed follows as a row of its own: no tape, its file, the
// outcome OUTCOME_NOT_ANALYSED and its reason as the problem.
std::string summaryCsv(const std::vector<SummaryRow>& rows, const std::vector<NotAnalysedFile>& notAnalysed = {});

// Writes both files into tempFolder; false with error when one cannot be written.
bool writeSummary(const std::filesystem::path& tempFolder, const std::vector<SummaryRow>& rows,
                  const std::string& workingPath, const std::string& version, std::string& error,
                  const std::vector<NotAnalysedFile>& notAnalysed = {});

// The current time as "YYYY-MM-DDTHH:MM:SSZ".
std::string utcNowText();
