// The engines' command lines and scripts, run for real with a stand-in for
// vistrel_batch that prints the arguments it gets: GNU parallel's job from a
// tape's input line, and the Slurm array script's task, both with names that
// hold spaces, quotes and shell characters.

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "batch/engines.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

// A program that prints each argument on a line of its own.
fs::path argumentPrinter(const fs::path& folder) {
    // The space in the program's own path checks that the engines quote the command as well as its
    // arguments.
    const fs::path program = folder / "print args";
    // The quoted "$@" keeps an argument with spaces whole, so an argument split by a shell on the
    // way shows up as extra lines.
    testing_support::writeFile(program, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done\n");
    // Both engines run the printer as a command, which needs the execute bit.
    fs::permissions(program, fs::perms::owner_all);
    return program;
}

CollectionSettings oddStation(const fs::path& folder) {
    CollectionSettings station;
    station.working = folder / "work 'one' $HOME";
    station.config = folder / "config \"x\".json";
    station.templates = folder / "input;ls";
    station.areaFolder = folder / "areas`id`";
    station.vistrel = folder / "vistrel";
    station.force = true;
    return station;
}

CollectionTape oddTape() {
    CollectionTape tape;
    // Unquoted, $(x) would be run as a command and its output put in the name.
    tape.filesName = "tape 'a' \"b\" $(x).mp4";
    tape.name = "tape 'a' \"b\" $(x)";
    tape.brands = true;
    tape.speed = 7.5f;
    return tape;
}

std::string expectedWorkerArguments(const CollectionSettings& station, const CollectionTape& tape) {
    std::string text = "--run-one\n" + tape.filesName + "\n--brands\ntrue\n--speed\n7.5\n";
    for (const std::string& arg : sharedWorkerArguments(station)) text += arg + "\n";
    return text;
}

// GNU parallel trims a column's leading spaces and could read other things
// into a name: it gets only line numbers, and each job reads its tape from the
// task list itself, word for word.
TEST(Engines, ParallelGivesEachJobItsLineOfTheTaskListWhichHoldsItsTapeWordForWord) {
    const fs::path folder = testing_support::makeTestFolder();
    const CollectionSettings station = oddStation(folder);
    CollectionTape spaced = oddTape();
    spaced.filesName = "  lead ing and trailing  .mp4";
    spaced.name = "  lead ing and trailing  ";
    spaced.brands = false;
    spaced.speed = 15;
    const std::vector<CollectionTape> tapes = {oddTape(), spaced};
    const fs::path tasks = folder / "tasks list.tsv";
    testing_support::writeFile(tasks, jobInputLine(tapes[0]) + jobInputLine(tapes[1]));
    testing_support::writeFile(folder / "input.txt", taskNumbers(tapes.size()));
    std::vector<std::string> args =
        parallelArguments(argumentPrinter(folder), station, 2, folder / "job log", tasks, "");
    args.insert(args.begin(), {"-k", "-a", (folder / "input.txt").string()});
    const auto result = testing_support::runProgram("/usr/bin/parallel", args, folder);
    ASSERT_EQ(result.status, 0) << result.err;
    std::string expected;
    for (const char* number : {"1", "2"}) {
        expected += "--task-list\n" + tasks.string() + "\n--task\n" + number + "\n";
        for (const std::string& arg : sharedWorkerArguments(station)) expected += arg + "\n";
    }
    EXPECT_EQ(result.out, expected);
    EXPECT_NE(testing_support::readFile(folder / "job log").find("Exitval"), std::string::npos);

    for (size_t line = 1; line <= tapes.size(); ++line) {
        CollectionTape read;
        std::string error;
        ASSERT_TRUE(readTaskLine(tasks, static_cast<long long>(line), read, error)) << error;
        EXPECT_EQ(read.filesName, tapes[line - 1].filesName);
        EXPECT_EQ(read.name, tapeNameOf(tapes[line - 1].filesName));
        EXPECT_EQ(read.brands, tapes[line - 1].brands);
        EXPECT_EQ(read.speed, tapes[line - 1].speed);
    }
    CollectionTape none;
    std::string error;
    for (const long long line : {0LL, 3LL, -1LL}) {
        EXPECT_FALSE(readTaskLine(tasks, line, none, error)) << line;
        EXPECT_EQ(error, tasks.string() + " holds no tape on line " + std::to_string(line));
    }
    EXPECT_FALSE(readTaskLine(folder / "none.tsv", 1, none, error));
}

TEST(Engines, AJobCountIsGivenToParallelOnlyWhenThereIsOne) {
    const fs::path folder = testing_support::makeTestFolder();
    const CollectionSettings station = oddStation(folder);
    const auto jobsOf = [](const std::vector<std::string>& args) {
        const auto found = std::find(args.begin(), args.end(), "--jobs");
        return found == args.end() || found + 1 == args.end() ? std::string("none") : *(found + 1);
    };
    EXPECT_EQ(jobsOf(parallelArguments(folder / "self", station, 3, folder / "log", folder / "tasks", "")), "3");
    EXPECT_EQ(
        jobsOf(parallelArguments(folder / "self", station, 3, folder / "log", folder / "tasks", folder / "logins")),
        "3");
    // Without one, the login file's count of each machine holds.
    const auto args =
        parallelArguments(folder / "self", station, 0, folder / "log", folder / "tasks", folder / "logins");
    EXPECT_EQ(jobsOf(args), "none");
    EXPECT_NE(std::find(args.begin(), args.end(), "--sshloginfile"), args.end());
}

TEST(Engines, SlurmTaskRunsTheWorkerOnItsLineWordForWord) {
    const fs::path folder = testing_support::makeTestFolder();
    const CollectionSettings station = oddStation(folder);
    CollectionTape other = oddTape();
    other.filesName = "  first .mp4";  // spaces the task's read must keep
    other.brands = false;
    other.speed = 15;
    const CollectionTape tape = oddTape();
    const fs::path tasks = folder / "tasks.tsv";
    testing_support::writeFile(tasks, jobInputLine(other) + jobInputLine(tape));
    SlurmSettings slurm;
    slurm.maxRunning = 3;
    slurm.cpusPerTask = 2;
    slurm.partition = "tapes";
    const std::string script = slurmArrayScript(argumentPrinter(folder), station, tasks, 2, slurm, folder / "logs");
    EXPECT_NE(script.find("#SBATCH --array=1-2%3\n"), std::string::npos) << script;
    EXPECT_NE(script.find("#SBATCH --cpus-per-task=2\n"), std::string::npos) << script;
    EXPECT_NE(script.find("#SBATCH --partition=tapes\n"), std::string::npos) << script;
    EXPECT_NE(script.find("#SBATCH --output=" + (folder / "logs" / "tape-%A_%a.out").string() + "\n"),
              std::string::npos)
        << script;
    testing_support::writeFile(folder / "array.sbatch", script);
    const auto result = testing_support::runProgram("/bin/bash", {(folder / "array.sbatch").string()}, folder,
                                                    {{"SLURM_ARRAY_TASK_ID", "2"}});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, expectedWorkerArguments(station, tape));
    const auto first = testing_support::runProgram("/bin/bash", {(folder / "array.sbatch").string()}, folder,
                                                   {{"SLURM_ARRAY_TASK_ID", "1"}});
    EXPECT_EQ(first.out.rfind("--run-one\n  first .mp4\n--brands\nfalse\n--speed\n15\n", 0), 0u) << first.out;

    const std::string summary = slurmSummaryScript(
        argumentPrinter(folder), {"--summary-only", "--working", station.working.string()}, slurm, folder / "logs");
    testing_support::writeFile(folder / "summary.sbatch", summary);
    const auto summaryRun = testing_support::runProgram("/bin/bash", {(folder / "summary.sbatch").string()}, folder);
    EXPECT_EQ(summaryRun.out, "--summary-only\n--working\n" + station.working.string() + "\n");
    EXPECT_NE(summary.find("#SBATCH --cpus-per-task=1\n"), std::string::npos) << summary;
}

// The cores of the machine shared among the tapes that run at once: a few
// tapes on many cores still use them all, and never less than one thread nor
// more than 64.
TEST(BatchOptions, DecoderThreadsPerTapeShareTheCores) {
    const struct {
        int cores, jobs;
        size_t tapes;
        int threads;
    } cases[] = {
        {15, 15, 100, 1},                   // one tape per core
        {15, 15, 2, 7},                     // two tapes on fifteen cores
        {15, 15, 1, 15},                    // one tape takes them all
        {16, 4, 100, 4},                    // --jobs 4
        {16, 4, 3, 5},                      // fewer tapes than jobs
        {2, 8, 100, 1},                     // more jobs than cores
        {1, 1, 1, 1},     {200, 1, 1, 64},  // at most 64
        {8, 1, 0, 8},                       // no tape: as for one
    };
    for (const auto& c : cases)
        EXPECT_EQ(decoderThreadsPerTape(c.cores, c.jobs, c.tapes), c.threads)
            << c.cores << " cores, " << c.jobs << " jobs, " << c.tapes << " tapes";
}

}  // namespace
