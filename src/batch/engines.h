#pragma once
// The engines a collection runs on: GNU parallel on one machine or over ssh
// on several machines of a shared folder, and a Slurm job array. Each job is
// one tape, run by "vistrel_batch --run-one"; its line of input is the tape
// (file name, brands, speed, separated by tabs).

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "batch/collection.h"
#include "batch/tape_run.h"
#include "util/tape_folder_layout.h"

// The job count for a machine of this many cores (the README gives the
// measurement behind it).
int defaultJobCount(int cores);

// The tape as one line of job input, with a line feed.
std::string jobInputLine(const CollectionTape& tape);

// The arguments of "vistrel_batch --run-one" shared by every tape of the
// station (the tape's own follow from its job input).
std::vector<std::string> sharedWorkerArguments(const CollectionSettings& station);

// GNU parallel's arguments: job count (none when jobs is 0: a login file's
// per-machine counts then hold), the job log, ssh logins (empty: this machine
// only), then the worker's command, which reads its tape from the job input's
// three columns.
std::vector<std::string> parallelArguments(const std::filesystem::path& self, const CollectionSettings& station,
                                           int jobs, const std::filesystem::path& joblog,
                                           const std::filesystem::path& sshLoginFile);

struct SlurmSettings {
    int maxRunning = 1;  // the array's %K: tapes at once
    int cpusPerTask = 1;
    std::string partition;  // empty: the cluster's default
};

// The text in single quotes for a POSIX shell.
std::string shellQuoted(const std::string& text);

// What a value of a Slurm script is, for slurmScriptProblem: the folder of
// Slurm's output files is also checked as the start of an --output pattern.
inline constexpr const char* SCRIPT_LOG_FOLDER = "the folder of Slurm's output files";

// Why the scripts cannot be written with these values (what each is, and the
// value), or "" when they can: a line feed or any other control character,
// which neither a directive nor the script's text can carry (a line feed
// would end the directive and start a line of shell code), or a backslash in
// the folder of Slurm's output files. Every other character is quoted.
std::string slurmScriptProblem(const std::vector<std::pair<std::string, std::string>>& values);

// The array job's script: one task per line of tasksFile, each runs
// "vistrel_batch --run-one" on its line; Slurm's own output goes to logFolder.
std::string slurmArrayScript(const std::filesystem::path& self, const CollectionSettings& station,
                             const std::filesystem::path& tasksFile, int taskCount, const SlurmSettings& slurm,
                             const std::filesystem::path& logFolder);

// The script of the job that writes the collection's summary once the array
// has ended (submitted with --dependency=afterany:<array job>).
std::string slurmSummaryScript(const std::filesystem::path& self, const std::vector<std::string>& collectionArguments,
                               const SlurmSettings& slurm, const std::filesystem::path& logFolder);
