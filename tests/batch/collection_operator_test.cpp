// An archive's operator at work, with real GNU parallel: camera files with
// upper-case extensions and other files in the video folder.

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "batch_fixture.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

fs::path videoFolder(const samplecollection::SampleCollection& collection) {
    return collection.working / "PreservationAudioVisualFile";
}

// Only the first tape stays in the video folder, under an upper-case
// extension as a camera writes it, beside a file that is no video.
void keepCameraTapeAndNotes(const samplecollection::SampleCollection& collection) {
    const fs::path videos = videoFolder(collection);
    for (const auto& tape : collection.tapes)
        if (tape.filesName != "tape01_splice.mp4") fs::remove(videos / tape.filesName);
    // The stem stays the same, so the tape's results are still looked up under tape01_splice,
    // whatever the case of the extension.
    fs::rename(videos / "tape01_splice.mp4", videos / "tape01_splice.MP4");
    testing_support::writeFile(videos / "notes.txt", "reel box scanned separately");
}

TEST(Operator, UpperCaseVideosAreAnalysedAndEveryOtherFileIsNamedOnce) {
    const auto collection = batchtest::makeCollection();
    keepCameraTapeAndNotes(collection);
    const auto result = batchtest::runBatch(collection, batchtest::folderArgs(collection));
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    // Matched as one string across the line break, so the line naming the other file has to come
    // directly before the start line. The 1 of 1 shows that notes.txt is not counted as a tape.
    EXPECT_NE(result.out.find("Not analysed: notes.txt (not an .avi, .mp4 or .mov video)\nAnalysing 1 of 1 tapes"),
              std::string::npos)
        << result.out;
    EXPECT_EQ(batchtest::recordOf(collection, "tape01_splice").value("Outcome", ""), "ok");

    const json summary = batchtest::summaryOf(collection);
    EXPECT_EQ(summary["Counts"]["Tapes"], 1);
    EXPECT_EQ(summary["Counts"]["NotAnalysed"], 1);
    EXPECT_EQ(summary["Tapes"][0]["File"], "tape01_splice.MP4");
    // The array is compared whole: a second entry for notes.txt, or one more key in its entry,
    // fails here.
    EXPECT_EQ(summary["NotAnalysed"],
              json::parse(R"([{"File":"notes.txt","Reason":"not an .avi, .mp4 or .mov video"}])"));
    // A row has the eleven columns of the CSV's head line: an empty tape, the file, the outcome,
    // seven empty fields from irregularities to ended, and the reason in the problem column.
    const std::string csv = testing_support::readFile(collection.working / "temp" / "collection.csv");
    // A row of its own: no tape, the file, the word and the reason.
    EXPECT_NE(
        csv.find("\n\"\",\"notes.txt\",\"not-analysed\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"not an .avi, .mp4 or "
                 ".mov video\"\n"),
        std::string::npos)
        << csv;
    const std::string index = testing_support::readFile(collection.working / "temp" / "index.html");
    EXPECT_NE(index.find("<h2>Files not analysed</h2>"), std::string::npos);
    EXPECT_NE(index.find("<td>notes.txt</td>"), std::string::npos) << index;

    // Only other files: nothing to analyse, and still each is named.
    fs::remove(videoFolder(collection) / "tape01_splice.MP4");
    const auto none = batchtest::runBatch(collection, batchtest::folderArgs(collection));
    // 255 is also what a mistake on the command line gives. It keeps a collection that never began
    // apart from one that ran with failures (1) or left tapes to another run (2).
    EXPECT_EQ(none.status, 255);
    EXPECT_NE(none.out.find("Not analysed: notes.txt (not an .avi, .mp4 or .mov video)\n"), std::string::npos)
        << none.out;
    EXPECT_NE(none.err.find("No video in "), std::string::npos) << none.err;
}

// What makes a tape up to date is the content of its inputs. The first half changes times and
// keeps the content, the second changes one byte and keeps the size, so neither a check by time
// nor one by size would pass both.
TEST(Operator, InputsTouchedButUnchangedRunNothingAgain) {
    const auto collection = batchtest::makeCollection();
    const auto args = batchtest::collectionArgs(collection);
    ASSERT_EQ(batchtest::runBatch(collection, args).status, 1) << "the damaged tape fails";
    // The stamps mark the records of the first run, and recordRewritten below tells by them
    // whether a later run wrote a record anew. They have to be set after that run and before the
    // next.
    for (const auto& tape : collection.tapes) batchtest::stampRecord(collection, batchtest::tapeName(tape));

    // A save without change, a checkout, an rsync without times: new times, the same content.
    const auto now = fs::file_time_type::clock::now() + std::chrono::hours(1);
    // An hour ahead of the clock is later than anything the first run wrote, so a comparison of
    // file times would find every input newer than its results.
    fs::last_write_time(collection.config, now);
    fs::last_write_time(collection.templates / "readingHead.png", now);
    for (const auto& tape : collection.tapes) {
        fs::last_write_time(videoFolder(collection) / tape.filesName, now);
        fs::last_write_time(
            batchtest::outputOf(collection, batchtest::tapeName(tape)) / "Corvath_IrregularityFileOutput1.json", now);
    }
    const auto again = batchtest::runBatch(collection, args);
    EXPECT_NE(again.out.find("Nothing to do: all 4 tapes are up to date"), std::string::npos) << again.out;
    for (const auto& tape : collection.tapes)
        EXPECT_FALSE(batchtest::recordRewritten(collection, batchtest::tapeName(tape))) << tape.filesName;

    // The same size, another content: that tape runs again.
    const fs::path corvath = batchtest::outputOf(collection, "tape02_slow") / "Corvath_IrregularityFileOutput1.json";
    std::string text = testing_support::readFile(corvath);
    // find gives the place of the opening quote, and the character after it is the capital I, so
    // "IrregularityID" becomes "irregularityID" in its first occurrence. The key must be in the
    // file for the index to mean this.
    text[text.find("\"IrregularityID\"") + 1] = 'i';  // an unknown key, the file the same size
    testing_support::writeFile(corvath, text);
    const auto changed = batchtest::runBatch(collection, args);
    EXPECT_NE(changed.out.find("Analysing 1 of 4 tapes"), std::string::npos) << changed.out;
    EXPECT_TRUE(batchtest::recordRewritten(collection, "tape02_slow"));
}

TEST(Operator, ATapeWhoseVideoMayNotBeReadIsTriedAgainOnTheNextRun) {
    const auto collection = batchtest::makeCollection();
    testing_support::writeFile(collection.manifest, "tape01_splice.mp4,false,15\ntape02_slow.mp4,false,7.5\n");
    const fs::path video = videoFolder(collection) / "tape02_slow.mp4";
    // Root can read a file that has no permission bits at all, so the missing rights show only
    // when the command runs as an ordinary user. That is why asUser goes into the runs below.
    fs::permissions(video, fs::perms::none);
    fs::create_directories(collection.station / "home");
    const auto asUser = testing_support::unprivilegedRun(collection.station);
    // The three runs share this one call, with the same user, HOME and arguments, so that the
    // file's mode is the one thing that differs between them.
    const auto run = [&] {
        return testing_support::runProgram(batchtest::batchProgram(), batchtest::collectionArgs(collection),
                                           collection.station / "run",
                                           {{"HOME", (collection.station / "home").string()}}, asUser);
    };

    const auto first = run();
    EXPECT_EQ(first.status, 1) << first.out << first.err;
    EXPECT_NE(first.out.find("\ntape02_slow: input-unreadable (Video unreadable: no permission to read " +
                             video.string() + ".)\n"),
              std::string::npos)
        << first.out;
    EXPECT_EQ(batchtest::summaryRows(collection)["tape02_slow"]["Outcome"], "input-unreadable");

    // Nothing about the file changed, and still the tape is tried again.
    const auto second = run();
    // The first tape is done and the second is tried again, hence 1 of 2. An input-unreadable
    // outcome is thus treated unlike the video-unreadable one of a damaged tape, which stays as it
    // is until --retry-failed or --force.
    EXPECT_NE(second.out.find("Analysing 1 of 2 tapes"), std::string::npos) << second.out;
    EXPECT_EQ(second.out.find("Nothing to do"), std::string::npos) << second.out;

    // The README's remedy: the rights mended, the next run analyses it.
    fs::permissions(video,
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    const auto mended = run();
    EXPECT_EQ(mended.status, 0) << mended.out << mended.err;
    // Still 1 of 2: the tape that was ok from the start is not analysed again because its
    // neighbour was mended.
    EXPECT_NE(mended.out.find("Analysing 1 of 2 tapes"), std::string::npos) << mended.out;
    EXPECT_EQ(batchtest::recordOf(collection, "tape02_slow").value("Outcome", ""), "ok");
}

TEST(Operator, AStoppedCollectionEndsItsRunsAndWritesWhatItDid) {
    // The expected status is 128 plus the signal's number: 128 + 2 = 130 for SIGINT and 128 + 15 =
    // 143 for SIGTERM.
    for (const auto& [signal, status] : {std::pair{SIGINT, 130}, std::pair{SIGTERM, 143}}) {
        SCOPED_TRACE(signal);
        // Made anew for each signal, so that the second round does not find tapes the first one
        // finished.
        const auto collection = batchtest::makeCollection(8.0);
        const auto args = batchtest::collectionArgs(collection, {"--jobs", "1"});
        const fs::path output = collection.station / "first.txt";
        const pid_t batch = batchtest::startBatch(collection, args, output);
        // One tape after the other: stopped while the second one runs.
        const bool secondRunning = batchtest::waitUntil(
            [&] {
                return batchtest::recordOf(collection, "tape01_splice").value("Outcome", "") == "ok" &&
                       batchtest::runOf(collection, "tape02_slow") > 0;
            },
            60000);
        ::kill(batch, signal);
        // Unlike SIGKILL, these signals can be caught, so the batch ends by itself with a status
        // of its own and has time to write its summary.
        EXPECT_EQ(batchtest::waitFor(batch), status);
        ASSERT_TRUE(secondRunning) << testing_support::readFile(output);
        // Checked once, without waiting: the runs must be gone by the time the batch has exited.
        // After a SIGKILL of the batch, the test in collection_kill_test.cpp allows them ten
        // seconds instead.
        EXPECT_TRUE(batchtest::runsOf(collection).empty()) << "the runs end before the collection does";

        const std::string said = testing_support::readFile(output);
        const std::string name = signal == SIGINT ? "SIGINT" : "SIGTERM";
        EXPECT_NE(said.find(name + ": the collection stopped its runs; the summary holds what was done."),
                  std::string::npos)
            << said;
        const auto rows = batchtest::summaryRows(collection);
        // Tapes that never started have a row too. The assertion also guards the at() calls below,
        // which throw for a name that is missing.
        ASSERT_EQ(rows.size(), 4u) << said;
        EXPECT_EQ(rows.at("tape01_splice")["Outcome"], "ok");
        EXPECT_EQ(rows.at("tape01_splice")["Action"], "ran");
        // The second tape may have ended just before the signal arrived.
        const bool secondDone = rows.at("tape02_slow")["Outcome"] == "ok";
        for (const char* left : {"tape02_slow", "tape03_turned", "tape04_damaged"}) {
            // The std::string makes this a comparison of text; two char pointers would be compared
            // by address.
            if (secondDone && left == std::string("tape02_slow")) continue;
            EXPECT_EQ(rows.at(left)["Outcome"], "interrupted") << left;
            EXPECT_EQ(rows.at(left)["Problem"],
                      "the collection was stopped by " + name + " before this tape's run ended")
                << left;
        }
        // If the second tape was cut off, three tapes are left and the next start finds 4 - 3 = 1
        // up to date; if it had just finished, two are left and 4 - 2 = 2 are. The checks on the
        // next start use the same number.
        const int left = secondDone ? 2 : 3;
        EXPECT_EQ(batchtest::summaryOf(collection)["Counts"]["NotRun"], left);
        const std::string index = testing_support::readFile(collection.working / "temp" / "index.html");
        EXPECT_NE(index.find("interrupted"), std::string::npos);

        // Started again, it analyses what the stop left.
        const auto again = batchtest::runBatch(collection, args);
        // The damaged tape is among those the stop left, so this start runs it and ends with 1.
        EXPECT_EQ(again.status, 1) << again.out << again.err;
        EXPECT_NE(again.out.find(std::to_string(4 - left) + " of 4 tapes are up to date"), std::string::npos)
            << again.out;
        EXPECT_NE(again.out.find("Analysing " + std::to_string(left) + " of 4 tapes"), std::string::npos) << again.out;
        EXPECT_EQ(batchtest::summaryRows(collection).at("tape02_slow")["Outcome"], "ok");
    }
}

// The job log's (start, run time) of every job, in seconds.
std::vector<std::pair<double, double>> jobTimes(const fs::path& joblog) {
    // Takes the first four columns of each line and ignores the rest; a line whose times do not
    // parse is skipped. The pairs keep the order of the file, which is the order in which jobs
    // ended, so a caller that wants them by start has to sort.
    std::vector<std::pair<double, double>> times;
    std::istringstream lines(testing_support::readFile(joblog));
    std::string line;
    std::getline(lines, line);  // Seq Host Starttime JobRuntime ...
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string seq, host;
        double start = 0, runtime = 0;
        if (fields >> seq >> host >> start >> runtime) times.emplace_back(start, runtime);
    }
    return times;
}

TEST(Operator, ALoginFileSaysHowManyTapesEachMachineTakes) {
    const auto collection = batchtest::makeCollection();
    testing_support::writeFile(collection.manifest, "tape01_splice.mp4,false,15\ntape03_turned.mp4,false,15\n");
    const fs::path logins = collection.station / "logins";
    testing_support::writeFile(logins, "1/:\n");  // this machine, one job at a time
    const auto result =
        batchtest::runBatch(collection, batchtest::collectionArgs(collection, {"--sshloginfile", logins.string()}));
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_NE(result.out.find("Analysing 2 of 2 tapes, on each machine as many at once as the login file gives it."),
              std::string::npos)
        << result.out;
    const std::vector<fs::path> batches = batchtest::batchFolders(collection);
    ASSERT_EQ(batches.size(), 1u);
    auto times = jobTimes(batches[0] / "joblog");
    // Guards the two indexed reads below as well as the count.
    ASSERT_EQ(times.size(), 2u) << testing_support::readFile(batches[0] / "joblog");
    std::sort(times.begin(), times.end());
    // Sorted pairs are ordered by start time. The second job may start no earlier than the first
    // one's start plus its run time, with 0.01 s allowed for rounding: after a start at 100.00 and
    // 2.50 s of work, 102.49 still passes and 102.40 does not.
    EXPECT_GE(times[1].first + 0.01, times[0].first + times[0].second) << "one after the other";
    // The cores of the login file's machines are not known here: no decoder count is given.
    for (const char* tape : {"tape01_splice", "tape03_turned"})
        EXPECT_FALSE(batchtest::recordOf(collection, tape)["Parameters"].contains("DecoderThreads")) << tape;

    // --jobs, when given, holds for every machine.
    const auto forced = batchtest::runBatch(
        collection,
        batchtest::collectionArgs(collection, {"--sshloginfile", logins.string(), "--jobs", "2", "--force"}));
    // Both tapes are done by now, so without --force nothing would be analysed. The full stop
    // right after "at once" is part of the check: even with --jobs, no decoder count is named
    // while a login file is given.
    EXPECT_NE(forced.out.find("Analysing 2 of 2 tapes, 2 at once."), std::string::npos) << forced.out;
}

}  // namespace
