// The collection's summary rows from run records, its two files, its counts,
// and what the command prints while the tapes run.

#include <chrono>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "batch/collection_progress.h"
#include "batch/summary.h"
#include "test_support.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Sets just the two names; the other fields of the tape keep their defaults.
CollectionTape tapeNamed(const std::string& name) {
    CollectionTape tape;
    tape.filesName = name + ".mp4";
    tape.name = name;
    return tape;
}

// Four tapes stand for the four ways a row can be counted: an ok record, a failed one, no record
// at all, and a tape locked by another run. The same rows then go through the counts and both
// files, so a value can be followed from record to output.
TEST(Summary, RowsComeFromTheRecordsAndBothFilesAgree) {
    const fs::path working = testing_support::makeTestFolder();
    const fs::path temp = working / "temp";
    // The comma and quotes in the folder's name make the CSV escape it. The expected values follow
    // from this record: 61500 ms are 61.5 video seconds, and 10:00:00 to 10:01:05 are 65 wall
    // seconds.
    testing_support::writeFile(
        temp / "ok, \"quoted\"" / "vistrel_run.json",
        json{{"Outcome", "ok"},
             {"Counts", {{"Irregularities", 3}, {"CorvathEntries", 5}, {"CorvathPictures", 5}}},
             {"Video", {{"DurationMs", 61500}}},
             {"Started", "2026-12-21T10:00:00Z"},
             {"Ended", "2026-12-21T10:01:05Z"},
             {"Warnings", json::array({"Warning: cannot write x"})},
             {"Outputs", {{"Vistrel_IrregularityFileOutput1.json", 2}, {"Vistrel_IrregularityFileOutput2.json", 2}}}}
            .dump());
    // Each output must exist and match its recorded 2, the length of "{}". Without these files the
    // ok record would be reported as not-run, as the emptied folder below shows.
    for (const char* output : {"Vistrel_IrregularityFileOutput1.json", "Vistrel_IrregularityFileOutput2.json"})
        testing_support::writeFile(temp / "ok, \"quoted\"" / output, "{}");
    // Has no Video entry, so its video_seconds field stays empty in the CSV. Of its two warnings
    // the last one becomes the row's problem.
    testing_support::writeFile(temp / "bad" / "vistrel_run.json",
                               json{{"Outcome", "video-unreadable"},
                                    {"Counts", {{"Irregularities", 0}, {"CorvathEntries", 2}}},
                                    {"Started", "2026-12-21T10:00:00Z"},
                                    {"Ended", "2026-12-21T10:00:01Z"},
                                    {"Warnings", json::array({"first", "Video unreadable."})}}
                                   .dump());
    std::vector<SummaryRow> rows = {summaryRowOf(tapeNamed("ok, \"quoted\""), temp / "ok, \"quoted\"", ACTION_RAN),
                                    summaryRowOf(tapeNamed("bad"), temp / "bad", ACTION_UP_TO_DATE),
                                    summaryRowOf(tapeNamed("new"), temp / "new", ACTION_NONE)};
    // A locked tape also has the outcome not-run, but it is counted as analysed elsewhere and not
    // as not run; each of the four rows therefore lands in exactly one count.
    SummaryRow held = summaryRowOf(tapeNamed("held"), temp / "held", ACTION_LOCKED);
    rows.push_back(held);

    EXPECT_EQ(rows[0].irregularities, 3);
    EXPECT_EQ(rows[0].corvathEntries, 5);
    EXPECT_DOUBLE_EQ(rows[0].videoSeconds, 61.5);
    EXPECT_EQ(rows[0].wallSeconds, 65);
    EXPECT_EQ(rows[0].problem, "") << "an ok tape has no problem, warnings or not";
    EXPECT_EQ(rows[0].warnings, 1);
    EXPECT_EQ(rows[1].warnings, 2);
    EXPECT_EQ(rows[2].warnings, 0);
    EXPECT_EQ(rows[1].problem, "Video unreadable.");
    EXPECT_EQ(rows[2].outcome, OUTCOME_NOT_RUN);
    // -1 marks an unknown number, unlike the real 0 of the failed tape. It becomes an empty field
    // in the CSV and null in the JSON.
    EXPECT_EQ(rows[2].irregularities, -1);

    // An ok record whose files are gone since: not what the folder holds.
    const fs::path emptied = temp / "emptied";
    // The copied record still says ok and names both outputs, so removing one file is the only
    // difference that can turn the outcome into not-run.
    fs::copy(temp / "ok, \"quoted\"", emptied);
    fs::remove(emptied / "Vistrel_IrregularityFileOutput2.json");
    const SummaryRow gone = summaryRowOf(tapeNamed("emptied"), emptied, ACTION_UP_TO_DATE);
    EXPECT_EQ(gone.outcome, OUTCOME_NOT_RUN);
    EXPECT_EQ(gone.problem, "an output is missing or changed: Vistrel_IrregularityFileOutput2.json");
    fs::remove_all(emptied);

    const SummaryCounts counts = countRows(rows);
    EXPECT_EQ(counts.tapes, 4);
    EXPECT_EQ(counts.ok, 1);
    EXPECT_EQ(counts.failed, 1);
    EXPECT_EQ(counts.notRun, 1);
    EXPECT_EQ(counts.analysedElsewhere, 1);

    std::string error;
    ASSERT_TRUE(writeSummary(temp, rows, working.string(), "1.1.0", error)) << error;
    // Compared as a whole text, which fixes the column order, the quotes around each data field
    // and the doubling of quotes inside one: the name ok, "quoted" is written with two quotes on
    // each side of the word, besides the closing one.
    EXPECT_EQ(
        testing_support::readFile(temp / "collection.csv"),
        "tape,file,outcome,irregularities,corvath_entries,video_seconds,wall_seconds,action,started,ended,problem\n"
        "\"ok, \"\"quoted\"\"\",\"ok, \"\"quoted\"\".mp4\",\"ok\",\"3\",\"5\",\"61.5\",\"65\",\"ran\","
        "\"2026-12-21T10:00:00Z\",\"2026-12-21T10:01:05Z\",\"\"\n"
        "\"bad\",\"bad.mp4\",\"video-unreadable\",\"0\",\"2\",\"\",\"1\",\"up-to-date\",\"2026-12-21T10:00:00Z\","
        "\"2026-12-21T10:00:01Z\",\"Video unreadable.\"\n"
        "\"new\",\"new.mp4\",\"not-run\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\"\n"
        "\"held\",\"held.mp4\",\"not-run\",\"\",\"\",\"\",\"\",\"analysed-elsewhere\",\"\",\"\",\"\"\n");
    const json summary = json::parse(testing_support::readFile(temp / "collection.json"));
    EXPECT_EQ(summary["Counts"],
              (json{{"Tapes", 4}, {"Ok", 1}, {"Failed", 1}, {"NotRun", 1}, {"AnalysedElsewhere", 1}}));
    EXPECT_EQ(summary["WorkingPath"], working.string());
    ASSERT_EQ(summary["Tapes"].size(), 4u);
    EXPECT_EQ(summary["Tapes"][0]["Tape"], "ok, \"quoted\"");
    EXPECT_EQ(summary["Tapes"][0]["VideoSeconds"], 61.5);
    EXPECT_TRUE(summary["Tapes"][2]["Irregularities"].is_null());
    // No file with .tmp in its name may remain beside the two summary files once writeSummary has
    // succeeded.
    for (const auto& entry : fs::directory_iterator(temp))
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
}

// The rows of a CSV text as RFC 4180 reads them (quoted fields may hold
// commas, quotes and line breaks).
std::vector<std::vector<std::string>> csvRows(const std::string& text) {
    // Starts with one empty row so that rows.back() is valid from the first character on.
    std::vector<std::vector<std::string>> rows(1);
    std::string field;
    bool quoted = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Must be tested before the single quote below: inside a quoted field two quotes stand for
        // one, and ++i skips the second. Taken singly, they would close and reopen the field and
        // the quote would be lost.
        if (quoted && c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
            field += '"';
            ++i;
        } else if (c == '"') {
            // A lone quote only switches the state and is not stored. While it is on, commas and
            // line feeds fall through to the last branch and become part of the field.
            quoted = !quoted;
        } else if (!quoted && c == ',') {
            rows.back().push_back(field);
            field.clear();
        } else if (!quoted && c == '\n') {
            rows.back().push_back(field);
            field.clear();
            rows.emplace_back();
        } else {
            field += c;
        }
    }
    // Rows are expected to end in a line feed. The last one opens a row that gets no fields, which
    // is dropped so that it does not count.
    if (rows.back().empty()) rows.pop_back();
    return rows;
}

// Texts from names, records and messages that could shift a column, split a
// row or run as a spreadsheet formula; each goes into every text field.
TEST(Summary, CsvKeepsEveryHostileTextInItsOwnFieldAndNeverAsAFormula) {
    // text goes into the row and field is what a CSV reader must get back. A first character of =,
    // +, -, @, tab or carriage return gains an apostrophe; a=b stays as it is, since only the
    // start of a field makes a formula.
    const struct {
        std::string text, field;
    } cases[] = {
        {"plain", "plain"},
        {"a,b", "a,b"},
        {"say \"hi\"", "say \"hi\""},
        {"line\nfeed", "line\nfeed"},
        {"carriage\rreturn", "carriage\rreturn"},
        {"=HYPERLINK(\"http://x\",\"y\")", "'=HYPERLINK(\"http://x\",\"y\")"},
        {"+1+1", "'+1+1"},
        {"-2+3", "'-2+3"},
        {"@SUM(A1)", "'@SUM(A1)"},
        {"\t=1", "'\t=1"},
        {"\r=1", "'\r=1"},
        {"a=b", "a=b"},
        {"", ""},
    };
    for (const auto& hostile : cases) {
        SCOPED_TRACE(hostile.text);
        SummaryRow row;
        // Fills the seven text fields at once; they are the columns 0, 1, 2 and 7 to 10 checked
        // below. The numbers between them show whether a text has shifted a column.
        row.tape = row.filesName = row.outcome = row.action = row.started = row.ended = row.problem = hostile.text;
        row.irregularities = 2;
        const auto rows = csvRows(summaryCsv({row}));
        // The heading is row 0 and the data row 1, so a line break that escaped its quotes would
        // give more than 2 rows.
        ASSERT_EQ(rows.size(), 2u);
        ASSERT_EQ(rows[1].size(), 11u);
        for (const int column : {0, 1, 2, 7, 8, 9, 10}) EXPECT_EQ(rows[1][column], hostile.field) << column;
        EXPECT_EQ(rows[1][3], "2");
        EXPECT_EQ(rows[1][4], "") << "unknown";
    }
}

TEST(CollectionProgress, TimeLeftFollowsTheVideoSecondsDonePerWallSecond) {
    CollectionProgress progress;
    progress.tapes = 4;
    // A fixed point instead of the real clock: the functions get the current time as an argument,
    // so the results are exact and need no waiting.
    const auto start = std::chrono::steady_clock::time_point{};
    progress.start = start;
    progress.bytesLeft = 3000;
    // With nothing finished there is no rate to work from; a negative result means unknown, and
    // the progress text says so.
    EXPECT_LT(secondsLeft(progress, start + std::chrono::seconds(10)), 0) << "nothing finished yet";
    EXPECT_EQ(terminalProgressText(progress, start + std::chrono::seconds(10)),
              "\rTapes: 0 of 4 done, 0 failed, time left: unknown        ");
    // One tape of 1000 bytes and 600 video seconds took 300 s: 2 video seconds
    // per wall second; 3000 bytes left are 1800 video seconds, 900 s.
    progress.done = 1;
    progress.videoSecondsDone = 600;
    progress.bytesDone = 1000;
    EXPECT_DOUBLE_EQ(secondsLeft(progress, start + std::chrono::seconds(300)), 900.0);
    // done stays 1, so a failed tape is one of the done tapes and not an addition to them.
    progress.failed = 1;
    EXPECT_EQ(terminalProgressText(progress, start + std::chrono::seconds(300)),
              "\rTapes: 1 of 4 done, 1 failed, about 0:15:00 left        ");
    // 3725 is 1 hour (3600), 2 minutes (120) and 5 seconds; the hours are not padded. A negative
    // time is shown as zero.
    EXPECT_EQ(clockText(3725), "1:02:05");
    EXPECT_EQ(clockText(-5), "0:00:00");
}

TEST(CollectionProgress, FinishedTapeLines) {
    TapeResult result;
    result.tape = "tape01";
    result.action = ACTION_RAN;
    SummaryRow row;
    row.outcome = OUTCOME_OK;
    row.irregularities = 2;
    row.corvathEntries = 4;
    // Rounded, not cut: 3599.6 gives 1:00:00, where dropping the fraction would give 0:59:59.
    row.videoSeconds = 3599.6;
    row.wallSeconds = 61;
    EXPECT_EQ(finishedTapeLine(result, row),
              "tape01: ok, 2 irregularities, 4 Corvath entries, 1:00:00 of video in 0:01:01");
    // An ok run that printed warnings (an area file it could not write) says how many.
    row.warnings = 1;
    EXPECT_EQ(finishedTapeLine(result, row),
              "tape01: ok, 2 irregularities, 4 Corvath entries, 1:00:00 of video in 0:01:01, 1 warning");
    row.warnings = 3;
    EXPECT_EQ(finishedTapeLine(result, row),
              "tape01: ok, 2 irregularities, 4 Corvath entries, 1:00:00 of video in 0:01:01, 3 warnings");
    row.warnings = 0;
    // Any outcome other than ok swaps the numbers for the problem in brackets, although the row
    // still holds its counts. With the problem empty the brackets go too.
    row.outcome = "areas-not-found";
    row.problem = "Processing area not found. Try changing JSON parameters.";
    EXPECT_EQ(finishedTapeLine(result, row),
              "tape01: areas-not-found (Processing area not found. Try changing JSON parameters.)");
    row.problem.clear();
    EXPECT_EQ(finishedTapeLine(result, row), "tape01: areas-not-found");
    // The action decides before the outcome does: a locked tape's line leaves out the row's
    // outcome, and an up-to-date one gives it without counts or times.
    result.action = ACTION_LOCKED;
    EXPECT_EQ(finishedTapeLine(result, row), "tape01: analysed by another run right now, left to it");
    result.action = ACTION_UP_TO_DATE;
    row.outcome = OUTCOME_OK;
    EXPECT_EQ(finishedTapeLine(result, row), "tape01: up to date (ok)");
}

}  // namespace
