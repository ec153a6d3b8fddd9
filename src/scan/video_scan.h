#pragma once
// The video scan: every frame compared with the one before it.

#include <functional>
#include <optional>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include "video/frame_tap.h"

inline constexpr const char* EMPTY_FRAME = "Empty frame!";
inline constexpr const char* SAVED_FRAMES_LOG = "Saved frames are: ";
inline constexpr const char* ENDED_EARLY = "The video could not be read to its end: reading stopped at ";
inline constexpr const char* ENDED_EARLY_OF = " of ";
inline constexpr const char* FRAME_RATE_UNUSABLE = "The video's frame rate cannot be right: its header gives ";
inline constexpr const char* FRAME_RATE_UNUSABLE_END = " frames per second.";

// Rates a camera filming a tape can have; outside them the header is wrong and
// every time label built from it would be too.
inline constexpr double HIGHEST_FRAME_RATE = 1000.0;

// The red report for a frame rate outside (0, HIGHEST_FRAME_RATE], or nothing
// when fps can be used.
std::optional<std::string> frameRateProblem(double fps);

// Reads videoCapture (a handle sharing the caller's open video) from its current
// position to the end and compares each frame with the one before it by
// frameDifference, except within the minimum gap after an irregularity (157 ms
// at 7.5 inches per second, 79 ms otherwise). Sets firstInstant before the first
// comparison. For every irregularity saves the frame's odd rows as
// irregularityImagesPath/<count>_<safe label>.jpg and appends an entry with a
// fresh random UUID to irregularityFileOutput1 and (with "ImageURI") to
// irregularityFileOutput2. Rewrites a progress line on standard output; at the
// end appends "Saved frames are: <count>" to log.txt in the current folder.
//
// Comparisons: each area is cut out of each frame once, through its window
// (area_cut_out.h; checked against the whole-frame cut-out on the first frame
// it is cut from), and the crops of the current frame serve again as those of
// the previous frame (area_crops.h); frameDifferenceOfCrops then takes the same decisions as
// frameDifference. Frames are decoded ahead on a thread of their own
// (frame_reader.h) while the scan compares the one before. With VISTREL_PLAIN=1
// (util/plain_paths.h) the scan reads every frame itself and every comparison
// is frameDifference, the reference.
//
// With --robust (robustMode) every pair is compared by robustFrameDifference
// (robust_difference.h) on the same crops, its still patches chosen on myFrame
// (the middle frame) and read beside the areas; the run record then gets what
// it measured (ROBUST_RECORD_KEY). Otherwise, at every firing of the tape
// rule, the deck's still patches (chosen on myFrame as the robust comparison
// chooses them) of the pair are compared (still_patches.h): the frame that
// fired whole (for its picture), the one before in the patches' windows (the
// direct reading keeps it as decoded and converts them only then); the run
// record gets the counts (STILL_PATCHES_RECORD_KEY).
//
// Positions are the decoder's, in whole milliseconds. A frame after the first
// that reports position 0 (the decoder's last frames of mp4 and mov files) takes
// the position of its index instead: index * 1000 / fps, truncated. The scan ends
// at an empty frame (the capture is then released) or a closed capture.
//
// The video's end: 1000 * frame count / fps (single precision, truncated), as
// long as the container of videoFile (when given) states no presentation
// length (video/video_input.h) more than a frame away from it; otherwise that
// length (a file trimmed by stream copy holds more samples than it shows).
// Without either it is unknown, and the remaining time shows 00:00.
//
// Returns SCAN_COMPLETE, or, after a red line on standard error when the video
// was not read whole, SCAN_FRAME_SIZE_CHANGED (a frame comes in another size
// than the first, or the reader fails on one: the scan stops there) or
// SCAN_STOPPED_EARLY (the decoder's last frame ends more than a second before
// the end the evidence sets; both instants are given). That end is the video's end, but
// when the scan stopped short of it and videoFile is given, the demuxer reads
// every packet of the file: if the file holds every sample its header counts
// and reads to its end without an error, the end is that of its last shown
// packet (a trimmed file's edit list hides samples; a file without a stated
// length ends where its packets end), and otherwise the frame count's end.
//
// onFrame, when given, is shown every frame that is read and not empty, in
// turn (index 0 for the first frame of the scan), and then the end of the
// read, however it ends (video/frame_tap.h); take gets the whole frame of
// each index wanted: the one before the frame just seen, or the last one.
//
// Reading: the capture reads the first frame; the frames after it come from
// the source chosen then (frame_source.h): when videoFile is given, FFmpeg's
// libraries read directly, converting to BGR only in patches around the
// areas' windows, and whole only for a picture, where that gives the
// capture's frames; otherwise the capture decodes ahead on a thread of its
// own; with VISTREL_PLAIN=1 the capture reads every frame in turn.
inline constexpr int SCAN_COMPLETE = 0;
inline constexpr int SCAN_STOPPED_EARLY = -1;
inline constexpr int SCAN_FRAME_SIZE_CHANGED = -2;
//
// measurements, when given with a path, receives one row per compared frame
// (util/frame_measurements.h: the frame's index as above, its position, what
// the tests saw and the rule that fired) after a header line. The rows go to a
// temporary file beside path in blocks as the scan goes, and the file is put
// in place whole when the scan ends, however it ends; written says whether
// that succeeded (otherwise the unwritable-file warning has been printed).
struct ScanMeasurements {
    std::string path;
    bool written = false;
};
int processing(cv::VideoCapture videoCapture, const FrameTap& onFrame = {}, const std::string& videoFile = {},
               ScanMeasurements* measurements = nullptr);

// The progress line: "\rIrregularities: <count>.   Remaining video time [mm:ss]: mm:ss",
// minutes and seconds of msToEnd (hours left out); a negative time shows 00:00.
// Without msToEnd (a video that states no length) the time is "--:--".
std::string progressLineText(int irregularityCount, std::optional<int> msToEnd);
