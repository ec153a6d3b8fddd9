#pragma once
// The middle frame of the run's video, where the processing areas are searched.

#include <string>

#include <opencv2/videoio.hpp>

inline constexpr const char* VIDEO_UNREADABLE = "Video unreadable.";
inline constexpr const char* VIDEO_NOT_PERMITTED = "Video unreadable: no permission to read ";

enum class MiddleFrame {
    read,          // myFrame holds it; its resolution is printed
    unreadable,    // no frame could be read
    inaccessible,  // the file is missing or may not be read by this user (reported)
    sizeChanges,   // the reader failed on it: the video's frame size changes (reported in red)
};

// Reads the frame at the middle of the video (frame count / 2, counted from 0)
// into myFrame and prints its resolution. video is open on videoPath. When the
// container gives no frame count, the frames are counted by reading them; when
// a seek does not land on the frame asked for (a container without an index),
// the frames before it are read in turn from a reopened capture. The index of
// the middle frame goes to middleIndex when given.
MiddleFrame readMiddleFrame(cv::VideoCapture& video, int* middleIndex = nullptr);

// Opens videoPath with the shared back end (video/video_input.h) and reads its
// middle frame (readMiddleFrame). Reports on standard error when the file may
// not be read (bold red; inaccessible), is missing (the caller's
// unreadableReport, a whole line; inaccessible), changes its frame size (red;
// sizeChanges), or is no video the back end can read (unreadableReport;
// unreadable).
MiddleFrame openRunVideo(cv::VideoCapture& video, const std::string& unreadableReport);
