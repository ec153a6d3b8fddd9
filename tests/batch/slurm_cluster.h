#pragma once
// A single-node Slurm cluster on this machine for the tests: munged,
// slurmctld and slurmd as children of the test process, run as the current
// user, with their keys, configuration, state and logs in a test folder and
// ports of their own, so that two suites can each have one.

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <string>

namespace batchtest {

struct SlurmCluster {
    bool started = false;
    std::string whyNot;            // when not started: what failed, with the daemons' words
    std::filesystem::path folder;  // configuration, state and logs (in the build tree)
    // Sockets must have short paths (at most 108 bytes): munge's socket and
    // slurmd's spool live in a folder of their own under /tmp, made for this
    // cluster and removed with it.
    std::filesystem::path socketFolder;
    std::map<std::string, std::string> env;  // SLURM_CONF for the clients (sbatch, squeue)
    pid_t munged = -1, slurmctld = -1, slurmd = -1;
};

// Starts the cluster in folder (created) and waits until its node is idle.
SlurmCluster startSlurmCluster(const std::filesystem::path& folder);

// Stops the daemons that startSlurmCluster started.
void stopSlurmCluster(SlurmCluster& cluster);

// Jobs the cluster still holds (squeue), -1 when squeue fails.
int queuedJobs(const SlurmCluster& cluster);

}  // namespace batchtest
