#pragma once
// The run record: <output folder>/vistrel_run.json, one line of JSON with sorted
// keys, written atomically at the end of every vistrel run that got as far as
// knowing its output folder. It says what ran (program, version, parameters in
// force, inputs with size, modification time and digest), when (UTC), how it ended (an
// outcome word and the exit status), what it found (counts) and every warning
// it printed. A scheduler reads it to tell a finished tape from one that still
// needs work; a reviewer reads it to know why.

#include <string>

#include <nlohmann/json.hpp>
#include "util/tape_folder_layout.h"

// The record's "Parameters"."StationUse" when a station file was given: its
// areas taken instead of the search (--station), or only when the search finds
// nothing (--station-fallback). Absent without a station file.
inline constexpr const char* STATION_USE_AREAS = "areas";
inline constexpr const char* STATION_USE_FALLBACK = "fallback";

// An input's digest in the record's "Inputs": the SHA-256 of the whole content
// of the configuration, the templates, Corvath's file and the station file,
// and that of the video's first and last MiB (util/content_digest.h). A file
// that cannot be read has none.
inline constexpr const char* INPUT_DIGEST = "Sha256";
inline constexpr const char* VIDEO_ENDS_DIGEST = "EndsSha256";

// The key of a complete run's record (outcome "ok") that lists its outputs:
// {"<name in the tape's folder>": size in bytes} for both Irregularity Files
// and every picture the second one lists.
inline constexpr const char* RUN_RECORD_OUTPUTS = "Outputs";

// The record's program-wide state (its folder, the keys and inputs parts of
// the run add, the start time and the outcome named) is in
// config/program_state.h, where resetProgramState resets it.

// Notes the start time; call first thing in main.
void startRunRecord();

// Takes the facts of the run's inputs (path, size, time, digest) now, once
// they are checked and before the run reads on: the record states the files
// the run analysed, so that one changed while the run went on (a new export of
// a 60-minute video) is seen changed by the next collection.
void takeInputFacts();

// Names why the run fails; the first outcome given is kept.
void setRunOutcome(const char* outcome);

// The outcome the record will carry for this exit status (0 or -1/255).
std::string runOutcomeFor(int exitStatus);

// The record as it stands, for exitStatus, ended now.
nlohmann::json runRecord(int exitStatus);

// Removes the record an earlier run left in runRecordFolder, so that a run that
// is stopped before its end leaves none. Call before the first output is
// changed.
void removeEarlierRunRecord();

// Writes the record to runRecordFolder/vistrel_run.json when that folder
// exists and this run holds its lock: a run refused before it took the lock
// takes it now (run_start.h), and writes no record while another run holds it.
// False when it was not written (when the folder exists and was taken, the
// unwritable-file warning has then been printed).
bool writeRunRecord(int exitStatus);
