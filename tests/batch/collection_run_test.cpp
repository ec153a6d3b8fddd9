// vistrel_batch on a small sample collection through GNU parallel: every tape
// analysed with its own log and console file, the summary, a second run that
// does nothing, --force, a changed input, and a name that two videos share.

#include <algorithm>
#include <filesystem>
#include <regex>
#include <set>
#include <string>

#include <sched.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "batch_fixture.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The start line is the reference here: the thread count read from it must turn up in each tape's
// record. The summary, the CSV, the console lines and the files in each tape's folder are then
// held against the same expected outcomes.
TEST(CollectionRun, AnalysesEveryTapeIntoItsFolderAndSummarises) {
    const auto collection = batchtest::makeCollection();
    const auto result = batchtest::runBatch(collection, batchtest::collectionArgs(collection, {"--jobs", "2"}));
    // The damaged tape fails, so not every tape ended ok.
    EXPECT_EQ(result.status, 1) << result.out << result.err;
    // Each tape decodes on the count the start line names.
    std::smatch start;
    // Group 1 is the line start and group 2 the count, so start[2] is the number. The assertion
    // has to stop the test when nothing matches, because stoi throws on the empty text that would
    // be left.
    ASSERT_TRUE(std::regex_search(
        result.out, start,
        std::regex("(^|\n)Analysing 4 of 4 tapes, 2 at once, each decoding on ([0-9]+) threads?\\.\n")))
        << result.out;
    const int threads = std::stoi(start[2]);

    const auto rows = batchtest::summaryRows(collection);
    // The rows are looked up by tape name, so the size also shows that no row stands for anything
    // but a tape. The summary is printed on failure, since the rows come from it.
    ASSERT_EQ(rows.size(), collection.tapes.size()) << batchtest::summaryOf(collection).dump();
    for (const auto& tape : collection.tapes) {
        const std::string name = batchtest::tapeName(tape);
        SCOPED_TRACE(name);
        const fs::path output = batchtest::outputOf(collection, name);
        ASSERT_TRUE(rows.count(name));
        const json& row = rows.at(name);
        EXPECT_EQ(row["Outcome"], tape.expectedOutcome);
        EXPECT_EQ(row["Action"], "ran");
        EXPECT_EQ(batchtest::recordOf(collection, name)["Outcome"], tape.expectedOutcome);
        // Holds for the damaged tape as well: the parameters are recorded even when the video
        // could not be read.
        EXPECT_EQ(batchtest::recordOf(collection, name)["Parameters"]["DecoderThreads"], threads);
        // One line per finished tape on a console that is no terminal.
        EXPECT_NE(result.out.find("\n" + name + ": " + tape.expectedOutcome), std::string::npos) << result.out;

        const std::string console = testing_support::readFile(output / "vistrel_console.txt");
        // A carriage return is how a progress line is redrawn in place on a terminal. In a file it
        // would leave all the intermediate states in one long line.
        EXPECT_EQ(console.find('\r'), std::string::npos) << "the progress is reduced";
        EXPECT_EQ(console.find('\x1b'), std::string::npos) << "a file holds no colours: " << console;
        // A damaged video yields no result files or counts, so for that tape the message in its
        // console file is what is checked.
        if (tape.expectedOutcome == "ok") {
            EXPECT_TRUE(row["Irregularities"].is_number_integer()) << row.dump();
            EXPECT_GE(row["Irregularities"].get<int>(), 1) << "every ok tape has a planted event";
            // The same number is read from two places, the collection's summary and the tape's own
            // record, and must agree.
            EXPECT_EQ(row["CorvathEntries"], batchtest::recordOf(collection, name)["Counts"]["CorvathEntries"]);
            EXPECT_NEAR(row["VideoSeconds"].get<double>(), 2.0, 0.1);
            EXPECT_TRUE(fs::exists(output / "Vistrel_IrregularityFileOutput2.json"));
            EXPECT_NE(console.find("Progress: 100%"), std::string::npos) << console;
            // The tape's whole log is in its folder.
            const std::string log = testing_support::readFile(output / "log.txt");
            EXPECT_NE(log.find("Saved frames are: "), std::string::npos) << log;
            EXPECT_NE(log.find("Processing elapsed time: "), std::string::npos) << log;
        } else {
            EXPECT_NE(console.find("Video unreadable."), std::string::npos) << console;
        }
    }
    EXPECT_FALSE(fs::exists(collection.station / "run" / "log.txt")) << "no shared log in the starting folder";

    const json summary = batchtest::summaryOf(collection);
    // Compared as a whole object, so a further key fails too. The four tapes are split into 3 ok
    // and 1 failed, and there is no NotAnalysed count, which the summary holds when the video
    // folder has other files in it.
    EXPECT_EQ(summary["Counts"],
              (json{{"Tapes", 4}, {"Ok", 3}, {"Failed", 1}, {"NotRun", 0}, {"AnalysedElsewhere", 0}}));
    const std::string csv = testing_support::readFile(collection.working / "temp" / "collection.csv");
    // rfind with 0 as its start finds the text at the very beginning or not at all, so this fixes
    // the names and order of the columns and lets nothing come before them.
    EXPECT_EQ(csv.rfind("tape,file,outcome,irregularities,corvath_entries,video_seconds,wall_seconds,action,started,"
                        "ended,problem\n",
                        0),
              0u);
    EXPECT_NE(csv.find("\n\"tape04_damaged\",\"tape04_damaged.mp4\",\"video-unreadable\","), std::string::npos) << csv;
    EXPECT_NE(csv.find(",\"Video unreadable.\"\n"), std::string::npos) << csv;
    EXPECT_NE(result.out.find("\ntape04_damaged: video-unreadable (Video unreadable.)\n"), std::string::npos)
        << result.out;
    // GNU parallel's job log, in this batch's own folder: its head and a line per tape.
    const std::vector<fs::path> batches = batchtest::batchFolders(collection);
    ASSERT_EQ(batches.size(), 1u);
    const std::string joblog = testing_support::readFile(batches[0] / "joblog");
    // Five line ends: one for the head and four for the tapes. The damaged tape's job has a line
    // like the others.
    EXPECT_EQ(std::count(joblog.begin(), joblog.end(), '\n'), 5) << joblog;
    // The task list carries the same three values as a line of the manifest, video, flag and
    // speed, with tabs in place of the commas. The first tape must be on its first line.
    EXPECT_EQ(testing_support::readFile(batches[0] / "tasks.tsv").rfind("tape01_splice.mp4\tfalse\t15\n", 0), 0u);
    EXPECT_FALSE(fs::exists(collection.working / "temp" / "collection.joblog"));
    // The review pages: the collection's index and each tape's page.
    EXPECT_TRUE(fs::exists(collection.working / "temp" / "index.html"));
    EXPECT_TRUE(fs::exists(batchtest::outputOf(collection, "tape01_splice") / "report.html"));
}

// One collection goes through a chain of runs, and each step builds on the state the step before
// it left. Moving a step or leaving out a stamp changes what the later counts mean.
TEST(CollectionRun, AgainDoesNothingForceRedoesAllAndAChangedInputRedoesItsTape) {
    const auto collection = batchtest::makeCollection();
    const auto args = batchtest::collectionArgs(collection);
    ASSERT_EQ(batchtest::runBatch(collection, args).status, 1);
    // Called again after a run that wrote records, before the next run is judged. Without it a
    // record rewritten by an earlier step would still count as rewritten in a later one.
    const auto stampAll = [&] {
        for (const auto& tape : collection.tapes) batchtest::stampRecord(collection, batchtest::tapeName(tape));
    };
    stampAll();

    const auto again = batchtest::runBatch(collection, args);
    // Nothing ran this time, and the status is still 1: it speaks for the state of the whole
    // collection, not just for the tapes this command analysed.
    EXPECT_EQ(again.status, 1) << "the damaged tape still failed";
    // The damaged tape is among the four that are up to date, 3 ok + 1 failed = 4. A failure
    // caused by the input is kept as a result, since the same input would fail again.
    EXPECT_NE(again.out.find(
                  "Nothing to do: all 4 tapes are up to date and stay as they are (3 ok, 1 failed for their input; "
                  "--retry-failed analyses those again; --force analyses every tape again)."),
              std::string::npos)
        << again.out;
    EXPECT_EQ(again.out.find("Analysing"), std::string::npos) << again.out;
    for (const auto& tape : collection.tapes)
        EXPECT_FALSE(batchtest::recordRewritten(collection, batchtest::tapeName(tape)));
    for (const auto& [name, row] : batchtest::summaryRows(collection)) EXPECT_EQ(row["Action"], "up-to-date") << name;

    // A new Corvath file for one tape: only that tape runs again.
    const fs::path corvath = batchtest::outputOf(collection, "tape02_slow") / "Corvath_IrregularityFileOutput1.json";
    // A blank at the end leaves the JSON's meaning as it was but changes the bytes, and that is
    // enough to run the tape again. The other three stay: 4 - 1 = 3.
    testing_support::writeFile(corvath, testing_support::readFile(corvath) + " ");
    const auto changed = batchtest::runBatch(collection, args);
    EXPECT_NE(changed.out.find("3 of 4 tapes are up to date"), std::string::npos) << changed.out;
    EXPECT_NE(changed.out.find("Analysing 1 of 4 tapes"), std::string::npos) << changed.out;
    EXPECT_TRUE(batchtest::recordRewritten(collection, "tape02_slow"));
    EXPECT_FALSE(batchtest::recordRewritten(collection, "tape01_splice"));
    stampAll();

    // --retry-failed takes the damaged tape only; --force all of them.
    const auto retried = batchtest::runBatch(collection, batchtest::collectionArgs(collection, {"--retry-failed"}));
    // The one tape is the damaged one; the three that ended ok are left alone, of which
    // tape03_turned is checked as an example.
    EXPECT_NE(retried.out.find("Analysing 1 of 4 tapes"), std::string::npos) << retried.out;
    EXPECT_FALSE(batchtest::recordRewritten(collection, "tape03_turned"));
    stampAll();

    const fs::path logins = collection.station / "logins";
    testing_support::writeFile(logins, ":\n");  // this machine, through parallel's login handling
    const auto forced = batchtest::runBatch(
        collection, batchtest::collectionArgs(collection, {"--force", "--sshloginfile", logins.string()}));
    // Forced or not, the damaged tape fails again and gives the 1.
    EXPECT_EQ(forced.status, 1) << forced.out << forced.err;
    EXPECT_NE(forced.out.find("Analysing 4 of 4 tapes"), std::string::npos) << forced.out;
    for (const auto& tape : collection.tapes)
        EXPECT_TRUE(batchtest::recordRewritten(collection, batchtest::tapeName(tape)));
    for (const auto& [name, row] : batchtest::summaryRows(collection)) EXPECT_EQ(row["Action"], "ran") << name;
}

TEST(CollectionRun, AStationFileGoesToEveryTapeAndIsPartOfWhatIsDone) {
    const auto collection = batchtest::makeCollection();
    // Two tapes that both end ok, without the damaged one, so that a status of 0 can be asked for
    // below.
    testing_support::writeFile(collection.manifest, "tape01_splice.mp4,false,15\ntape02_slow.mp4,false,7.5\n");
    // The station's areas, found in the first tape (the configuration's) by
    // the area finder, which reads Corvath's file under the name with its extension.
    const fs::path file = collection.station / "station file.json";
    // The batch keeps this tape's files in temp/tape01_splice, without the extension, so Corvath's
    // file has to be copied here for the finder. The folder is removed again once the station file
    // is saved.
    const fs::path finderFolder = collection.working / "temp" / "tape01_splice.mp4";
    fs::create_directories(finderFolder);
    fs::copy_file(batchtest::outputOf(collection, "tape01_splice") / "Corvath_IrregularityFileOutput1.json",
                  finderFolder / "Corvath_IrregularityFileOutput1.json");
    const auto saved = testing_support::runProgram(
        testing_support::vistrelAreasProgram(),
        {"--config", collection.config.string(), "--templates", collection.templates.string(), "--area-folder",
         collection.station.string(), "--save-station", file.string()},
        collection.station / "run");
    ASSERT_EQ(saved.status, 0) << saved.out << saved.err;
    fs::remove_all(finderFolder);

    const auto taken =
        batchtest::runBatch(collection, batchtest::collectionArgs(collection, {"--station", file.string()}));
    EXPECT_EQ(taken.status, 0) << taken.out << taken.err;
    for (const char* name : {"tape01_splice", "tape02_slow"}) {
        SCOPED_TRACE(name);
        const json record = batchtest::recordOf(collection, name);
        EXPECT_EQ(record.value("Outcome", ""), "ok");
        // The areas themselves come with the measurements the collection asks for.
        EXPECT_EQ(record["Areas"]["Source"], "station");
        EXPECT_TRUE(record["Areas"]["TapeArea"].is_object() && record["Areas"]["CapstanArea"].is_object());
        // The way the file is used is recorded beside the file itself. This value is what differs
        // when the same file is later given as a fallback.
        EXPECT_EQ(record["Parameters"]["StationUse"], "areas");
        EXPECT_EQ(record["Inputs"]["Station"]["Path"], file.string());
        EXPECT_NE(testing_support::readFile(batchtest::outputOf(collection, name) / "vistrel_console.txt")
                      .find("Processing areas taken from the station file " + file.string()),
                  std::string::npos);
        batchtest::stampRecord(collection, name);
    }

    // The same station file, the same use: done.
    const auto again =
        batchtest::runBatch(collection, batchtest::collectionArgs(collection, {"--station", file.string()}));
    // Needs the stamps set in the loop above: the same command a second time must leave both
    // records as they are.
    EXPECT_NE(again.out.find("Nothing to do: all 2 tapes are up to date"), std::string::npos) << again.out;
    for (const char* name : {"tape01_splice", "tape02_slow"})
        EXPECT_FALSE(batchtest::recordRewritten(collection, name));

    // Used as a fallback only: every tape runs again, and searches.
    const auto fallback =
        batchtest::runBatch(collection, batchtest::collectionArgs(collection, {"--station-fallback", file.string()}));
    EXPECT_EQ(fallback.status, 0) << fallback.out << fallback.err;
    // The station file has not changed, only the option it is given with, and that alone makes
    // both tapes due again.
    EXPECT_NE(fallback.out.find("Analysing 2 of 2 tapes"), std::string::npos) << fallback.out;
    for (const char* name : {"tape01_splice", "tape02_slow"}) {
        SCOPED_TRACE(name);
        const json record = batchtest::recordOf(collection, name);
        // As a fallback the file is not used while the run's own search finds the areas, so the
        // source is the search although a station file was given.
        EXPECT_EQ(record["Areas"]["Source"], "search");
        EXPECT_EQ(record["Parameters"]["StationUse"], "fallback");
    }
}

// An area folder the runs cannot write to (the installed programs started
// outside a station folder): each run ends ok all the same, and its line says
// how many warnings it printed.
TEST(CollectionRun, ATapesLineCountsTheWarningsOfARunThatEndedOk) {
    const auto collection = batchtest::makeCollection();
    testing_support::writeFile(collection.manifest, "tape01_splice.mp4,false,15\n");
    const fs::path areaFiles = collection.station / "AreaJSONs" / "Auto";
    // The folder is replaced by a plain file of the same name. Nothing can be created below a
    // plain file, whatever rights the user has, so the write fails for root too, which taking away
    // permissions would not achieve.
    fs::remove_all(areaFiles);
    testing_support::writeFile(areaFiles, "not a folder");
    const auto result = batchtest::runBatch(collection, batchtest::collectionArgs(collection));
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    const json record = batchtest::recordOf(collection, "tape01_splice");
    EXPECT_EQ(record.value("Outcome", ""), "ok");
    // Exactly one warning, which fits the singular "1 warning" in the tape's line below. The
    // assertion also guards the read of the first element.
    ASSERT_EQ(record["Warnings"].size(), 1u) << record.dump();
    EXPECT_EQ(record["Warnings"][0], "Warning: cannot write " + (areaFiles / "tape01_splice.json").string());
    // The counts and times vary with the analysis, so the pattern fixes just their form. The line
    // break after "warning" shows that the line ends there, with no plural and nothing added.
    EXPECT_TRUE(std::regex_search(result.out, std::regex("\ntape01_splice: ok, [0-9]+ irregularities, [0-9]+ Corvath "
                                                         "entries, [0-9:]+ of video in [0-9:]+, 1 warning\n")))
        << result.out;
}

TEST(CollectionRun, ANameTwoVideosShareStopsEverythingBeforeItRuns) {
    const auto collection = batchtest::makeCollection();
    const fs::path videos = collection.working / "PreservationAudioVisualFile";
    // The results folder is named after the file without its extension, so tape01_splice.mp4 and
    // tape01_splice.mov would both write to temp/tape01_splice.
    fs::copy_file(videos / "tape01_splice.mp4", videos / "tape01_splice.mov");
    // The working folder's videos, not the manifest: both files are found.
    const auto result = batchtest::runBatch(
        collection, {"--working", collection.working.string(), "--config", collection.config.string(), "--templates",
                     collection.templates.string(), "--area-folder", collection.station.string()});
    EXPECT_EQ(result.status, 255);
    EXPECT_NE(result.err.find("These videos cannot be analysed as one collection:"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("temp/tape01_splice would hold the results of tape01_splice.mov and tape01_splice.mp4"),
              std::string::npos)
        << result.err;
    // The tapes without a clash are checked too: one shared name refuses the collection as a
    // whole, before a single tape has run.
    for (const auto& tape : collection.tapes)
        EXPECT_TRUE(batchtest::recordOf(collection, batchtest::tapeName(tape)).empty())
            << "nothing ran: " << tape.filesName;
    // No summary is written either, so a refused collection cannot be taken for one that ran.
    EXPECT_FALSE(fs::exists(collection.working / "temp" / "collection.json"));
}

// The collection chooses the decoder threads once: the cores it may use
// shared among the tapes that run at once, so that a few tapes on many cores
// still use them all; --decoder-threads overrides it. The count is not part
// of what makes a tape done: an intact tape's results are the same on every count.
TEST(CollectionRun, EachTapeDecodesOnTheCoresSharedAmongTheTapesAtOnce) {
    // The expected counts are worked out from the processors this machine allows, so the test
    // holds on one core as well as on many.
    const auto collection = batchtest::makeCollection();
    cpu_set_t all;
    ASSERT_EQ(::sched_getaffinity(0, sizeof(all), &all), 0);
    // Capped at 4 to keep the shares small and alike on large machines: 16 allowed processors give
    // 4, and 2 give 2. The mask is read for this process, which may have fewer processors than the
    // machine.
    const int cores = std::min(4, CPU_COUNT(&all));
    // The command, and every run it starts, on the first `cores` processors.
    const cpu_set_t narrow = testing_support::firstProcessors(all, cores);
    // Each command in this test goes through here, so that all of them see the same narrow set.
    // With 0 as its pid, sched_setaffinity binds the process that calls it, and children inherit
    // the binding through fork and exec.
    const auto run = [&](const std::vector<std::string>& more) {
        return testing_support::runProgram(batchtest::batchProgram(), batchtest::collectionArgs(collection, more),
                                           collection.station / "run", {},
                                           [&] { ::sched_setaffinity(0, sizeof(narrow), &narrow); });
    };
    // The full stop belongs to the text searched for, so the count has to end the start line, with
    // the singular for 1.
    const auto threadsText = [](int threads) {
        return std::to_string(threads) + (threads == 1 ? " thread." : " threads.");
    };
    // A record without a count gives 0, which is no valid count and so fails the comparison
    // instead of throwing.
    const auto recordedThreads = [&](const std::string& tape) {
        return batchtest::recordOf(collection, tape)["Parameters"].value("DecoderThreads", 0);
    };

    // Whole division, with at least one thread: 4 cores for two tapes give 2 each, 3 cores give 1,
    // and a single core gives 1 and not 0.
    const int shared = std::max(1, cores / 2);
    const auto two = run({"--jobs", "2"});
    EXPECT_NE(two.out.find("Analysing 4 of 4 tapes, 2 at once, each decoding on " + threadsText(shared)),
              std::string::npos)
        << two.out;
    for (const auto& tape : collection.tapes) EXPECT_EQ(recordedThreads(batchtest::tapeName(tape)), shared);

    // Another count now (the cores among four tapes) redoes nothing.
    const auto again = run({});
    // With 4 cores the default would now be 4 / 4 = 1 thread where the records say 2, and still no
    // tape is due.
    EXPECT_NE(again.out.find("Nothing to do: all 4 tapes are up to date"), std::string::npos) << again.out;

    // One tape takes every core.
    testing_support::writeFile(collection.manifest, "tape01_splice.mp4,false,15\n");
    // --force because this tape is already done. The line still says as many at once as there are
    // cores, but the cores are shared among the tapes there are to run: 4 / 1 = 4 for the single
    // tape.
    const auto one = run({"--force"});
    EXPECT_NE(one.out.find("Analysing 1 of 1 tapes, " + std::to_string(cores) + " at once, each decoding on " +
                           threadsText(cores)),
              std::string::npos)
        << one.out;
    EXPECT_EQ(recordedThreads("tape01_splice"), cores);

    // A given count is taken as it is, even when the command has fewer than 3 processors.
    const auto given = run({"--force", "--decoder-threads", "3"});
    EXPECT_NE(given.out.find("Analysing 1 of 1 tapes, " + std::to_string(cores) + " at once, each decoding on " +
                             threadsText(3)),
              std::string::npos)
        << given.out;
    EXPECT_EQ(recordedThreads("tape01_splice"), 3);
    EXPECT_EQ(recordedThreads("tape02_slow"), shared) << "a tape this command did not run keeps its record";

    // A Slurm task decodes on the cores Slurm gives it, unless a count is given.
    for (const auto& [more, threads] : std::vector<std::pair<std::vector<std::string>, const char*>>{
             {{"--slurm", "--force", "--cpus-per-task", "5"}, "5"},
             {{"--slurm", "--force", "--cpus-per-task", "5", "--decoder-threads", "2"}, "2"}}) {
        const auto written = run(more);
        ASSERT_EQ(written.status, 0) << written.out << written.err;
        std::vector<fs::path> scripts;
        // The name of the folder the batch makes is not known here, so the folders are listed and
        // the last by name is taken.
        for (const auto& folder : fs::directory_iterator(collection.working / "temp" / "collection_slurm"))
            scripts.push_back(folder.path() / "array.sbatch");
        ASSERT_FALSE(scripts.empty());
        std::sort(scripts.begin(), scripts.end());
        const std::string script = testing_support::readFile(scripts.back());
        // Each argument stands in quotes of its own in the script. The closing quote after the
        // number keeps a longer one, such as 50, from passing for 5.
        EXPECT_NE(script.find(" '--decoder-threads' '" + std::string(threads) + "'"), std::string::npos) << script;
        // Removed so that the next case finds its own script and not this one.
        fs::remove_all(scripts.back().parent_path());
    }
}

TEST(CollectionRun, CommandLineMistakesEndWith255) {
    const auto collection = batchtest::makeCollection();
    // Each case pairs a command line with a part of the message it must give. The numbers lie just
    // outside what is allowed: 0 for --jobs, and 65 where --decoder-threads ends at 64. A login
    // file that does not exist and a folder in its place get the same message.
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{}, "the option '--working' is required but missing"},
        {{"--working", collection.working.string(), "--speed", "10"}, "--speed must be 7.5 or 15"},
        {{"--working", collection.working.string(), "--jobs", "0"}, "--jobs must be at least 1"},
        {{"--working", collection.working.string(), "--decoder-threads", "65"},
         "--decoder-threads takes a whole number from 1 to 64, not 65"},
        {{"--working", collection.working.string(), "--submit"}, "--submit goes with --slurm"},
        {{"--working", collection.working.string(), "--manifest", (collection.station / "none.csv").string()},
         "the manifest cannot be read"},
        {{"--working", collection.working.string(), "--sshloginfile", (collection.station / "no hosts").string()},
         "--sshloginfile cannot be read: "},
        {{"--working", collection.working.string(), "--sshloginfile", collection.station.string()},
         "--sshloginfile cannot be read: "},
    };
    for (const auto& c : cases) {
        const auto result = batchtest::runBatch(collection, c.args);
        // The message is shown on failure to tell which case it was. It must be on the error
        // output, not among the lines about tapes.
        EXPECT_EQ(result.status, 255) << c.message;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    }
    // One red line.
    EXPECT_EQ(batchtest::runBatch(collection, {}).err,
              "\e[91mvistrel_batch: the option '--working' is required but missing (see --help)\e[0m\n");
}

}  // namespace
