#pragma once
// One tape of a collection: decide whether it needs a run, run vistrel on it
// with its own log and console file inside its output folder, and say what
// came of it in one line that the collection command reads.

#include <filesystem>
#include <string>

#include "batch/collection.h"
#include "batch/skip_rule.h"
#include "util/tape_folder_layout.h"

// What every tape of a collection shares. Paths are absolute, so that a run
// started on another machine of a shared folder (or by Slurm) finds them.
struct CollectionSettings {
    std::filesystem::path working;     // the working folder
    std::filesystem::path config;      // the configuration file
    std::filesystem::path templates;   // the folder of the two template pictures
    std::filesystem::path areaFolder;  // where AreaJSONs/Auto/ is
    std::filesystem::path vistrel;     // the vistrel program
    // The station file every tape's run takes its areas from (vistrel
    // --station), or only when its search finds none (stationFallback,
    // --station-fallback); empty: none.
    std::filesystem::path stationFile;
    bool stationFallback = false;
    bool robust = false;     // every tape's run compares the robust way (vistrel --robust)
    int decoderThreads = 0;  // every tape's run decodes on this many threads (vistrel --decoder-threads); 0: none given
    bool force = false;      // run even when the record says the tape is done
    bool retryFailures = false;  // run again the tapes whose last run failed for their input
};

// The output folder of a tape: working/temp/<name>.
std::filesystem::path outputFolderOf(const CollectionSettings& station, const CollectionTape& tape);

// vistrel's version ("1.1.0") from "vistrel --version", or "" when it gives none.
std::string vistrelVersion(const std::filesystem::path& vistrel);

// What a run of the tape now would be made from.
RunFacts runFactsOf(const CollectionSettings& station, const CollectionTape& tape, const std::string& version);

// Why the tape needs a run ("" when its record says it is done with these
// facts); with station.force, always a reason.
std::string runNeeded(const CollectionSettings& station, const CollectionTape& tape, const std::string& version);

// "--station FILE" or "--station-fallback FILE" for the station's station
// file; nothing without one.
std::vector<std::string> stationFileArguments(const CollectionSettings& station);

// "--decoder-threads N" for the station's count; nothing without one.
std::vector<std::string> decoderThreadsArguments(const CollectionSettings& station);

// vistrel's arguments for the tape: the station's files, the tape's log in its
// output folder, the reduced progress, the measurements file (for the review
// page's curves), the station file, the decoder threads, and the four run
// parameters.
std::vector<std::string> vistrelArguments(const CollectionSettings& station, const CollectionTape& tape);

struct TapeResult {
    std::string tape;  // the per-video folder name
    std::string filesName;
    std::string action;  // ACTION_RAN, ACTION_UP_TO_DATE or ACTION_LOCKED (summary.h)
    // The run record's; OUTCOME_KILLED when a signal from outside (SIGKILL,
    // SIGTERM, SIGINT, SIGHUP) ended vistrel, OUTCOME_FAILED when it crashed
    // (any other signal, named in reason), OUTCOME_NOT_RUN when it left no record.
    std::string outcome;
    // Why it was left alone; for a run that left no record of its own, why not.
    std::string reason;
    int exitStatus = -1;  // vistrel's, -1 when it did not run or was killed
};

// Runs the tape unless its record says it is done. vistrel's standard output
// and error go to CONSOLE_FILE in the output folder (kept there once the run
// ends, unless another run held the folder: that run's file is left alone).
TapeResult runTape(const CollectionSettings& station, const CollectionTape& tape, const std::string& version);

// The result as one line of JSON (no line feed) and back.
std::string resultLine(const TapeResult& result);
bool parseResultLine(const std::string& line, TapeResult& result);
