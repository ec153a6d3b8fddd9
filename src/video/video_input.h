#pragma once
// Opening the video, the same way in every program, tool and test: one back
// end (FFmpeg) chosen here, so that every reader decodes the same frames and
// no other back end is tried (GStreamer's warnings about a file it cannot
// parse never reach the console). Also what the container says about the
// video's length, and checked conversions of the capture's doubles.

#include <optional>
#include <string>
#include <vector>

#include <opencv2/videoio.hpp>

inline constexpr int VIDEO_BACK_END = cv::CAP_FFMPEG;

inline constexpr const char* FRAME_SIZE_CHANGES = "The video changes its frame size at ";
inline constexpr const char* FRAME_SIZE_CHANGES_END = "; only a video of one frame size can be analysed.";

// Opens path with VIDEO_BACK_END; true when the capture is open.
bool openVideo(cv::VideoCapture& capture, const std::string& path);

// Reads the next frame of capture into frame (capture.read), shown the way
// the container says to show it. This OpenCV turns a video that is to be
// shown turned by 90 or 270 degrees the wrong way round, so that its picture
// comes out upside down (as FFmpeg and players show it, it is upright; 180 is
// turned right): such a frame is turned the rest of the way. Every reader of
// the programs reads through this, so that all decode the same frames.
bool readFrame(cv::VideoCapture& capture, cv::Mat& frame);

// Reads the frame at index (counted from 0) of the video at path, on which
// capture is open, into frame. Seeks first; when the frame read does not carry
// the time stamp of that index (a container without an index seeks elsewhere),
// reopens capture and reads the frames before it in turn. frame is empty when
// the video has no such frame. Errors of the reader (cv::Exception) pass on.
void readFrameAt(cv::VideoCapture& capture, const std::string& path, int index, cv::Mat& frame);

// What the demuxer finds when it reads every packet of the video stream of the
// file at path, without decoding.
struct VideoPackets {
    long long count = 0;     // packets read, shown or not
    double shownEndMs = 0;   // end of the last shown packet (time stamp + duration) after the stream's start
    bool readError = false;  // reading stopped on an error other than the file's end
    // When asked for: the time stamp of every shown packet after the stream's
    // start, in milliseconds as CAP_PROP_POS_MSEC gives them, in increasing
    // order: the presentation times of the frames the decoder hands out.
    std::vector<double> shownTimesMs;
};

// Reads the video stream's packets of path to its end; nothing when the file
// does not open as a video.
std::optional<VideoPackets> readVideoPackets(const std::string& path, bool withTimes = false);

// The number of frames the video at path shows, capture open on it: the
// capture's frame count (the container's sample count), unless the container's
// presentation length at the capture's rate gives a count more than a frame
// away from it (a file trimmed by stream copy); when the container states no
// count, the frames are counted by reading them all.
int shownFrameCount(cv::VideoCapture& capture, const std::string& path);

// The report of a frame-size change at positionMs (milliseconds), from one size
// to another when both are known.
std::string frameSizeChangeText(int positionMs, cv::Size from = {}, cv::Size to = {});

// True when path is a file that exists but that this process may not read, so
// that "unreadable" can say why.
bool readPermissionMissing(const std::string& path);

// value truncated toward zero, when it is finite and lies in int's range;
// nothing otherwise (a missing header field comes back from the capture as a
// huge negative number, an absurd one as a huge positive one).
std::optional<int> truncatedToInt(double value);

// The video stream's presentation length in milliseconds as the container
// states it, after its edit list (a file trimmed by stream copy keeps samples
// before its first shown frame: the sample count overstates its length).
// Nothing when the container gives no length (a stream written without
// seeking back, such as Matroska written to a pipe) or cannot be opened.
std::optional<double> presentationDurationMs(const std::string& path);

// Keeps the video library's own warnings (tried back ends, decoder notes) and
// FFmpeg's log off standard error, unless the user asked for them with
// OPENCV_LOG_LEVEL, OPENCV_FFMPEG_LOGLEVEL or OPENCV_FFMPEG_DEBUG. Call before
// the first video is opened.
void quietVideoLibrary();
