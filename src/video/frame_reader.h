#pragma once
// Decoding ahead of the scan, on a thread of its own.
//
// The video library converts every decoded frame to BGR on the thread that
// reads it, and that conversion is what bounds a read loop at 1080p. Reading on
// a thread of its own lets the comparisons of one frame run while the next one
// is converted. Frames come out in the order the capture gives them, each with
// the position the capture reported right after reading it, so a scan that
// takes its frames from here sees exactly what a read loop of its own would.
//
// The caller owns the reader's state (FrameReader) and passes it to each call;
// two readers never share anything. The scan starts its reader and stops it.

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

// Frames the reader may decode before the scan has taken them.
inline constexpr int FRAMES_AHEAD = 2;

// One reader's state. Everything but thread is guarded by mutex. The buffers
// circulate: the reader decodes into a free one and queues it as ready,
// takeDecodedFrame hands it out and takes the caller's old one back as free.
// Their number stays framesAhead, so memory does not grow with the video.
// Only the functions below touch it; going out of scope stops the reader.
struct FrameReader {
    ~FrameReader();

    std::thread thread;
    std::mutex mutex;
    std::condition_variable signal;  // a buffer freed, a frame queued, the end or a stop
    std::deque<cv::Mat> freeBuffers;
    std::deque<cv::Mat> readyFrames;
    std::deque<double> readyPositions;  // one per ready frame
    bool ended = false;                 // no frame will be queued any more
    bool stopRequested = false;
    std::exception_ptr error;  // what a read raised; handed on after the last ready frame
};

// Starts reader on capture (a handle sharing the caller's open video) from its
// current position, at most framesAhead frames ahead of takeDecodedFrame; a
// reader still running is stopped first. The reader stops after the first
// empty frame or when the capture is closed; it never releases the capture
// itself.
void startDecodingAhead(FrameReader& reader, cv::VideoCapture capture, int framesAhead = FRAMES_AHEAD);

// The next frame in order, and the capture's CAP_PROP_POS_MSEC after reading
// it. frame's own buffer is handed back to the reader, which decodes into it
// later: the caller gives up every header it still holds of that buffer. An
// empty frame is passed on like any other. Returns false once the capture was
// closed with no frame left; rethrows an exception that a read raised.
bool takeDecodedFrame(FrameReader& reader, cv::Mat& frame, double& positionMs);

// Stops the reader and waits for it; at once if none is running. Frames not
// taken are dropped. Must be called before the capture is used again.
void stopDecodingAhead(FrameReader& reader);
