#pragma once
// Where the scan's frames after the first come from: one of three readers,
// chosen once before the scan's loop, behind the same few calls.
//
//   capture       the capture's own read, in turn: the plain form
//                 (VISTREL_PLAIN=1), the reference of the other two;
//   decodedAhead  the capture read on a thread of its own, a little ahead of
//                 the scan (video/frame_reader.h), where the direct reading
//                 is not taken;
//   direct        FFmpeg's libraries read directly, each frame converted to
//                 BGR only in patches around the areas' windows and whole
//                 only when asked (video/ffmpeg_frames.h); taken when the
//                 video's file is known and, on the first frame, it gives the
//                 capture's bytes and position, both areas are cut through
//                 windows, and the patches give the windows' pixels of the
//                 whole conversion.
//
// All three hand out the frames and positions the capture's read gives.

#include <initializer_list>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include "scan/area_crops.h"
#include "video/ffmpeg_frames.h"
#include "video/frame_reader.h"

enum class FrameSourceKind { capture, decodedAhead, direct };

// One scan's source; the scan owns it, and only the functions below change it.
struct FrameSource {
    FrameSourceKind kind = FrameSourceKind::capture;
    cv::VideoCapture capture;  // capture and decodedAhead: the handle read
    FrameReader reader;        // decodedAhead
    FfmpegFrames direct;       // direct
    bool frameWhole = true;    // every row of the frame read last is converted
    cv::Mat previousWhole;     // direct: the frame before it, converted whole when asked
    cv::Mat previousWindows;   // direct: the frame before it, converted in the previous windows when asked
};

// Chooses the source for the frames after firstFrame, which capture has just
// read at firstPositionMs, and takes capture over (the caller's handle is
// released): capture when plain; decodedAhead on capture itself when
// videoFile or firstFrame is empty; otherwise direct, or else decodedAhead.
// Before the direct reading is tried the scan's handle of the capture is
// released, so that two decoders are never held at once; where it is not
// taken, the video is opened again and its first frame skipped (decoding from
// the start is the same every time). The caches are prepared on firstFrame
// when the direct reading is tried. keepPrevious: wholePreviousSourceFrame
// will be asked for. moreWindows: rectangles the scan reads beside the
// areas, converted by the direct reading too. previousWindows: rectangles
// previousSourceWindows will be asked for (with keepPrevious).
void openFrameSource(FrameSource& source, cv::VideoCapture& capture, const std::string& videoFile,
                     const cv::Mat& firstFrame, double firstPositionMs, bool plain,
                     std::initializer_list<AreaCropCache*> caches, bool keepPrevious = false,
                     const std::vector<cv::Rect>& moreWindows = {}, const std::vector<cv::Rect>& previousWindows = {});

// The next frame into frame (its buffer may be reused) and the capture's
// CAP_PROP_POS_MSEC right after it was read. An empty frame at the end, as
// the capture's read gives one. False when there is nothing more to read (a
// closed capture). A reader that fails raises cv::Exception.
bool readSourceFrame(FrameSource& source, cv::Mat& frame, double& positionMs);

// frame, the one read last, with every row converted.
const cv::Mat& wholeSourceFrame(FrameSource& source, cv::Mat& frame);

// The frame read before the last one (the last one, once the read has ended)
// with every row converted; prevFrame is the buffer the scan holds it in.
// Nothing when the source cannot give it whole any more (the direct reading
// after a change of the frame size). Needs keepPrevious.
const cv::Mat* wholePreviousSourceFrame(FrameSource& source, const cv::Mat& prevFrame);

// The same frame with at least the previous windows converted (the direct
// reading converts only those where its patches give their pixels of the
// whole conversion, the whole frame otherwise): for a look at a few
// rectangles of it at a cost that does not grow with the frame.
const cv::Mat* previousSourceWindows(FrameSource& source, const cv::Mat& prevFrame);

// Stops decoding ahead and lets go of the decoders; the source reads nothing
// after it. Safe to call more than once.
void stopFrameSource(FrameSource& source);

// Opens direct on videoFile for the frames after firstFrame when, on the first
// frame, FFmpeg's own reading gives firstFrame's bytes and firstPositionMs,
// every cache is prepared (on firstFrame) to cut through its window, and
// patches around the windows give the windows' pixels of the whole conversion;
// then the patches are set, and those of previousWindows where they give
// theirs (setFfmpegPreviousPatches). Leaves direct closed and returns false
// otherwise.
bool startDirectFrames(FfmpegFrames& direct, const std::string& videoFile, const cv::Mat& firstFrame,
                       double firstPositionMs, std::initializer_list<AreaCropCache*> caches,
                       const std::vector<cv::Rect>& moreWindows = {},
                       const std::vector<cv::Rect>& previousWindows = {});
