#pragma once
// The program-wide state of a run, in one place. Every variable starts as
// stated here when the program starts; the comment of each says who writes it
// and who reads it. Positions and sizes of the areas are in pixels of the
// full-resolution frame, origin top left, y down; angles in degrees.
//
// The state is one value, `state`, so that a reset cannot forget a part of it;
// the names the code uses (workingPath, rectTape, ...) are references to its
// members.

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

// The two speeds a tape can be read at, inches per second.
inline constexpr float SLOW_SPEED = 7.5f;
inline constexpr float FAST_SPEED = 15.0f;

// Console progress of the scan. everyFrame: the line rewritten in place for
// every frame (the default); perPercent, perSecond: off a terminal, one line
// per whole percent or per second of wall time (scan/progress_report.h).
enum class ProgressMode { everyFrame, perPercent, perSecond };

// Where a run's files are and how it reports: written by getArguments from the
// options of run_options.h; each starts as the place the programs have always
// used, and is set back before each reading of the command line.
struct RunOptions {
    std::filesystem::path configurationPath = CONFIGURATION_FILE;  // --config
    std::filesystem::path templatesFolder = TEMPLATES_FOLDER;      // --templates
    std::string logFilePath = LOG_FILE;                            // --log; "log.txt" in the current folder
    // --area-folder; empty: VISTREL_AREA_FOLDER or the parent of the current folder.
    std::string areaFolderOption;
    // vistrel --station FILE or --station-fallback FILE: the station file whose
    // areas the run uses instead of searching, or only when the search finds
    // nothing (stationFallback). Empty: none.
    std::filesystem::path stationPath;
    bool stationFallback = false;
    // vistrel_areas --save-station FILE: where the found areas are saved. Empty: not saved.
    std::filesystem::path saveStationPath;
    // --measurements (vistrel): the scan writes vistrel_frames.csv in the output folder.
    bool writeMeasurements = false;
    // --robust (vistrel): the scan compares frames the robust way (scan/robust_difference.h).
    bool robustMode = false;
    // --decoder-threads N (vistrel): every decoder of the run decodes on N
    // threads (video/decoder_threads.h). 0: the processors online.
    int decoderThreads = 0;
    ProgressMode progressMode = ProgressMode::everyFrame;  // --progress
};

struct ProgramState {
    // --- Configuration: written by getArguments (configuration.h) -----------
    nlohmann::json configurationFile;   // the whole config.json; a copy goes to the area search
    std::filesystem::path workingPath;  // "WorkingPath" or --working-path
    std::string filesName;              // "FilesName" or --files-name, extension included
    bool brands = false;                // "Brands" or --brands; read by the frame differencing
    float speed = 0;                    // "Speed" or --speed, inches per second (7.5 or 15)
    // Percent of the area's pixels; the tape threshold is raised by the
    // parameter check (adjustTapeThreshold) before any detection runs.
    float tapeThresholdPercentual = 0;
    float capstanThresholdPercentual = 0;
    // Guil detector settings of the reading-head search.
    int minDist = 0, angleThresh = 0, scaleThresh = 0, posThresh = 0;
    // Read from the configuration and kept; nothing uses them.
    int minDistTape = 0, angleThreshTape = 0, scaleThreshTape = 0, posThreshTape = 0;
    int minDistCapstan = 0, angleThreshCapstan = 0, scaleThreshCapstan = 0, posThreshCapstan = 0;

    RunOptions runOptions;

    // --- Names and paths: written by the run driver (and findFileName) ------
    std::string fileName;                             // video file name without folder and extension
    std::string extension;                            // text after the last dot of the video path; only printed
    std::filesystem::path videoPath;                  // workingPath/PreservationAudioVisualFile/filesName
    std::filesystem::path irregularityFileInputPath;  // Corvath's file in the per-video folder
    std::filesystem::path outputPath;                 // workingPath/temp/fileName
    std::filesystem::path irregularityImagesPath;     // outputPath/IrregularityImages

    // --- Irregularity documents -----------------------------------------------
    nlohmann::json irregularityFileInput;    // Corvath's document; read by the run driver
    nlohmann::json irregularityFileOutput1;  // appended to by the video scan
    nlohmann::json irregularityFileOutput2;  // appended to by the scan, then the Corvath extraction

    // --- Processing areas -----------------------------------------------------
    cv::Mat myFrame;              // middle frame (run driver); the area search draws on it
    cv::RotatedRect rect;         // reading head: written by the area search
    cv::RotatedRect rectTape;     // tape area: written by the area search, read by the frame differencing
    cv::RotatedRect rectCapstan;  // capstan area: written by the area search, read by the frame differencing

    // --- Frame differencing: written and read by frameDifference --------------
    bool firstBrand = true;     // true until the brand rule has fired once
    bool endTapeSaved = false;  // true once the capstan test has fired
    float mediaPrevFrame = 0;   // mean brightness of the tape area at the last tape test
    // Written by the video scan before its first comparison: milliseconds from
    // the first frame to the computed end of the video.
    float firstInstant = 0;

    // --- The run record (run/run_record.h): filled in the course of the run
    // and read when the record is written at its end -------------------------
    // The per-video folder once the video's name is accepted (run driver);
    // empty before. The record is written only when this folder exists.
    std::filesystem::path runRecordFolder;
    // Keys that parts of the run add to the record beside the ones built there
    // ("Video", "Areas", "Measurements", ...); a key given here wins.
    nlohmann::json runRecordAdditions = nlohmann::json::object();
    // Extra inputs, by their record name ("Station"): their paths, recorded
    // with size and time like the others.
    nlohmann::json runRecordExtraInputs = nlohmann::json::object();
    // The inputs' facts as the run found them when it had checked them
    // (takeInputFacts); null until then, when the record takes them as it is
    // written.
    nlohmann::json runRecordInputs;
    std::time_t runRecordStarted = 0;  // when the run started (startRunRecord)
    std::string runRecordOutcome;      // why the run fails: the first outcome named (setRunOutcome)
    // The output folder whose lock this run holds, or may write in without one
    // (run/run_start.h, lockRunFolder); empty before. The lock itself lasts
    // as long as the process.
    std::filesystem::path lockedRunFolder;

    // --- Which program runs -----------------------------------------------------
    // Set by vistrel_areas' main before anything else: the area search then
    // prints the area finder's messages and log headings. False in vistrel.
    bool areaFinderMessages = false;
};

// The one instance, defined in program_state.cpp.
extern ProgramState state;

// The names every part of the programs uses for the members of state.
inline nlohmann::json& configurationFile = state.configurationFile;
inline std::filesystem::path& workingPath = state.workingPath;
inline std::string& filesName = state.filesName;
inline bool& brands = state.brands;
inline float& speed = state.speed;
inline float& tapeThresholdPercentual = state.tapeThresholdPercentual;
inline float& capstanThresholdPercentual = state.capstanThresholdPercentual;
inline int& minDist = state.minDist;
inline int& angleThresh = state.angleThresh;
inline int& scaleThresh = state.scaleThresh;
inline int& posThresh = state.posThresh;
inline int& minDistTape = state.minDistTape;
inline int& angleThreshTape = state.angleThreshTape;
inline int& scaleThreshTape = state.scaleThreshTape;
inline int& posThreshTape = state.posThreshTape;
inline int& minDistCapstan = state.minDistCapstan;
inline int& angleThreshCapstan = state.angleThreshCapstan;
inline int& scaleThreshCapstan = state.scaleThreshCapstan;
inline int& posThreshCapstan = state.posThreshCapstan;

inline std::filesystem::path& configurationPath = state.runOptions.configurationPath;
inline std::filesystem::path& templatesFolder = state.runOptions.templatesFolder;
inline std::string& logFilePath = state.runOptions.logFilePath;
inline std::string& areaFolderOption = state.runOptions.areaFolderOption;
inline std::filesystem::path& stationPath = state.runOptions.stationPath;
inline bool& stationFallback = state.runOptions.stationFallback;
inline std::filesystem::path& saveStationPath = state.runOptions.saveStationPath;
inline bool& writeMeasurements = state.runOptions.writeMeasurements;
inline bool& robustMode = state.runOptions.robustMode;
inline int& decoderThreads = state.runOptions.decoderThreads;
inline ProgressMode& progressMode = state.runOptions.progressMode;

inline std::string& fileName = state.fileName;
inline std::string& extension = state.extension;
inline std::filesystem::path& videoPath = state.videoPath;
inline std::filesystem::path& irregularityFileInputPath = state.irregularityFileInputPath;
inline std::filesystem::path& outputPath = state.outputPath;
inline std::filesystem::path& irregularityImagesPath = state.irregularityImagesPath;

inline nlohmann::json& irregularityFileInput = state.irregularityFileInput;
inline nlohmann::json& irregularityFileOutput1 = state.irregularityFileOutput1;
inline nlohmann::json& irregularityFileOutput2 = state.irregularityFileOutput2;

inline cv::Mat& myFrame = state.myFrame;
inline cv::RotatedRect& rect = state.rect;
inline cv::RotatedRect& rectTape = state.rectTape;
inline cv::RotatedRect& rectCapstan = state.rectCapstan;

inline bool& firstBrand = state.firstBrand;
inline bool& endTapeSaved = state.endTapeSaved;
inline float& mediaPrevFrame = state.mediaPrevFrame;
inline float& firstInstant = state.firstInstant;

inline std::filesystem::path& runRecordFolder = state.runRecordFolder;
inline nlohmann::json& runRecordAdditions = state.runRecordAdditions;
inline nlohmann::json& runRecordExtraInputs = state.runRecordExtraInputs;
inline nlohmann::json& runRecordInputs = state.runRecordInputs;
inline std::time_t& runRecordStarted = state.runRecordStarted;
inline std::string& runRecordOutcome = state.runRecordOutcome;
inline std::filesystem::path& lockedRunFolder = state.lockedRunFolder;

inline bool& areaFinderMessages = state.areaFinderMessages;

// The templates under templatesFolder.
std::filesystem::path readingHeadTemplatePath();
std::filesystem::path capstanTemplatePath();

// Puts the state back to its value at program start (state = {}), and forgets
// which unwritable files were already reported (util/atomic_file.h) and the
// warnings kept for the run record (util/printed_warnings.h), so that the next
// run in this process starts as a fresh program would. What it leaves is no
// state of a run: the cap on the processor level (util/processor_level.h),
// which the tests and benchmarks set and lift around their own checks; the
// report of a failure that ends the process (run/failure_report.h), which
// each run's runGuarded installs again; and facts read once (the processor's
// level, VISTREL_PLAIN, fixed tables).
void resetProgramState();

// Sets the options of the run (state.runOptions) back to their defaults; part
// of resetProgramState, and done before each reading of the command line.
void resetRunOptions();
