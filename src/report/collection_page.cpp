/*
 * Builds the index page of a collection of tapes and reads what it needs from the working folder.
 * The collection summary, when usable, decides which tapes are listed and in what order; otherwise
 * the folders under temp/ do. Each tape is read into a TapeFolder, condensed once into a TapeRow,
 * and the rows are then rendered as totals and as the same table in four orders. Damage in one
 * tape or in the summary becomes a problem text or a fallback rather than an end to the page.
 */
#include "report/collection_page.h"

#include <algorithm>
#include <map>
#include <optional>

#include "irregularity/irregularity_file.h"
#include "report/events.h"
#include "report/html_text.h"
#include "report/page_frame.h"
#include "report/robust_hint.h"
#include "report/timeline_svg.h"
#include "util/input_file.h"
#include "util/json_input.h"
#include "util/tape_folder_layout.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr const char* SUMMARY_ROW = ", tape ";
constexpr const char* NOT_A_NAME = ", not a name";
constexpr const char* MISSING_OR_NOT_TEXT = " is missing or not text";
// Limits how much of a wrong "Tape" value is repeated in the problem text.
constexpr size_t QUOTED_BYTES = 40;
constexpr const char* NOT_READ = "not read";
// Beside the outcome: a run compared the robust way, and a standard run whose
// page suggests it.
constexpr const char* MODE_ROBUST = "<span class=\"mode robust\">robust</span>";
constexpr const char* MODE_HINT =
    "<span class=\"mode try-robust\" title=\"many brightness firings spread over the tape\">try --robust</span>";

// What the tables and totals need of one tape, worked out once because the table is rendered four
// times. The row points at its TapeFolder, so the vector of tapes must outlive the rows and must
// not be resized meanwhile.
struct TapeRow {
    const TapeFolder* tape;
    std::string outcome;
    long long durationMs;  // the video's length, -1 when the run did not read it
    std::optional<long long> analysedMs;
    size_t corvathWithoutPicture;
    size_t notes;  // warnings of the run and problems of the folder
    std::vector<ReportEvent> events;
    std::string mode;  // MODE_ROBUST, MODE_HINT or empty
};

TapeRow rowOf(const TapeFolder& tape) {
    // Without the record's length the video was not read: no length is made up
    // from the entries' instants.
    TapeRow row{&tape,
                tapeOutcome(tape),
                recordedDurationMs(tape).value_or(-1),
                analysedMs(tape),
                0,
                tape.problems.size(),
                groupEvents(tape.video),
                ""};
    // corvathWithoutPicture starts at 0 in the initializer above and is counted here.
    for (const ReportEntry& e : tape.corvath)
        if (!e.pictureExists) ++row.corvathWithoutPicture;
    // The run's warnings are added to the folder's problems already in notes, so 2 problems and 3
    // warnings show as 5.
    if (tape.runRecord.is_object())
        if (auto w = tape.runRecord.find("Warnings"); w != tape.runRecord.end() && w->is_array())
            row.notes += w->size();
    // A run already made the robust way never gets the hint to try it.
    if (robustRun(tape))
        row.mode = MODE_ROBUST;
    else if (suggestsRobustMode(tape, brightnessFirings(tape)))
        row.mode = MODE_HINT;
    return row;
}

// Renders the rows in the order given; sorting is the caller's part. Texts from the tape's files,
// such as its name, end time and problem, are escaped here, while badges, modes and timelines go
// in as finished markup.
std::string tableOf(const std::vector<TapeRow>& rows) {
    std::string html =
        "<table>\n<tr><th>Tape</th><th>Outcome</th><th class=\"num\">Irregularities (events)</th>"
        "<th class=\"num\">Corvath entries</th><th class=\"num\">without picture</th>"
        "<th class=\"num\">Duration</th><th>Events over the tape</th><th>Ended</th><th class=\"num\">Warnings</th>"
        "<th>Problem</th></tr>\n";
    for (const TapeRow& r : rows) {
        const TapeFolder& t = *r.tape;
        std::string ended;
        // find gives end() for a value that is not an object, so a missing record leaves the cell
        // empty.
        if (auto e = t.runRecord.find("Ended"); t.runRecord.is_object() && e != t.runRecord.end() && e->is_string())
            ended = e->get<std::string>();
        // The link is relative to the page's own place: the tape's folder name, then its report
        // page.
        const std::string page = linkPath(t.folder.filename().string() + "/" + REPORT_PAGE_FILE);
        // A tape without a folder has no page to link to.
        const std::string name = t.folderExists ? "<a href=\"" + page + "\">" + escapeHtml(t.tape) + "</a>"
                                                : escapeHtml(t.tape) + " <span class=\"none\">(no folder)</span>";
        // A duration of -1 shows as not read and leaves out the timeline, which has no length to
        // be drawn against. No warnings give an empty cell rather than a 0.
        html += std::string("<tr") + (outcomeIsFailure(r.outcome) ? " class=\"failure\"" : "") + "><td>" + name +
                "</td><td>" + outcomeBadge(r.outcome) + (r.mode.empty() ? "" : " " + r.mode) +
                "</td><td class=\"num\">" + std::to_string(t.video.size()) + " (" + std::to_string(r.events.size()) +
                ")" + "</td><td class=\"num\">" + std::to_string(t.corvath.size()) + "</td><td class=\"num\">" +
                std::to_string(r.corvathWithoutPicture) + "</td><td class=\"num\">" +
                (r.durationMs >= 0 ? durationText(r.durationMs) : std::string(NOT_READ)) + "</td><td>" +
                (r.durationMs >= 0 ? miniTimelineSvg(t, r.events, r.durationMs) : std::string()) +
                "</td><td class=\"mono\">" + escapeHtml(ended) + "</td><td class=\"num\">" +
                (r.notes ? std::to_string(r.notes) : "") + "</td><td class=\"problem\">" + escapeHtml(tapeProblem(t)) +
                "</td></tr>\n";
    }
    return html + "</table>\n";
}

// Sums the collection over the rows. Only tapes with an analysed length add to the time; the
// others are counted apart and named beside it, so that the sum is not taken for the whole
// collection.
std::string totals(const std::vector<TapeRow>& rows) {
    std::map<std::string, size_t> byOutcome;
    size_t irregularities = 0, corvath = 0, withoutPicture = 0;
    long long durationMs = 0;
    size_t notAnalysed = 0;
    for (const TapeRow& r : rows) {
        ++byOutcome[r.outcome];
        irregularities += r.tape->video.size();
        corvath += r.tape->corvath.size();
        withoutPicture += r.corvathWithoutPicture;
        // This is the analysed length, not the video's recorded durationMs: a tape can have a
        // Duration in the table and still be among those not counted here.
        if (r.analysedMs)
            durationMs += *r.analysedMs;
        else
            ++notAnalysed;
    }
    // Two passes over the map put the failing outcomes first, and within each pass the map's order
    // keeps them alphabetical.
    std::string outcomes;
    // Failures first, as in the table.
    for (int pass = 0; pass < 2; ++pass)
        for (const auto& [outcome, count] : byOutcome)
            if (outcomeIsFailure(outcome) == (pass == 0))
                outcomes +=
                    "<span class=\"tally\">" + outcomeBadge(outcome) + " &times; " + std::to_string(count) + "</span>";
    return "<table class=\"totals\">\n<caption>Collection</caption>\n<tr><th>Tapes</th><td>" +
           std::to_string(rows.size()) + "</td></tr>\n<tr><th>Outcomes</th><td>" + outcomes +
           "</td></tr>\n<tr><th>Irregularities in the videos"
           "</th><td>" +
           std::to_string(irregularities) + "</td></tr>\n<tr><th>Corvath entries</th><td>" + std::to_string(corvath) +
           ", " + std::to_string(withoutPicture) +
           " without picture</td></tr>\n"
           "<tr><th>Video analysed</th><td>" +
           durationText(durationMs) +
           (notAnalysed
                ? ", not counting " + std::to_string(notAnalysed) +
                      (notAnalysed == 1 ? " tape whose video was" : " tapes whose videos were") + " not read through"
                : std::string()) +
           "</td></tr>\n</table>\n";
}

// Compares the names byte by byte, so capitals come before small letters and "10" before "9".
bool byName(const TapeRow& a, const TapeRow& b) { return a.tape->tape < b.tape->tape; }

// The text under key of a row of the summary, when the row is an object and
// the value is text.
std::optional<std::string> summaryText(const json& row, const char* key) {
    // Gives nothing alike for a row that is no object, a missing key and a value of another type;
    // callers who must tell these apart look at the row again.
    if (!row.is_object()) return std::nullopt;
    auto found = row.find(key);
    if (found == row.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

// The folder read; whatever goes wrong in it (memory, a library's error) is
// that tape's problem, never the collection's end.
TapeFolder readTapeFolderContained(const fs::path& folder) {
    try {
        return readTapeFolder(folder);
    } catch (const std::exception& error) {
        // A stand-alone entry with the folder's name and a damaged outcome takes the tape's place,
        // so it still gets a row with the error's text as its problem.
        TapeFolder tape;
        tape.folder = folder;
        tape.tape = folder.filename().string();
        tape.collectionOutcome = OUTCOME_DAMAGED;
        tape.problems.push_back(folder.filename().string() + UNREADABLE_TEXT + error.what());
        return tape;
    }
}

// working/temp/collection.json, or null when there is none or it is damaged.
json collectionSummary(const fs::path& workingFolder) {
    const auto text = readRegularFile((workingFolder / TEMP_FOLDER / COLLECTION_SUMMARY_FILE).string());
    // Null is the common answer for no summary and for a damaged one; callers test the type before
    // they look inside.
    if (!text) return nullptr;
    try {
        return parseJson(*text);
    } catch (const json::exception&) {
        return nullptr;  // a damaged summary: the folders tell the collection
    }
}

std::string notAnalysedTable(const std::vector<NotAnalysedEntry>& files) {
    // Without such files the page has no heading and no empty table.
    if (files.empty()) return "";
    std::string html = "<h2>Files not analysed</h2>\n<table>\n<tr><th>File</th><th>Reason</th></tr>\n";
    for (const NotAnalysedEntry& file : files)
        html += "<tr class=\"failure\"><td>" + escapeHtml(file.file) + "</td><td>" +
                outcomeBadge(OUTCOME_NOT_ANALYSED) + " " + escapeHtml(file.reason) + "</td></tr>\n";
    return html + "</table>\n";
}

}  // namespace

std::vector<fs::path> collectionTapeFolders(const fs::path& workingFolder) {
    std::vector<fs::path> folders;
    std::error_code error;
    // With an error code given, a temp/ that cannot be opened yields an empty range, and so no
    // tapes, instead of an exception.
    for (const auto& entry : fs::directory_iterator(workingFolder / TEMP_FOLDER, error)) {
        if (!entry.is_directory(error)) continue;
        const fs::path& f = entry.path();
        // Any one of the three files marks a tape's folder, so a run that stopped before writing
        // its output is still found, and unrelated folders are left out.
        if (fs::exists(f / RUN_RECORD_FILE, error) || fs::exists(f / CORVATH_INPUT_FILE, error) ||
            fs::exists(f / OUTPUT_FILE_1, error))
            folders.push_back(f);
    }
    // Directory order is unspecified; sorting gives the same list on each call.
    std::sort(folders.begin(), folders.end());
    return folders;
}

// Lists the tapes by the summary's "Tapes", or by the folders found when there is no such array.
// An empty array counts as a list and gives no tapes; it does not lead to the folder search. With
// a list, folders it does not name are left out.
std::vector<TapeFolder> readCollection(const fs::path& workingFolder) {
    const fs::path temp = workingFolder / TEMP_FOLDER;
    const json summary = collectionSummary(workingFolder);
    // Points into summary, which has to stay alive and unchanged through the loop below.
    const json* listed =
        summary.is_object() && summary.contains("Tapes") && summary["Tapes"].is_array() ? &summary["Tapes"] : nullptr;
    std::vector<TapeFolder> tapes;
    if (!listed) {
        for (const fs::path& folder : collectionTapeFolders(workingFolder))
            tapes.push_back(readTapeFolderContained(folder));
        return tapes;
    }
    size_t number = 0;
    for (const json& row : *listed) {
        // Counts every row from 1, also those skipped below, so the number in a problem text is
        // the row's place in the summary.
        ++number;
        const std::optional<std::string> name = summaryText(row, "Tape");
        if (!name) {
            // No folder can be found for it; the index lists it all the same.
            TapeFolder tape;
            // The third row without a usable name is called by the summary's file name followed by
            // ", tape 3".
            tape.tape = std::string(COLLECTION_SUMMARY_FILE) + SUMMARY_ROW + std::to_string(number);
            tape.folderExists = false;
            tape.collectionOutcome = OUTCOME_DAMAGED;
            // Tells a "Tape" that is absent, or a row that is no object, from one holding another
            // type, whose JSON text is quoted up to QUOTED_BYTES.
            tape.problems.push_back(tape.tape + DAMAGED_TEXT + "\"Tape\"" +
                                    (row.is_object() && row.contains("Tape")
                                         ? " is " + row["Tape"].dump().substr(0, QUOTED_BYTES) + NOT_A_NAME
                                         : std::string(MISSING_TEXT)));
            tapes.push_back(tape);
            continue;
        }
        // Only a plain folder name can be a tape's folder under temp/.
        if (name->empty() || *name == "." || *name == ".." || name->find('/') != std::string::npos) continue;
        const fs::path folder = temp / *name;
        std::error_code error;
        TapeFolder tape;
        if (fs::is_directory(folder, error)) {
            tape = readTapeFolderContained(folder);
        } else {
            tape.folder = folder;
            tape.tape = *name;
            // The tape stays in the list without a folder; tableOf then shows its name without a
            // link.
            tape.folderExists = false;
        }
        // A tape an interrupted collection left undone may keep an earlier run's record.
        if (!tape.runRecord.is_object() || summaryText(row, "Outcome") == std::string(OUTCOME_INTERRUPTED)) {
            // The folder's own record is preferred; the summary's outcome and problem are used
            // only when that record is missing or the summary calls the tape interrupted. A row
            // without a text outcome therefore counts as damaged only when the folder has no
            // record.
            const std::optional<std::string> outcome = summaryText(row, "Outcome");
            const std::optional<std::string> problem = summaryText(row, "Problem");
            tape.collectionOutcome = outcome ? *outcome : OUTCOME_DAMAGED;
            // The summary's word on the tape comes before what its folder lacks.
            std::vector<std::string> fromSummary;
            if (!outcome)
                fromSummary.push_back(std::string(COLLECTION_SUMMARY_FILE) + DAMAGED_TEXT + "\"Outcome\"" + " of " +
                                      *name + MISSING_OR_NOT_TEXT);
            if (problem && !problem->empty()) fromSummary.push_back(*problem);
            // A missing outcome and a summary problem come first, in that order, and push the
            // folder's own problems back.
            tape.problems.insert(tape.problems.begin(), fromSummary.begin(), fromSummary.end());
        }
        tapes.push_back(tape);
    }
    return tapes;
}

// Reads the summary afresh, independently of readCollection. A row with a missing or non-text
// field is kept with that field empty, so the number of files still agrees with the summary.
std::vector<NotAnalysedEntry> readNotAnalysed(const fs::path& workingFolder) {
    const json summary = collectionSummary(workingFolder);
    std::vector<NotAnalysedEntry> files;
    if (!summary.is_object() || !summary.contains("NotAnalysed") || !summary["NotAnalysed"].is_array()) return files;
    for (const json& row : summary["NotAnalysed"])
        files.push_back({summaryText(row, "File").value_or(""), summaryText(row, "Reason").value_or("")});
    return files;
}

// Condenses the tapes into rows, writes the totals and the files not analysed, then the same table
// four times, each in a section whose id is the target of a link in the "Order" line.
std::string collectionPageHtml(const std::vector<TapeFolder>& tapes, const std::string& writtenBy,
                               const std::vector<NotAnalysedEntry>& notAnalysed) {
    std::vector<TapeRow> rows;
    // The rows point into tapes, which the caller keeps alive for the whole call.
    for (const TapeFolder& t : tapes) rows.push_back(rowOf(t));
    size_t failures = 0;
    for (const TapeRow& r : rows)
        if (outcomeIsFailure(r.outcome)) ++failures;

    std::string page = pageStart("Vistrel collection");
    page += "<header>\n<h1>Collection: " + std::to_string(rows.size()) + " tapes</h1>\n<div class=\"sub\">" +
            (failures ? std::to_string(failures) + " need attention; they are listed first."
                      : std::string("Every run ended ok.")) +
            "</div>\n</header>\n";
    page += "<div class=\"facts\">" + totals(rows) + "</div>\n";
    page += notAnalysedTable(notAnalysed);
    page +=
        "<h2>Tapes</h2>\n<p class=\"sorts\">Order: <a href=\"#by-attention\">failures first</a>"
        "<a href=\"#by-name\">name</a><a href=\"#by-irregularities\">most irregularities</a>"
        "<a href=\"#by-duration\">longest</a></p>\n";

    // Sorting a copy moves only the rows; the tapes they point to stay where they are.
    std::vector<TapeRow> order = rows;
    std::stable_sort(order.begin(), order.end(), byName);
    page += "<section class=\"order\" id=\"by-name\">\n" + tableOf(order) + "</section>\n";
    // The sort is stable, so tapes with equally many irregularities keep the name order made just
    // before.
    std::stable_sort(order.begin(), order.end(),
                     [](const TapeRow& a, const TapeRow& b) { return a.tape->video.size() > b.tape->video.size(); });
    page += "<section class=\"order\" id=\"by-irregularities\">\n" + tableOf(order) + "</section>\n";
    // Back to name order first; otherwise ties in duration would keep the order by irregularities.
    std::stable_sort(order.begin(), order.end(), byName);
    // Videos not read have -1 and so come last, after even a length of 0.
    std::stable_sort(order.begin(), order.end(),
                     [](const TapeRow& a, const TapeRow& b) { return a.durationMs > b.durationMs; });
    page += "<section class=\"order\" id=\"by-duration\">\n" + tableOf(order) + "</section>\n";
    std::stable_sort(order.begin(), order.end(), byName);
    // Only failure against no failure is compared: failing B and D among A to D give B, D, A, C.
    // Different kinds of failure are not ranked against each other.
    std::stable_sort(order.begin(), order.end(), [](const TapeRow& a, const TapeRow& b) {
        return outcomeIsFailure(a.outcome) && !outcomeIsFailure(b.outcome);
    });
    page += "<section class=\"default-order\" id=\"by-attention\">\n" + tableOf(order) + "</section>\n";
    page += pageEnd(writtenBy);
    return page;
}
