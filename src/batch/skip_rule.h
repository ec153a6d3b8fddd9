#pragma once
// What a collection reads from a tape's run record, <output folder>/vistrel_run.json,
// written by vistrel at the end of every run that knew its output folder: the
// outcome, the counts, and what the run was made from (version, run
// parameters, inputs with their sizes and modification times).

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "util/file_facts.h"
#include "util/tape_folder_layout.h"

// Seconds since the epoch of a "YYYY-MM-DDTHH:MM:SSZ" text (utcText's form);
// nullopt when it is not one.
std::optional<long long> utcSeconds(const std::string& text);

// A record larger than this is no record of a run (one holds a line per warning).
inline constexpr std::size_t MAX_RUN_RECORD_BYTES = 64 << 20;

// The record of the folder, read as the programs' other inputs are: only a
// regular file (a FIFO or device under its name is never opened for reading),
// at most MAX_RUN_RECORD_BYTES, nested at most MAX_JSON_NESTING deep, one
// object whose keys have the types vistrel writes. nullopt when there is none,
// and also when the file is there but is no such record: damage (when given)
// then says "damaged run record <path>: <why>" (empty when there is no file).
std::optional<nlohmann::json> readRunRecord(const std::filesystem::path& outputFolder, std::string* damage = nullptr);

// "YYYY-MM-DDTHH:MM:SSZ" of a file's modification time (UTC, whole seconds),
// or "" when it cannot be read: the form in which the record states it.
std::string modifiedText(const std::filesystem::path& file);

// What a run of this tape now would be made from.
struct RunFacts {
    std::string version;      // vistrel's, from "vistrel --version"
    std::string workingPath;  // as given to vistrel
    std::string filesName;
    bool brands = false;
    float speed = 0;
    std::filesystem::path video;  // the inputs that must match the record's by path
    std::filesystem::path configuration;
    std::filesystem::path corvath;
    std::filesystem::path outputFolder;  // where the outputs an ok record lists must be
    // The station file given to every run (empty: none), and its use:
    // STATION_USE_AREAS or STATION_USE_FALLBACK (run/run_record.h).
    std::filesystem::path station;
    std::string stationUse;
    bool robust = false;  // the run compares the robust way: the record's "Parameters"."Robust"
};

// Why the outputs that an ok record lists (RUN_RECORD_OUTPUTS) are not all in
// outputFolder as the run left them ("" when they are): both Irregularity
// Files must be listed, and every file listed must be a regular file of its
// recorded size. Names are looked up only inside the folder.
std::string outputsChanged(const nlohmann::json& record, const std::filesystem::path& outputFolder);

// Outcomes that the same inputs give again (the tape's own video, Corvath's
// file or the configuration is at fault): a collection does not redo them
// unless asked. "failed" (an unexpected error), "output-not-written" (a full
// disk), "locked" and "input-unreadable" (a file missing or forbidden to this
// user: fixed on the station, its size and time unchanged) are worth another
// try.
bool outcomeRepeats(const std::string& outcome);

// Why the record does not describe a finished run of these facts ("" when it
// does): another version, other run parameters, a station file given, left
// out, used otherwise or another one, an input whose path or size differs or
// whose modification time differs, or is not older than the run's start, and
// its recorded digest too (the whole content's, or the video's first and last
// MiB), an outcome worth another try (any failure when retryFailures), or,
// for an ok record, an output it lists (both Irregularity Files and their
// pictures) missing from facts.outputFolder or of another size.
std::string recordOutOfDate(const nlohmann::json& record, const RunFacts& facts, bool retryFailures);
