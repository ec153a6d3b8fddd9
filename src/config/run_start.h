#pragma once
// Steps shared by the start of both programs: paths, the head of the log, the
// middle frame.

#include <filesystem>
#include <string>

#include <opencv2/videoio.hpp>

#include "util/input_file.h"

inline constexpr const char* VIDEO_FOLDER = "PreservationAudioVisualFile";
inline constexpr const char* TEMP_FOLDER = "temp";
inline constexpr const char* IMAGES_FOLDER = "IrregularityImages";
inline constexpr const char* CORVATH_INPUT_FILE = "Corvath_IrregularityFileOutput1.json";

inline constexpr const char* NAME_NOT_UTF8 =
    " is not a name in UTF-8, which the Irregularity Files cannot hold: rename the folder or the video.";
inline constexpr const char* VIDEO_UNREADABLE = "Video unreadable.";
inline constexpr const char* VIDEO_NOT_PERMITTED = "Video unreadable: no permission to read ";
inline constexpr const char* AREAS_NOT_FOUND = "Processing area not found. Try changing JSON parameters.";
inline constexpr const char* AREAS_NOT_FOUND_LOG = "Processing area not found.";
inline constexpr const char* AREAS_FOUND = "Processing areas found!";
inline constexpr const char* LOCK_FILE = ".vistrel.lock";
inline constexpr const char* RUN_FOLDER_BUSY = "Another run is analysing ";
inline constexpr const char* RUN_FOLDER_BUSY_END = "; try again when it has ended.";

// videoPath = workingPath / "PreservationAudioVisualFile" / filesName.
void setVideoPath();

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

enum class MiddleFrame {
    read,         // myFrame holds it; its resolution is printed
    unreadable,   // no frame could be read
    sizeChanges,  // the reader failed on it: the video's frame size changes (reported in red)
};

// Reads the frame at the middle of the video (frame count / 2, counted from 0)
// into myFrame and prints its resolution. video is open on videoPath. When the
// container gives no frame count, the frames are counted by reading them; when
// a seek does not land on the frame asked for (a container without an index),
// the frames before it are read in turn from a reopened capture. The index of
// the middle frame goes to middleIndex when given.
MiddleFrame readMiddleFrame(cv::VideoCapture& video, int* middleIndex = nullptr);

// Opens videoPath with the shared back end (util/video_input.h) and reads its
// middle frame (readMiddleFrame). Reports on standard error when the file may
// not be read (bold red; unreadable), changes its frame size (red;
// sizeChanges), or is no video the back end can read (the caller's
// unreadableReport, a whole line; unreadable).
MiddleFrame openRunVideo(cv::VideoCapture& video, const std::string& unreadableReport);

// Creates one folder level (an existing folder is no error); reports in red and
// returns false when it cannot.
bool createRunFolder(const std::filesystem::path& folder);

// Takes the lock of a run's output folder for the rest of the process: an
// exclusive flock on folder/.vistrel.lock, which the kernel releases when the
// process ends, however it ends, so a lock left by a killed run is taken over
// by the next. Returns false, after the red report, when another run holds
// it. A lock file that cannot be created (a read-only folder) is no error:
// such a run cannot write its outputs there either.
bool lockRunFolder(const std::filesystem::path& folder);

// Prints and logs (log.txt in the current folder) whether the processing areas
// were found; returns found.
bool reportAreaSearchOutcome(bool found);

// Runs run(argc, argv, stage) with SIGPIPE ignored, and turns anything that
// escapes it (a library assertion, a full disk, memory) into a red report
// naming program and the stage run last set (what it was doing; "starting"
// until it sets one), and the status -1.
int runGuarded(int (*run)(int, char*[], const char*& stage), int argc, char* argv[], const char* program);

// Keeps the video library's own warnings (tried back ends, decoder notes) and
// FFmpeg's log off standard error, unless the user asked for them with
// OPENCV_LOG_LEVEL, OPENCV_FFMPEG_LOGLEVEL or OPENCV_FFMPEG_DEBUG. Call before
// the first video is opened.
void quietVideoLibrary();
