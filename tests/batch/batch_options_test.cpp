// vistrel_batch's command line, parsed from literal argument lists.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "batch/batch_options.h"

namespace {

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
    EXPECT_EQ(s.config, "../config/config.json");
    EXPECT_EQ(s.templates, "../input/");
    EXPECT_TRUE(*s.defaults.brands);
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

    ASSERT_TRUE(parseBatchCommandLine({"-w", "/a", "--run-one", "it's.mp4", "-b", "false", "-s", "15"}, s, error));
    EXPECT_EQ(s.mode, BatchMode::runOne);
    EXPECT_EQ(s.oneTape.filesName, "it's.mp4");
    EXPECT_EQ(s.oneTape.name, "s") << "the per-video folder vistrel itself derives";
    EXPECT_FALSE(s.oneTape.brands);
    EXPECT_EQ(s.oneTape.speed, 15.0f);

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
    };
    for (const auto& c : cases) {
        BatchSettings s;
        std::string error;
        EXPECT_FALSE(parseBatchCommandLine(c.args, s, error)) << c.error;
        EXPECT_EQ(error, c.error);
    }
}

}  // namespace
