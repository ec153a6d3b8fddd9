// A collection killed with SIGKILL, and a run of one of its tapes killed:
// starting the collection again finishes what is left, leaves every finished
// tape's files as they are, and redoes the killed tape.

#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <map>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "batch_fixture.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Console files of runs that never ended, left in a tape's folder.
bool noUnfinishedConsoleFiles(const fs::path& folder) {
    // With 0 as its start, rfind tests for a prefix and does not search the whole name. The folder
    // must exist, since directory_iterator throws when it does not.
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().rfind("vistrel_console.txt.run.", 0) == 0) return false;
    return true;
}

// Kills the collection itself at a known point, then starts it again with the same arguments and
// compares the first tape's record and result file with what they were before.
TEST(KilledCollection, StartedAgainFinishesTheRestAndLeavesFinishedTapesAlone) {
    const auto collection = batchtest::makeCollection(4.0);
    const auto args = batchtest::collectionArgs(collection, {"--jobs", "1"});
    const pid_t batch = batchtest::startBatch(collection, args, collection.station / "first.txt");
    // One tape after the other: kill while the second one runs.
    const bool secondRunning = batchtest::waitUntil(
        [&] {
            // Both halves are needed: a recorded ok shows that the first tape is finished, a
            // positive pid that the second has begun. The empty default lets a record without an
            // outcome count as not finished yet.
            return batchtest::recordOf(collection, "tape01_splice").value("Outcome", "") == "ok" &&
                   batchtest::runOf(collection, "tape02_slow") > 0;
        },
        60000);
    ::kill(batch, SIGKILL);
    EXPECT_EQ(batchtest::waitFor(batch), -1);
    // Asserted after the kill and the wait, because a failed ASSERT returns from the test and
    // would otherwise leave the batch running.
    ASSERT_TRUE(secondRunning) << testing_support::readFile(collection.station / "first.txt");
    // The engine and the runs go with the collection.
    EXPECT_TRUE(batchtest::waitUntil([&] { return batchtest::runsOf(collection).empty(); }, 10000))
        << "runs left behind: " << batchtest::runsOf(collection).size();

    batchtest::stampRecord(collection, "tape01_splice");
    const std::string finishedOutput = testing_support::readFile(batchtest::outputOf(collection, "tape01_splice") /
                                                                 "Vistrel_IrregularityFileOutput1.json");
    const auto again = batchtest::runBatch(collection, args);
    // The 1 comes from tape04_damaged, which fails in this second start as expected. One tape was
    // finished before the kill, so the other three run now.
    EXPECT_EQ(again.status, 1) << again.out << again.err;
    EXPECT_NE(again.out.find("1 of 4 tapes are up to date"), std::string::npos) << again.out;
    EXPECT_FALSE(batchtest::recordRewritten(collection, "tape01_splice"));
    EXPECT_EQ(testing_support::readFile(batchtest::outputOf(collection, "tape01_splice") /
                                        "Vistrel_IrregularityFileOutput1.json"),
              finishedOutput);
    const auto rows = batchtest::summaryRows(collection);
    for (const auto& tape : collection.tapes) {
        const std::string name = tape.filesName.substr(0, tape.filesName.rfind('.'));
        ASSERT_TRUE(rows.count(name)) << name;
        EXPECT_EQ(rows.at(name)["Outcome"], tape.expectedOutcome) << name;
        EXPECT_EQ(rows.at(name)["Action"], name == "tape01_splice" ? "up-to-date" : "ran") << name;
        // For tape02_slow this shows that the run cut off by the kill has left no partial console
        // file once the tape is redone.
        EXPECT_TRUE(noUnfinishedConsoleFiles(batchtest::outputOf(collection, name))) << name;
    }
}

TEST(KilledCollection, KeepsTheLineOfEveryTapeItFinishedInItsOutputFile) {
    const auto collection = batchtest::makeCollection();
    const fs::path output = collection.station / "first.txt";
    const pid_t batch =
        batchtest::startBatch(collection, batchtest::collectionArgs(collection, {"--jobs", "1"}), output);
    bool ended = false;
    const bool lineWritten = batchtest::waitUntil(
        [&] {
            int status = 0;
            // waitpid with WNOHANG gives 0 while the batch runs and its pid once, when it reaps
            // it. The short circuit on ended keeps later polls from waiting for a child that is
            // gone.
            ended = ended || ::waitpid(batch, &status, WNOHANG) == batch;
            return ended || testing_support::readFile(output).find("tape01_splice: ok") != std::string::npos;
        },
        120000);
    ::kill(batch, SIGKILL);
    if (!ended) batchtest::waitFor(batch);
    // The wait also succeeds when the batch ends, so lineWritten alone would not show that the
    // line was there early. A batch that held its output back until its end fails here.
    EXPECT_TRUE(lineWritten && !ended) << "the line of the first tape was not in the file while the batch ran:\n"
                                       << testing_support::readFile(output);
    EXPECT_NE(testing_support::readFile(output).find("tape01_splice: ok"), std::string::npos) << "kept after the kill";
}

TEST(KilledTapeRun, IsReportedThenRedoneByTheNextCollection) {
    const auto collection = batchtest::makeCollection(4.0);
    const auto args = batchtest::collectionArgs(collection, {"--jobs", "1"});
    const pid_t batch = batchtest::startBatch(collection, args, collection.station / "first.txt");
    pid_t run = -1;
    batchtest::waitUntil([&] { return (run = batchtest::runOf(collection, "tape02_slow")) > 0; }, 60000);
    // Must stand before the kill: with pid -1, kill signals every process the caller is allowed to
    // signal.
    ASSERT_GT(run, 0) << testing_support::readFile(collection.station / "first.txt");
    ::kill(run, SIGKILL);
    EXPECT_EQ(batchtest::waitFor(batch), 1);
    const std::string first = testing_support::readFile(collection.station / "first.txt");
    EXPECT_NE(first.find("tape02_slow: killed (vistrel was ended by signal 9)"), std::string::npos) << first;
    auto rows = batchtest::summaryRows(collection);
    EXPECT_EQ(rows["tape02_slow"]["Outcome"], "killed");
    EXPECT_EQ(rows["tape01_splice"]["Outcome"], "ok") << "the others went on";
    EXPECT_EQ(rows["tape03_turned"]["Outcome"], "ok");
    // Two failures: tape02_slow, killed here, and tape04_damaged.
    EXPECT_EQ(batchtest::summaryOf(collection)["Counts"]["Failed"], 2);

    const auto again = batchtest::runBatch(collection, args);
    // Of the two failed tapes just the killed one is taken up again. The damaged one counts as up
    // to date, which leaves 4 - 3 = 1.
    EXPECT_NE(again.out.find("Analysing 1 of 4 tapes"), std::string::npos) << again.out;
    rows = batchtest::summaryRows(collection);
    EXPECT_EQ(rows["tape02_slow"]["Outcome"], "ok");
    EXPECT_EQ(rows["tape02_slow"]["Action"], "ran");
}

}  // namespace
