// vistrel_batch on a real Slurm cluster: a single-node cluster started on
// this machine by the test, an array job over a small collection and the
// summary job after it. Where Slurm cannot be started the test says why and
// is skipped.

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "batch_fixture.h"
#include "slurm_cluster.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Takes a whole collection through sbatch: submit, wait, read the summary, then ask for the same
// work again. Results are read only after the cluster is stopped, so the checks rest on files in
// the working folder and not on a live controller.
TEST(SlurmEngine, ArrayAnalysesEveryTapeAndTheSummaryJobSummarises) {
    const auto collection = batchtest::makeCollection(2.0);
    batchtest::SlurmCluster cluster = batchtest::startSlurmCluster(collection.station / "slurm");
    if (!cluster.started) GTEST_SKIP() << "Slurm could not be started on this machine: " << cluster.whyNot;

    const auto submitted = testing_support::runProgram(
        batchtest::batchProgram(),
        batchtest::collectionArgs(collection, {"--slurm", "--submit", "--jobs", "2", "--cpus-per-task", "1"}),
        collection.station / "run", cluster.env);
    EXPECT_EQ(submitted.status, 0) << submitted.out << submitted.err;
    EXPECT_NE(submitted.out.find("Submitted the Slurm array job "), std::string::npos) << submitted.out;

    const fs::path summaryFile = collection.working / "temp" / "collection.json";
    // Both conditions are needed: the summary file can exist while its job is still ending, and an
    // empty queue alone does not show that a summary was written. A failing squeue gives -1, which
    // is not 0, so the wait goes on instead of taking it for an empty queue.
    const bool ended =
        batchtest::waitUntil([&] { return fs::exists(summaryFile) && batchtest::queuedJobs(cluster) == 0; }, 180000);
    // Counted before the daemons stop, since squeue needs the controller to answer. The ASSERT
    // comes after the stop because it leaves the test at once, and the daemons would then keep
    // running.
    const int left = batchtest::queuedJobs(cluster);
    batchtest::stopSlurmCluster(cluster);
    ASSERT_TRUE(ended) << "jobs left: " << left;

    const auto rows = batchtest::summaryRows(collection);
    ASSERT_EQ(rows.size(), collection.tapes.size()) << batchtest::summaryOf(collection).dump();
    for (const auto& tape : collection.tapes) {
        // Cuts at the last dot only, so tape01_splice.mp4 gives tape01_splice and dots inside a
        // name would stay. This is the key of the tape's row and the name of its output folder.
        const std::string name = tape.filesName.substr(0, tape.filesName.rfind('.'));
        SCOPED_TRACE(name);
        EXPECT_EQ(rows.at(name)["Outcome"], tape.expectedOutcome);
        // The tape's own record must agree with its summary row. A record without the key gives an
        // empty text here, which fails the comparison instead of throwing.
        EXPECT_EQ(batchtest::recordOf(collection, name).value("Outcome", ""), tape.expectedOutcome);
        const fs::path output = batchtest::outputOf(collection, name);
        EXPECT_TRUE(fs::exists(output / "vistrel_console.txt"));
        if (tape.expectedOutcome == "ok") {
            EXPECT_TRUE(fs::exists(output / "Vistrel_IrregularityFileOutput2.json"));
            EXPECT_GE(rows.at(name)["Irregularities"].get<int>(), 1);
        }
    }
    // Three of the four tapes end ok. The remaining one has another outcome, yet its task still
    // ran and left a log, hence 4 task logs below.
    EXPECT_EQ(batchtest::summaryOf(collection)["Counts"]["Ok"], 3);

    // One Slurm output file per array task, and the summary job's.
    int taskLogs = 0, summaryLogs = 0;
    for (const auto& entry : fs::recursive_directory_iterator(collection.working / "temp" / "collection_slurm")) {
        const std::string file = entry.path().filename().string();
        // rfind with position 0 can match only at the start of the name, so this is a prefix test
        // whose true adds 1.
        taskLogs += file.rfind("tape-", 0) == 0;
        summaryLogs += file.rfind("summary-", 0) == 0;
    }
    EXPECT_EQ(taskLogs, 4);
    EXPECT_EQ(summaryLogs, 1);

    // Everything is done: a second submission has nothing to submit.
    const auto again = batchtest::runBatch(collection, batchtest::collectionArgs(collection, {"--slurm"}));
    // All 4 tapes count as up to date, including the one that did not end ok, so a finished
    // failure is not submitted again. The cluster is already stopped, so the answer cannot come
    // from its controller.
    EXPECT_NE(again.out.find("Nothing to do: all 4 tapes are up to date"), std::string::npos) << again.out;
    EXPECT_EQ(again.out.find("Slurm array for"), std::string::npos) << again.out;
}

// A working folder whose path holds what an #SBATCH line would split, end or
// replace (a space, quotes, '#', '%', '$'): sbatch takes both scripts, the
// array's task writes its output file into that folder under its own name,
// and the tape is analysed there.
TEST(SlurmEngine, AWorkingPathWithSpacesQuotesAndPercentSignsIsCarriedWordForWord) {
    const auto collection = batchtest::makeCollection(2.0);
    batchtest::SlurmCluster cluster = batchtest::startSlurmCluster(collection.station / "slurm");
    if (!cluster.started) GTEST_SKIP() << "Slurm could not be started on this machine: " << cluster.whyNot;

    // Unescaped, sbatch would put the job id in place of %j in an output file name, and a shell
    // would expand $HOME and end the command at the semicolon.
    const fs::path working = collection.station / "work 'one' \"two\" #3 %j 100% $HOME;x";
    fs::copy(collection.working, working, fs::copy_options::recursive);
    const fs::path manifest = collection.station / "one.csv";
    // A single manifest line makes an array of one task, which is why exactly one tape- file with
    // index 1 is expected below.
    testing_support::writeFile(manifest, "tape01_splice.mp4,false,15\n");
    std::vector<std::string> args = batchtest::collectionArgs(
        collection, {"--slurm", "--submit", "--cpus-per-task", "1", "--partition", "vistreltest"});
    // Replaces the working folder and the manifest by position, so this depends on collectionArgs
    // putting their values at 1 and 3. A changed order there must be followed here.
    args[1] = working.string();
    args[3] = manifest.string();
    const auto submitted =
        testing_support::runProgram(batchtest::batchProgram(), args, collection.station / "run", cluster.env);
    EXPECT_EQ(submitted.status, 0) << submitted.out << submitted.err;

    const fs::path summaryFile = working / "temp" / "collection.json";
    // A refused submission is not waited for: the status is tested first and short-circuits the
    // wait, and the ASSERT then shows what the command printed.
    const bool ended =
        submitted.status == 0 &&
        batchtest::waitUntil([&] { return fs::exists(summaryFile) && batchtest::queuedJobs(cluster) == 0; }, 180000);
    batchtest::stopSlurmCluster(cluster);
    ASSERT_TRUE(ended) << submitted.out << submitted.err;
    EXPECT_EQ(
        json::parse(testing_support::readFile(working / "temp" / "tape01_splice" / "vistrel_run.json"))["Outcome"],
        "ok");
    std::vector<std::string> outputFiles;
    for (const auto& entry : fs::recursive_directory_iterator(working / "temp" / "collection_slurm"))
        if (entry.path().extension() == ".out") outputFiles.push_back(entry.path().filename().string());
    // Directory order is unspecified. Sorting puts summary- before tape-, which the indexes 0 and
    // 1 below count on.
    std::sort(outputFiles.begin(), outputFiles.end());
    ASSERT_EQ(outputFiles.size(), 2u) << "one of the task, one of the summary job";
    // Between the dash and the dot only digits may stand. In summary-12.out the first non-digit
    // after the dash is at 10, where the dot is; a literal summary-%j.out would stop at 8 and
    // fail.
    EXPECT_EQ(outputFiles[0].find_first_not_of("0123456789", outputFiles[0].find('-') + 1), outputFiles[0].find('.'))
        << "summary-<job>.out: " << outputFiles[0];
    EXPECT_EQ(outputFiles[1].rfind("tape-", 0), 0u) << outputFiles[1];
    EXPECT_NE(outputFiles[1].find("_1.out"), std::string::npos) << outputFiles[1];
}

TEST(SlurmEngine, ARefusedSubmissionSaysSbatchsWordsAndLeavesNoFolder) {
    // The words checked below are sbatch's own, so the program must be installed, but no daemon is
    // started for this test.
    if (!fs::exists("/usr/bin/sbatch")) GTEST_SKIP() << "sbatch is not installed";
    const auto collection = batchtest::makeCollection(2.0);
    // A cluster whose controller is not there (nothing listens on the
    // loopback's port 1), as on a machine that is not part of one.
    const fs::path conf = collection.station / "slurm.conf";
    testing_support::writeFile(
        conf,
        "ClusterName=nocluster\nSlurmctldHost=localhost(127.0.0.1)\nSlurmctldPort=1\n"
        "NodeName=localhost CPUs=1 State=UNKNOWN\nPartitionName=p Nodes=localhost Default=YES\n");
    const auto refused = testing_support::runProgram(batchtest::batchProgram(),
                                                     batchtest::collectionArgs(collection, {"--slurm", "--submit"}),
                                                     collection.station / "run", {{"SLURM_CONF", conf.string()}});
    EXPECT_EQ(refused.status, 255) << refused.out << refused.err;
    EXPECT_NE(refused.err.find("sbatch did not accept the job: array.sbatch (its folder is removed); sbatch said:"),
              std::string::npos)
        << refused.err;
    // The two leading spaces belong to the check: sbatch's message is passed on indented below the
    // command's own line.
    EXPECT_NE(refused.err.find("  sbatch: error: Batch job submission failed: Unable to contact slurm controller"),
              std::string::npos)
        << refused.err;
    const fs::path submissions = collection.working / "temp" / "collection_slurm";
    // The parent folder may stay or never have been made; what counts is that no submission folder
    // is left in it.
    EXPECT_TRUE(!fs::exists(submissions) || fs::is_empty(submissions)) << "a refused submission leaves nothing";
}

}  // namespace
