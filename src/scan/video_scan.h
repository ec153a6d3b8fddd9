#pragma once
// The video scan: every frame compared with the one before it.

#include <functional>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

inline constexpr const char* EMPTY_FRAME = "Empty frame!";
inline constexpr const char* SAVED_FRAMES_LOG = "Saved frames are: ";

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
// Positions are the decoder's, in whole milliseconds. A frame after the first
// that reports position 0 (the decoder's last frames of mp4 and mov files) takes
// the position of its index instead: index * 1000 / fps, truncated. The scan ends
// at an empty frame (the capture is then released) or a closed capture.
// Returns 0, or -1 when the last frame read lies more than a second before the
// end computed from the frame count and rate (a damaged or cut file); a red
// line on standard error then gives both instants.
//
// onFrame, when given, is shown every frame that is read and not empty, in
// turn: its index (0 for the first frame of the scan), the frame, and the
// capture's CAP_PROP_POS_MSEC right after it was read, as reported (0 where
// the decoder gave no time stamp). The frame's buffer is reused afterwards.
using FrameTap = std::function<void(int index, const cv::Mat& frame, double reportedPositionMs)>;
int processing(cv::VideoCapture videoCapture, const FrameTap& onFrame = {});

// The progress line: "\rIrregularities: <count>.   Remaining video time [mm:ss]: mm:ss",
// minutes and seconds of msToEnd (hours left out); a negative time shows 00:00.
std::string progressLineText(int irregularityCount, int msToEnd);
