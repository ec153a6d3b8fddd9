#pragma once
// The command line of vistrel_batch, parsed into plain settings.

#include <filesystem>
#include <string>
#include <vector>

#include "batch/collection.h"
#include "batch/engines.h"
#include "batch/tape_run.h"

enum class BatchMode {
    collection,   // run the tapes that need it through GNU parallel, then the summary
    slurm,        // write (and with --submit, submit) the Slurm array for the tapes that need it
    summaryOnly,  // write the summary from the tapes' run records
    runOne,       // one tape (what each job of an engine runs): --run-one, or --task-list with --task
    help,
    version,
};

struct BatchSettings {
    BatchMode mode = BatchMode::collection;
    // As given; absolute paths are made by resolveStation.
    std::string working, manifest, config = "../config/config.json", templates = "../input/", areaFolder, vistrel;
    TapeDefaults defaults;  // --brands, --speed
    // --station FILE or --station-fallback FILE (stationFallback), given to
    // every tape's vistrel; empty: none.
    std::string station;
    bool stationFallback = false;
    bool robust = false;  // --robust: every tape's vistrel compares the robust way
    int jobs = 0;         // 0: defaultJobCount of this machine's cores
    // --decoder-threads: every tape's vistrel decodes on this many threads;
    // 0: the collection chooses (decoderThreadsPerTape).
    int decoderThreads = 0;
    bool force = false, retryFailures = false;
    std::string sshLoginFile;  // GNU parallel's --sshloginfile
    bool submit = false;       // --slurm: also run sbatch
    SlurmSettings slurm;       // --cpus-per-task, --partition; maxRunning from --jobs
    CollectionTape oneTape;    // --run-one <file> with --brands and --speed
    // --task-list FILE --task N: the worker's tape is line N of FILE (readTaskLine).
    std::string taskList;
    long long task = 0;
};

// Parses args (without the program name). False with error set for an
// unknown option, a missing or unusable value, or a missing --working.
bool parseBatchCommandLine(const std::vector<std::string>& args, BatchSettings& settings, std::string& error);

// The files the command line names that must be there before anything runs
// (--sshloginfile: a readable regular file); false with error naming the
// option and the file. A command-line mistake like the parser's.
bool checkGivenFiles(const BatchSettings& settings, std::string& error);

std::string batchUsageText();

// The station's absolute paths: --config, --templates and --area-folder
// (default: VISTREL_AREA_FOLDER, else the parent of the current folder, as
// for vistrel), the station file, --vistrel (default: vistrel beside this
// program).
CollectionSettings resolveStation(const BatchSettings& settings, const std::filesystem::path& self);

// The arguments that repeat this collection command with another mode word
// (for Slurm's summary job), with absolute paths.
std::vector<std::string> collectionArguments(const BatchSettings& settings, const CollectionSettings& station,
                                             const std::string& modeOption);
