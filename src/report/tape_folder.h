#pragma once
// What the report reads from a tape's output folder (<working>/temp/<name>/):
// the run record, both Irregularity Files, Corvath's file, the pictures,
// tapeAreas.jpg and the measurements file. Every part may be missing or damaged
// (a run that failed early, a folder copied in part); what could not be read is
// listed in problems and the rest is still shown.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/frame_measurements.h"
#include "util/tape_folder_layout.h"

// Bounds of the numbers read, before any of them sizes a page: a tape is at
// most this long (a hundred hours), its frames at most 16K video, its rate
// the one a run accepts.
inline constexpr long long MAX_TAPE_MS = 100LL * 3600 * 1000;
inline constexpr int MAX_FRAME_SIDE = 16384;
inline constexpr double MAX_FRAMES_PER_SECOND = 1000;
// And of what the robust comparison measured: a grey level of one channel, the
// tape's brightness (three channels), the camera's gain against the first
// frame, the still patches it chose.
inline constexpr double MAX_GREY_LEVEL = 255;
inline constexpr double MAX_TAPE_MEAN = 765;
inline constexpr double MAX_ROBUST_GAIN = 100;
inline constexpr double MAX_ROBUST_PATCHES = 1000;
// And of the firings at which a standard run compared the deck's still
// patches: at most one a millisecond (a frame at the highest rate).
inline constexpr double MAX_STILL_FIRINGS = MAX_TAPE_MS;

// Words of the problems, after the file's (or value's) name.
inline constexpr const char* MISSING_TEXT = " is missing";
inline constexpr const char* UNREADABLE_TEXT = " cannot be read: ";
inline constexpr const char* DAMAGED_TEXT = " is damaged: ";

// The outcome shown for a run record without a usable "Outcome".
inline constexpr const char* OUTCOME_DAMAGED = "damaged";

// One irregularity: found in the video (an entry of the output files) or listed
// by Corvath (an entry of its file).
struct ReportEntry {
    int index = 0;                       // position among the video entries, or in Corvath's list (from 0)
    std::string id;                      // "IrregularityID" as text (a non-string value in its JSON form)
    std::string timeLabel;               // "TimeLabel" as written; empty when missing or not text
    std::optional<int> ms;               // the instant, when the label can be read
    std::string picture;                 // picture path relative to the folder ("/"-separated), or empty
    bool pictureExists = false;          // that file is there
    std::string missingReason;           // Corvath entries without picture: why
    bool timeLabelErrorPrinted = false;  // and vistrel said so on its console
};

// A processing area as the run record gives it ("Areas"/"TapeArea" and
// "CapstanArea", with --measurements): a rectangle turned by angle degrees
// about its centre, in pixels of the full-resolution frame.
struct FrameArea {
    double centerX = 0, centerY = 0, width = 0, height = 0, angle = 0;
};

struct TapeFolder {
    std::filesystem::path folder;
    std::string tape;  // the run record's "Tape", else the folder's name
    // Null when there is none or it cannot be read. Values of the wrong type or
    // beyond the bounds above are taken out (and named in problems), so that
    // what is left can be used as it is.
    nlohmann::json runRecord;
    std::vector<ReportEntry> video;              // in the order found
    std::vector<ReportEntry> corvath;            // every entry of Corvath's file, in its order
    std::vector<FrameMeasurement> measurements;  // in file order; empty without the file
    bool hasMeasurements = false;
    // The frame's size and the areas, when the record gives them (checked to
    // lie in the frame).
    std::optional<int> frameWidth, frameHeight;
    std::optional<FrameArea> tapeArea, capstanArea;
    bool hasAreaPicture = false;
    std::vector<std::string> problems;  // files missing or unreadable
    // From the collection's summary (collection.json), for a tape without a run
    // record: its outcome there ("not-run", "killed"); empty when not known.
    // "interrupted" stands before the record, which is then an earlier run's.
    std::string collectionOutcome;
    bool folderExists = true;  // false for a tape of the summary without a folder
};

// Reads the folder. Never throws for the folder's content.
TapeFolder readTapeFolder(const std::filesystem::path& folder);

// The run's outcome ("ok", "failed", ...) from the record; without one the
// collection summary's word, else "no record".
std::string tapeOutcome(const TapeFolder& tape);

// What went wrong, in one text, for a tape that needs a look: a failed run's
// last warning (the collection summary's problem), else the first problem of
// the folder; empty for a tape without either.
std::string tapeProblem(const TapeFolder& tape);

// The video's length from the run record: known only when the run opened the
// video.
std::optional<long long> recordedDurationMs(const TapeFolder& tape);

// How much of the video the scan went through: the whole video for a run that
// scanned it to its end (ok, or only its outputs not written), up to the last
// measured frame for one whose reading stopped early; nothing when that is
// not known or the video was not scanned.
std::optional<long long> analysedMs(const TapeFolder& tape);

// Length of the video in ms: the record's "Video"/"DurationMs", else the latest
// instant any entry or measurement names; from 1 to MAX_TAPE_MS.
long long tapeDurationMs(const TapeFolder& tape);

// The record's "Video"/"FramesPerSecond", or 0 when unknown.
double tapeFramesPerSecond(const TapeFolder& tape);

// Whether the run compared frames the robust way (vistrel --robust): the
// record's "Parameters"."Robust".
bool robustRun(const TapeFolder& tape);

// A number the robust comparison measured: the record's "Robust".group.key
// ("Robust".group without key), when it is there.
std::optional<double> robustMeasured(const TapeFolder& tape, const char* group, const char* key = nullptr);

// What a standard run found of the deck's still patches at the tape rule's
// firings: the record's "StillPatches", when all three counts are there (a
// count out of its bounds, or more changed firings than firings, is taken out
// as damaged).
struct StillPatchCounts {
    int patches = 0;
    long long firings = 0, changed = 0;
};
std::optional<StillPatchCounts> stillPatchCounts(const TapeFolder& tape);

// A number from the record's "Parameters", when it is there.
std::optional<double> runParameter(const TapeFolder& tape, const char* key);

// Indices into tape.corvath of the entries whose picture is there, ordered by
// instant (then by index).
std::vector<size_t> corvathPicturesByTime(const TapeFolder& tape);

// Of those (byTime from corvathPicturesByTime), the one closest in time to ms
// when it lies within maxDistanceMs; on a tie the earlier one.
std::optional<size_t> closestCorvathPicture(const TapeFolder& tape, const std::vector<size_t>& byTime, int ms,
                                            int maxDistanceMs);
