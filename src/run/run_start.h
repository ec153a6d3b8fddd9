#pragma once
// Steps shared by the start of both programs: paths, the head of the log, the
// middle frame.

#include <filesystem>
#include <optional>
#include <string>

#include <opencv2/videoio.hpp>

#include "util/input_file.h"
#include "util/tape_folder_layout.h"

inline constexpr const char* NAME_NOT_UTF8 =
    " is not a name in UTF-8, which the Irregularity Files cannot hold: rename the folder or the video.";
inline constexpr const char* AREAS_NOT_FOUND = "Processing area not found. Try changing JSON parameters.";
inline constexpr const char* AREAS_NOT_FOUND_LOG = "Processing area not found.";
inline constexpr const char* AREAS_FOUND = "Processing areas found!";
inline constexpr const char* RUN_FOLDER_BUSY = "Another run is analysing ";
inline constexpr const char* RUN_FOLDER_BUSY_END = "; try again when it has ended.";
// "\nDid you mean t1_good.mp4? It is in <folder>."
inline constexpr const char* VIDEO_MEANT = "\nDid you mean ";
inline constexpr const char* VIDEO_MEANT_FOLDER = "? It is in ";
// "\nNo video t1_god.mp4 in <folder> either: did you mean t1_good.mp4?"
inline constexpr const char* NO_VIDEO_EITHER = "\nNo video ";
inline constexpr const char* NO_VIDEO_EITHER_IN = " in ";
inline constexpr const char* NO_VIDEO_EITHER_MEANT = " either: did you mean ";
inline constexpr const char* PICTURE_FOLDER_LINK = "The picture folder ";
inline constexpr const char* PICTURE_FOLDER_LINK_END =
    " is a link; pictures are written only into a real folder in the tape's folder: remove the link and run again.";

// How a program reports a failed input: reportConfigurationError (vistrel) or
// reportAreaFinderError (vistrel_areas), run/reports.h.
using InputReport = void (*)(const std::string& reason);

// Reads the configuration and the command line with read (getArguments or
// getArgumentsForAreas) and reports a JSON type error it raises. True when the
// run goes on; otherwise the run ends now with exitStatus.
bool readConfiguration(bool (*read)(int argc, char* argv[], int& exitStatus), int argc, char* argv[], int& exitStatus);

// videoPath = workingPath / "PreservationAudioVisualFile" / filesName.
void setVideoPath();

// Checks the name of videoPath with check (findFileName or
// findFileNameForAreas, which fill fileName and extension): an accepted
// extension, a per-video folder inside temp/, no special file at the name
// (it would block the decoder) and a name in UTF-8 (videoPathFitsJson). True
// when the run goes on; otherwise reported, with report for all but the UTF-8
// problem.
bool acceptVideoName(int (*check)(std::string path, std::string& fileName, std::string& extension), InputReport report);

// Corvath's Irregularity File at irregularityFileInputPath, whole, when it is
// a regular file that can be read; otherwise reported with report
// ("<path> cannot be found or opened."). A misspelt video name leaves
// Corvath's folder unfound too: when the video is missing as well and its
// folder holds the one probably meant, the report names both ("\nNo video
// <name> in <folder> either: did you mean <that video>?").
std::optional<std::string> readCorvathFile(InputReport report);

// Parses text, Corvath's file as read, into irregularityFileInput; false, after
// the report with report ("<path> is not valid JSON: ..."), when it is not JSON.
bool parseCorvathFile(const std::string& text, InputReport report);

enum class OutputFolder {
    taken,       // outputPath exists and this run holds its lock
    notCreated,  // the folder could not be created (reported)
    link,        // a link stands at its name (reported): nothing is written through it
    busy,        // another run holds the lock (reported)
};

// Sets outputPath to workingPath / "temp" / fileName, creates it (one level)
// and takes its lock (lockRunFolder). A link there is refused: others may
// write temp/, and the run writes and removes files in its folder.
OutputFolder takeOutputFolder();

// When nothing is at videoPath, the video of its folder that was probably
// meant: one whose name without the extension is the name given (given
// without its extension, or with another), or failing that one at most two
// edits from the name given. The first in name order.
std::optional<std::string> videoMeant();

// True when the video path (and with it every path the run writes into its
// files) is valid UTF-8. Otherwise reports it (reportConfigurationError, the bytes that are not
// UTF-8 written as \xNN) and returns false; nothing has been written then.
bool videoPathFitsJson();

// True when fileName would put the per-video folder outside temp/ (an empty
// name, "." or "..").
bool fileNameLeavesTemp();

// The head of a run's log: an empty line, fileName, the thresholds, the local
// time in ctime's form.
std::string logHeadText();

// Creates one folder level (an existing folder is no error); reports in red and
// returns false when it cannot.
bool createRunFolder(const std::filesystem::path& folder);

// False, after the red report, when a link stands at the name of a picture
// folder (IrregularityImages, fromCorvath): the pictures would land wherever
// it leads. A missing folder, or a real one, is no error.
bool pictureFolderIsNoLink(const std::filesystem::path& folder);

// Takes the lock of a run's output folder for the rest of the process: an
// exclusive flock on folder/.vistrel.lock, which the kernel releases when the
// process ends, however it ends, so a lock left by a killed run is taken over
// by the next. Returns false, after the red report, when another run holds
// it. A lock file that cannot be created (a read-only folder) is no error:
// such a run cannot write its outputs there either.
bool lockRunFolder(const std::filesystem::path& folder);

// The same without the report; notes the folder in lockedRunFolder. True at
// once when this run has taken the folder already.
bool takeRunFolderQuietly(const std::filesystem::path& folder);

// Prints and logs (log.txt in the current folder) whether the processing areas
// were found; returns found.
bool reportAreaSearchOutcome(bool found);

// Runs run(argc, argv, stage) with SIGPIPE ignored and NO_COLOR honoured
// (util/colour_choice.h), and turns anything that
// escapes it (a library assertion, a full disk, memory) into a red report
// naming program and the stage run last set (what it was doing; "starting"
// until it sets one), and the status -1.
int runGuarded(int (*run)(int, char*[], const char*& stage), int argc, char* argv[], const char* program);
