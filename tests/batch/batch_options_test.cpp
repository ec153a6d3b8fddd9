// vistrel_batch's command line, parsed from literal argument lists.

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "batch/batch_options.h"
#include "batch/engines.h"

namespace {

const char* const SELF = "/opt/vistrel/bin/vistrel_batch";

CollectionTape firstTape() {
    CollectionTape tape;
    tape.filesName = "tape01.mp4";
    tape.name = "tape01";
    return tape;
}

// The station of a job (--run-one) started with the worker's arguments, parsed back.
CollectionSettings jobStation(const CollectionSettings& station) {
    std::vector<std::string> job = sharedWorkerArguments(station);
    job.insert(job.end(), {"--run-one", "tape01.mp4", "-b", "false", "-s", "15"});
    BatchSettings again;
    std::string error;
    EXPECT_TRUE(parseBatchCommandLine(job, again, error)) << error;
    return resolveStation(again, SELF);
}

// One settings object goes through all the parses, so the later checks also show that a parse
// clears what an earlier one set. Brands, given in the first call, are unset after the second, and
// the station file named in two calls is empty again after a plain "-w /a".
TEST(BatchOptions, ModesAndValues) {
    BatchSettings s;
    std::string error;
    ASSERT_TRUE(parseBatchCommandLine({"-w", "/a", "--manifest", "m.csv", "-b", "yes", "-s", "7.50", "-j", "3",
                                       "--force", "--sshloginfile", "hosts", "--keep-going"},
                                      s, error))
        << error;
    EXPECT_EQ(s.mode, BatchMode::collection);
    EXPECT_EQ(s.working, "/a");
    EXPECT_EQ(s.manifest, "m.csv");
    // Neither option was given, so these are the defaults. They are relative paths and so depend
    // on the folder the program starts in.
    EXPECT_EQ(s.config, "../config/config.json");
    EXPECT_EQ(s.templates, "../input/");
    EXPECT_TRUE(*s.defaults.brands);
    // The text "7.50" is read as a number, so it equals 7.5. That value and 15 are exact in binary
    // floating point, so comparing with == needs no tolerance.
    EXPECT_EQ(*s.defaults.speed, 7.5f);
    EXPECT_EQ(s.jobs, 3);
    EXPECT_TRUE(s.force);
    EXPECT_FALSE(s.retryFailures);
    EXPECT_EQ(s.sshLoginFile, "hosts");

    ASSERT_TRUE(parseBatchCommandLine({"-w", "/a", "--slurm", "--submit", "--cpus-per-task", "4", "--partition", "p"},
                                      s, error));
    EXPECT_EQ(s.mode, BatchMode::slurm);
    EXPECT_TRUE(s.submit);
    EXPECT_EQ(s.slurm.cpusPerTask, 4);
    EXPECT_EQ(s.slurm.partition, "p");
    EXPECT_FALSE(s.defaults.brands) << "no default brands unless given";

    // With --run-one the same -b and -s describe the one tape and land in oneTape, where they are
    // plain values and not optional defaults.
    ASSERT_TRUE(parseBatchCommandLine({"-w", "/a", "--run-one", "it's.mp4", "-b", "false", "-s", "15"}, s, error));
    EXPECT_EQ(s.mode, BatchMode::runOne);
    EXPECT_EQ(s.oneTape.filesName, "it's.mp4");
    // Cutting off the extension alone would give "it's", so the folder name cannot be had that way
    // for every video.
    EXPECT_EQ(s.oneTape.name, "s") << "the per-video folder vistrel itself derives";
    EXPECT_FALSE(s.oneTape.brands);
    EXPECT_EQ(s.oneTape.speed, 15.0f);

    ASSERT_TRUE(parseBatchCommandLine({"-w", "/a", "--station", "s.json"}, s, error)) << error;
    EXPECT_EQ(s.station, "s.json");
    EXPECT_FALSE(s.stationFallback);
    ASSERT_TRUE(parseBatchCommandLine({"-w", "/a", "--station-fallback", "/b/s.json"}, s, error)) << error;
    EXPECT_EQ(s.station, "/b/s.json");
    EXPECT_TRUE(s.stationFallback);
    ASSERT_TRUE(parseBatchCommandLine({"-w", "/a"}, s, error));
    EXPECT_TRUE(s.station.empty());

    // These two modes parse without --working, which is otherwise required, as the first case of
    // the next test shows.
    ASSERT_TRUE(parseBatchCommandLine({"--version"}, s, error));
    EXPECT_EQ(s.mode, BatchMode::version);
    ASSERT_TRUE(parseBatchCommandLine({"-h"}, s, error));
    EXPECT_EQ(s.mode, BatchMode::help);
}

TEST(BatchOptions, MistakesAreNamed) {
    const struct {
        std::vector<std::string> args;
        const char* error;
    } cases[] = {
        {{"--manifest", "m.csv"}, "the option '--working' is required but missing"},
        {{"-w", "/a", "-b", "maybe"}, "--brands must be true or false"},
        {{"-w", "/a", "-s", "10"}, "--speed must be 7.5 or 15"},
        {{"-w", "/a", "-j", "0"}, "--jobs must be at least 1"},
        {{"-w", "/a", "--slurm", "--cpus-per-task", "0"}, "--cpus-per-task must be at least 1"},
        {{"-w", "/a", "--slurm", "--summary-only"}, "give only one of --slurm, --summary-only and --run-one"},
        {{"-w", "/a", "--run-one", "a.mp4"}, "--run-one needs --brands and --speed"},
        {{"-w", "/a", "--submit"}, "--submit goes with --slurm"},
        {{"-w", "/a", "--slurm", "--sshloginfile", "h"}, "--sshloginfile goes with the GNU parallel engine only"},
        {{"-w", "/a", "--frobnicate"}, "unrecognised option '--frobnicate'"},
        {{"-w", "/a", "-j", "many"}, "the argument ('many') for option '--jobs' is invalid"},
        {{"-w", "/a", "--station", "s.json", "--station-fallback", "s.json"},
         "--station and --station-fallback cannot be given together"},
        {{"-w", "/a", "--station", ""}, "the station file's name is empty"},
        {{"-w", "/a", "--decoder-threads", "0"}, "--decoder-threads takes a whole number from 1 to 64, not 0"},
        {{"-w", "/a", "--decoder-threads", "65"}, "--decoder-threads takes a whole number from 1 to 64, not 65"},
        {{"-w", "/a", "--decoder-threads", "-1"}, "--decoder-threads takes a whole number from 1 to 64, not -1"},
        {{"-w", "/a", "--decoder-threads", "two"}, "--decoder-threads takes a whole number from 1 to 64, not two"},
        {{"-w", "/a", "--decoder-threads", "4x"}, "--decoder-threads takes a whole number from 1 to 64, not 4x"},
    };
    for (const auto& c : cases) {
        BatchSettings s;
        std::string error;
        EXPECT_FALSE(parseBatchCommandLine(c.args, s, error)) << c.error;
        EXPECT_EQ(error, c.error);
    }
}

TEST(BatchOptions, EveryTapeAndEveryJobGetTheStationFile) {
    for (const char* option : {"--station", "--station-fallback"}) {
        SCOPED_TRACE(option);
        BatchSettings s;
        std::string error;
        ASSERT_TRUE(parseBatchCommandLine({"-w", "/a", "--manifest", "m.csv", option, "st ation.json"}, s, error));
        const CollectionSettings station = resolveStation(s, "/opt/vistrel/bin/vistrel_batch");
        const std::filesystem::path absolute = std::filesystem::absolute("st ation.json").lexically_normal();
        EXPECT_EQ(station.stationFile, absolute);

        CollectionTape tape;
        tape.filesName = "tape01.mp4";
        tape.name = "tape01";
        const std::vector<std::string> run = vistrelArguments(station, tape);
        const auto given = std::find(run.begin(), run.end(), option);
        ASSERT_NE(given, run.end());
        ASSERT_NE(given + 1, run.end());
        EXPECT_EQ(given[1], absolute.string());
        EXPECT_EQ(std::count(run.begin(), run.end(), std::string("--station")) +
                      std::count(run.begin(), run.end(), std::string("--station-fallback")),
                  1);

        // A job (--run-one) and the Slurm summary job parse the file back as given.
        for (std::vector<std::string> args :
             {sharedWorkerArguments(station), collectionArguments(s, station, "--summary-only")}) {
            if (args.front() != "--summary-only")
                args.insert(args.end(), {"--run-one", "tape01.mp4", "-b", "false", "-s", "15"});
            BatchSettings again;
            ASSERT_TRUE(parseBatchCommandLine(args, again, error)) << error;
            const CollectionSettings job = resolveStation(again, "/opt/vistrel/bin/vistrel_batch");
            EXPECT_EQ(job.stationFile, station.stationFile);
            EXPECT_EQ(job.stationFallback, station.stationFallback);
        }
    }
    // Without one, none.
    BatchSettings s;
    std::string error;
    ASSERT_TRUE(parseBatchCommandLine({"-w", "/a"}, s, error));
    const CollectionSettings station = resolveStation(s, "/opt/vistrel/bin/vistrel_batch");
    EXPECT_TRUE(station.stationFile.empty());
    CollectionTape tape;
    tape.filesName = "tape01.mp4";
    tape.name = "tape01";
    for (const std::string& arg : vistrelArguments(station, tape))
        EXPECT_EQ(arg.rfind("--station", 0), std::string::npos);
}

TEST(BatchOptions, RobustReachesEveryTapeAndEveryJob) {
    for (const bool robust : {false, true}) {
        BatchSettings s;
        std::string error;
        std::vector<std::string> args = {"-w", "/a"};
        if (robust) args.push_back("--robust");
        ASSERT_TRUE(parseBatchCommandLine(args, s, error)) << error;
        const CollectionSettings station = resolveStation(s, "/opt/vistrel/bin/vistrel_batch");
        EXPECT_EQ(station.robust, robust);
        CollectionTape tape;
        tape.filesName = "tape01.mp4";
        tape.name = "tape01";
        const std::vector<std::string> run = vistrelArguments(station, tape);
        EXPECT_EQ(std::count(run.begin(), run.end(), std::string("--robust")), robust ? 1 : 0);
        // A job and the Slurm summary job parse it back.
        for (std::vector<std::string> job :
             {sharedWorkerArguments(station), collectionArguments(s, station, "--summary-only")}) {
            if (job.front() != "--summary-only")
                job.insert(job.end(), {"--run-one", "tape01.mp4", "-b", "false", "-s", "15"});
            BatchSettings again;
            ASSERT_TRUE(parseBatchCommandLine(job, again, error)) << error;
            EXPECT_EQ(resolveStation(again, "/opt/vistrel/bin/vistrel_batch").robust, robust);
        }
    }
}

// --decoder-threads reaches every tape's vistrel and every job (which parses it
// back); without it, the command passes none on its own account here (the
// collection chooses one when it runs its engine).
TEST(BatchOptions, DecoderThreadsReachEveryTapeAndEveryJob) {
    for (const int threads : {0, 1, 6, 64}) {
        SCOPED_TRACE(threads);
        std::vector<std::string> args = {"-w", "/a"};
        if (threads > 0) args.insert(args.end(), {"--decoder-threads", std::to_string(threads)});
        BatchSettings s;
        std::string error;
        ASSERT_TRUE(parseBatchCommandLine(args, s, error)) << error;
        EXPECT_EQ(s.decoderThreads, threads);
        const CollectionSettings station = resolveStation(s, SELF);
        const std::vector<std::string> run = vistrelArguments(station, firstTape());
        const auto given = std::find(run.begin(), run.end(), std::string("--decoder-threads"));
        if (threads == 0) {
            EXPECT_EQ(given, run.end());
        } else {
            ASSERT_NE(given, run.end());
            ASSERT_NE(given + 1, run.end());
            EXPECT_EQ(given[1], std::to_string(threads));
        }
        const std::vector<std::string> job = sharedWorkerArguments(station);
        EXPECT_EQ(std::count(job.begin(), job.end(), std::string("--decoder-threads")), threads > 0 ? 1 : 0);
        EXPECT_EQ(jobStation(station).decoderThreads, threads);
    }
}

}  // namespace
