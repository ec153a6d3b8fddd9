// Two collection commands on one working folder at once: no tape is analysed
// by two runs at the same time, a tape held by the other command is left to
// it (a skip, not a failure), and together they finish the collection.

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "batch_fixture.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The runs in a tape's log: each run writes its head (an empty line, then the
// tape's name) and, when it scanned the video, its elapsed time. Runs that
// overlapped would show two heads before one elapsed time. Returns the number
// of runs, or -1 when two overlapped.
int runsInLog(const std::string& log, const std::string& tape) {
    std::istringstream lines(log);
    std::string line, previous = "x";
    int runs = 0;
    bool open = false;
    while (std::getline(lines, line)) {
        if (previous.empty() && line == tape) {
            if (open) return -1;
            open = true;
            ++runs;
        } else if (line.rfind("Processing elapsed time: ", 0) == 0) {
            if (!open) return -1;
            open = false;
        }
        previous = line;
    }
    return open ? -1 : runs;
}

TEST(HeldTape, IsLeftToTheRunHoldingItAndIsNoFailure) {
    const auto collection = batchtest::makeCollection(2.0);
    testing_support::writeFile(collection.manifest, "tape01_splice.mp4,false,15\ntape03_turned.mp4,false,15\n");
    // A run holds tape03's folder, the way vistrel does while it analyses it.
    const fs::path held = batchtest::outputOf(collection, "tape03_turned");
    testing_support::writeFile(held / "vistrel_console.txt", "the holding run's console\n");
    const int lock = ::open((held / ".vistrel.lock").c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);
    const auto result = batchtest::runBatch(collection, batchtest::collectionArgs(collection));
    ::close(lock);

    EXPECT_EQ(result.status, 2) << "nothing failed, one tape is another run's: " << result.out << result.err;
    EXPECT_NE(result.out.find("\ntape03_turned: analysed by another run right now, left to it\n"), std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("\ntape01_splice: ok, "), std::string::npos) << result.out;
    EXPECT_EQ(testing_support::readFile(held / "vistrel_console.txt"), "the holding run's console\n");
    const json summary = batchtest::summaryOf(collection);
    EXPECT_EQ(summary["Counts"]["AnalysedElsewhere"], 1) << summary.dump();
    EXPECT_EQ(summary["Counts"]["Failed"], 0) << summary.dump();
    EXPECT_EQ(batchtest::summaryRows(collection)["tape03_turned"]["Action"], "analysed-elsewhere");

    // Once the folder is free, the next collection analyses the tape.
    const auto again = batchtest::runBatch(collection, batchtest::collectionArgs(collection));
    EXPECT_EQ(again.status, 0) << again.out << again.err;
    EXPECT_NE(again.out.find("Analysing 1 of 2 tapes"), std::string::npos) << again.out;
    EXPECT_EQ(batchtest::recordOf(collection, "tape03_turned").value("Outcome", ""), "ok");
}

TEST(TwoCollections, NeverRunOneTapeTwiceAtOnceAndLeaveHeldTapesToEachOther) {
    const auto collection = batchtest::makeCollection(8.0);
    const auto args = batchtest::collectionArgs(collection, {"--jobs", "2"});
    const pid_t first = batchtest::startBatch(collection, args, collection.station / "first.txt");
    // The second starts while the first analyses its first tape.
    ASSERT_TRUE(batchtest::waitUntil([&] { return batchtest::runOf(collection, "tape01_splice") > 0; }, 60000))
        << testing_support::readFile(collection.station / "first.txt");
    const auto second = batchtest::runBatch(collection, args);
    const int firstStatus = batchtest::waitFor(first);
    const std::string firstOut = testing_support::readFile(collection.station / "first.txt");

    // The damaged tape fails in whichever ran it; nothing else does. The first ends 2 (left to
    // another run) only when the second was still analysing the damaged tape as the first
    // summed up: then the first says so, and the second ran it and failed it.
    if (firstStatus == 2) {
        EXPECT_NE(firstOut.find("tape04_damaged: analysed by another run right now"), std::string::npos) << firstOut;
        EXPECT_EQ(second.status, 1) << second.out << second.err;
    } else {
        EXPECT_EQ(firstStatus, 1) << firstOut;
        EXPECT_TRUE(second.status == 1 || second.status == 2) << second.out << second.err;
    }
    for (const std::string& out : {firstOut, second.out}) {
        EXPECT_EQ(out.find("Another run is analysing"), std::string::npos) << "kept in the console file: " << out;
        EXPECT_EQ(out.find(": locked"), std::string::npos) << "a held tape is no failure: " << out;
    }

    for (const auto& tape : collection.tapes) {
        const std::string name = tape.filesName.substr(0, tape.filesName.rfind('.'));
        SCOPED_TRACE(name);
        EXPECT_EQ(batchtest::recordOf(collection, name).value("Outcome", ""), tape.expectedOutcome);
        if (tape.expectedOutcome != "ok") continue;
        const std::string log = testing_support::readFile(batchtest::outputOf(collection, name) / "log.txt");
        EXPECT_GE(runsInLog(log, name), 1) << log;
        const std::string console =
            testing_support::readFile(batchtest::outputOf(collection, name) / "vistrel_console.txt");
        EXPECT_NE(console.find("Progress: 100%"), std::string::npos) << "the analysing run's console: " << console;
    }
    // Each batch kept a job log of its own, with a line for each of its jobs.
    const std::vector<fs::path> batches = batchtest::batchFolders(collection);
    ASSERT_EQ(batches.size(), 2u);
    for (const fs::path& batch : batches)
        EXPECT_NE(testing_support::readFile(batch / "joblog").find("\n"), std::string::npos) << batch;
    const auto third = batchtest::runBatch(collection, args);
    EXPECT_NE(third.out.find("Nothing to do: all 4 tapes are up to date"), std::string::npos) << third.out;
}

}  // namespace
