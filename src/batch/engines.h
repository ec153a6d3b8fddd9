#pragma once
// The engines a collection runs on: GNU parallel on one machine or over ssh
// on several machines of a shared folder, and a Slurm job array. Each job is
// one tape, a line of a task list (file name, brands, speed, separated by
// tabs), run by "vistrel_batch --task-list FILE --task N" (GNU parallel) or
// "vistrel_batch --run-one" (Slurm's task, which reads its line itself).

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

// The decoder threads each tape's vistrel gets when jobs of tapes tapes run at
// once on a machine of this many cores: the cores shared among the tapes that
// can run together, so that a few tapes on many cores still use them all;
// 1..MAX_DECODER_THREADS (config/run_options.h).
int decoderThreadsPerTape(int cores, int jobs, size_t tapes);

// The tape as one line of job input, with a line feed.
std::string jobInputLine(const CollectionTape& tape);

// The arguments of "vistrel_batch --run-one" shared by every tape of the
// station (the tape's own follow from its job input).
std::vector<std::string> sharedWorkerArguments(const CollectionSettings& station);

// GNU parallel's arguments: job count (none when jobs is 0: a login file's
// per-machine counts then hold), the job log, ssh logins (empty: this machine
// only), then the worker's command. Each job's input is a line number of
// tasksFile (the lines of jobInputLine), which the worker reads itself, so
// that parallel never reads a name (it would trim a name's leading spaces).
std::vector<std::string> parallelArguments(const std::filesystem::path& self, const CollectionSettings& station,
                                           int jobs, const std::filesystem::path& joblog,
                                           const std::filesystem::path& tasksFile,
                                           const std::filesystem::path& sshLoginFile);

// GNU parallel's input for count tasks: "1\n2\n...".
std::string taskNumbers(size_t count);

// A task list larger than this is none (a line is a name and two words).
inline constexpr size_t MAX_TASK_LIST_BYTES = 256 << 20;

// The tape on line number (from 1) of a task list, word for word; false with
// error when the file is not a regular file or has no such line.
bool readTaskLine(const std::filesystem::path& tasksFile, long long number, CollectionTape& tape, std::string& error);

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
