#pragma once
// The program-wide state of a run, in one place. Every variable starts as
// stated here when the program starts; the comment of each says who writes it
// and who reads it. Positions and sizes of the areas are in pixels of the
// full-resolution frame, origin top left, y down; angles in degrees.

#include <ctime>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>

#include "util/tape_folder_layout.h"

// The places the programs have always used, relative to the current folder:
// the configuration, the template pictures, and the log of a run's later lines
// (the area search, its outcome, the scan's count, the elapsed time; the head
// of a run goes to the file of the same name in the output folder).
inline constexpr const char* CONFIGURATION_FILE = "../config/config.json";
inline constexpr const char* TEMPLATES_FOLDER = "../input/";
inline constexpr const char* READING_HEAD_TEMPLATE = "readingHead.png";
inline constexpr const char* CAPSTAN_TEMPLATE = "capstanKALMU058prova.png";

// --- Configuration: written by getArguments (configuration.h) ---------------
extern nlohmann::json configurationFile;   // the whole config.json; a copy goes to the area search
extern std::filesystem::path workingPath;  // "WorkingPath" or --working-path
extern std::string filesName;              // "FilesName" or --files-name, extension included
extern bool brands;                        // "Brands" or --brands; read by the frame differencing
extern float speed;                        // "Speed" or --speed, inches per second (7.5 or 15)
// The two speeds a tape can be read at, inches per second.
inline constexpr float SLOW_SPEED = 7.5f;
inline constexpr float FAST_SPEED = 15.0f;
// Percent of the area's pixels; the tape threshold is raised by the parameter
// check (adjustTapeThreshold) before any detection runs.
extern float tapeThresholdPercentual;
extern float capstanThresholdPercentual;
// Guil detector settings of the reading-head search.
extern int minDist, angleThresh, scaleThresh, posThresh;
// Read from the configuration and kept; nothing uses them.
extern int minDistTape, angleThreshTape, scaleThreshTape, posThreshTape;
extern int minDistCapstan, angleThreshCapstan, scaleThreshCapstan, posThreshCapstan;

// --- Where a run's files are: written by getArguments from the options of
// run_options.h; each starts as the place the programs have always used -------
extern std::filesystem::path configurationPath;  // --config; "../config/config.json"
extern std::filesystem::path templatesFolder;    // --templates; "../input/"
extern std::string logFilePath;                  // --log; "log.txt" in the current folder
// --area-folder; empty: VISTREL_AREA_FOLDER or the parent of the current folder.
extern std::string areaFolderOption;
// The templates under templatesFolder.
std::filesystem::path readingHeadTemplatePath();
std::filesystem::path capstanTemplatePath();
// vistrel --station FILE or --station-fallback FILE: the station file whose
// areas the run uses instead of searching, or only when the search finds
// nothing (stationFallback). Empty: none.
extern std::filesystem::path stationPath;
extern bool stationFallback;
// vistrel_areas --save-station FILE: where the found areas are saved. Empty: not saved.
extern std::filesystem::path saveStationPath;
// --measurements (vistrel): the scan writes vistrel_frames.csv in the output folder.
extern bool writeMeasurements;

// --- Names and paths: written by the run driver (and findFileName) ----------
extern std::string fileName;                             // video file name without folder and extension
extern std::string extension;                            // text after the last dot of the video path; only printed
extern std::filesystem::path videoPath;                  // workingPath/PreservationAudioVisualFile/filesName
extern std::filesystem::path irregularityFileInputPath;  // Corvath's file in the per-video folder
extern std::filesystem::path outputPath;                 // workingPath/temp/fileName
extern std::filesystem::path irregularityImagesPath;     // outputPath/IrregularityImages

// --- Irregularity documents ---------------------------------------------------
extern nlohmann::json irregularityFileInput;    // Corvath's document; read by the run driver
extern nlohmann::json irregularityFileOutput1;  // appended to by the video scan
extern nlohmann::json irregularityFileOutput2;  // appended to by the scan, then the Corvath extraction

// --- Processing areas ---------------------------------------------------------
extern cv::Mat myFrame;              // middle frame (run driver); the area search draws on it
extern cv::RotatedRect rect;         // reading head: written by the area search
extern cv::RotatedRect rectTape;     // tape area: written by the area search, read by the frame differencing
extern cv::RotatedRect rectCapstan;  // capstan area: written by the area search, read by the frame differencing

// --- Frame differencing: written and read by frameDifference ------------------
extern bool firstBrand;       // true until the brand rule has fired once
extern bool endTapeSaved;     // true once the capstan test has fired
extern float mediaPrevFrame;  // mean brightness of the tape area at the last tape test
// Written by the video scan before its first comparison: milliseconds from the
// first frame to the computed end of the video.
extern float firstInstant;

// --- Console progress of the scan: written by getArguments (--progress) -------
// everyFrame: the line rewritten in place for every frame (the default);
// perPercent, perSecond: off a terminal, one line per whole percent or per
// second of wall time (scan/progress_report.h).
enum class ProgressMode { everyFrame, perPercent, perSecond };
extern ProgressMode progressMode;

// --- The run record (run/run_record.h): filled in the course of the run and
// read when the record is written at its end ---------------------------------
// The per-video folder once the video's name is accepted (run driver); empty
// before. The record is written only when this folder exists.
extern std::filesystem::path runRecordFolder;
// Keys that parts of the run add to the record beside the ones built there
// ("Video", "Areas", "Measurements", ...); a key given here wins. An empty object.
extern nlohmann::json runRecordAdditions;
// Extra inputs, by their record name ("Station"): their paths, recorded with
// size and time like the others. An empty object.
extern nlohmann::json runRecordExtraInputs;
// When the run started (startRunRecord); 0 before.
extern std::time_t runRecordStarted;
// Why the run fails: the first outcome named (setRunOutcome); empty before.
extern std::string runRecordOutcome;

// --- Which program runs ----------------------------------------------------------
// Set by vistrel_areas' main before anything else: the area search then prints
// the area finder's messages and log headings. False in vistrel.
extern bool areaFinderMessages;

// Puts every variable above back to its value at program start, and forgets
// which unwritable files were already reported (util/atomic_file.h) and the
// warnings kept for the run record (util/printed_warnings.h), so that the next
// run in this process starts as a fresh program would. What it leaves is no
// state of a run: the cap on the processor level (util/processor_level.h),
// which the tests and benchmarks set and lift around their own checks; the
// report of a failure that ends the process (run/failure_report.h), which
// each run's runGuarded installs again; and facts read once (the processor's
// level, VISTREL_PLAIN, fixed tables).
void resetProgramState();

// Sets the variables of the path and tool options (--config ... --progress)
// back to their defaults; part of resetProgramState, and done before each
// reading of the command line.
void resetRunOptions();
