/*
 * Gives the scan one way to read frames, whichever decoder stands behind it. openFrameSource
 * settles source.kind once, and the read and previous-frame calls branch on it. The direct reader
 * is accepted only after startDirectFrames has compared its first frame with the capture's;
 * otherwise the capture is read ahead on a thread. The direct reader converts little of each
 * frame, so frameWhole records whether the last one still needs its full conversion.
 */
#include "scan/frame_source.h"

#include <vector>

#include "video/video_input.h"

namespace {

// Pixels beyond a window's own on each side that the patches must reproduce:
// a cut-out reads only its window, this is slack.
constexpr int WINDOW_SLACK = 2;

}  // namespace

bool startDirectFrames(FfmpegFrames& direct, const std::string& videoFile, const cv::Mat& firstFrame,
                       double firstPositionMs, std::initializer_list<AreaCropCache*> caches,
                       const std::vector<cv::Rect>& moreWindows, const std::vector<cv::Rect>& previousWindows) {
    if (videoFile.empty() || firstFrame.empty() || !openFfmpegFrames(direct, videoFile)) return false;
    cv::Mat frame;
    double positionMs = 0;
    // Size and type are compared before cv::norm, which raises an error on images that do not
    // match. A maximum difference of 0 means that every byte is equal.
    bool same = readFfmpegFrame(direct, frame, positionMs, true) && positionMs == firstPositionMs &&
                frame.size() == firstFrame.size() && frame.type() == firstFrame.type() &&
                cv::norm(frame, firstFrame, cv::NORM_INF) == 0;
    std::vector<cv::Rect> windows;
    for (AreaCropCache* cache : caches) {
        if (!same) break;
        prepareAreaCrops(*cache, firstFrame);
        same = cache->windowed;
        // The window grows by 2 pixels on each side and is then clipped to the frame: x 10, width
        // 20 becomes x 8, width 24, while x 0, width 20 ends as x 0, width 22.
        cv::Rect window = cache->window;
        window -= cv::Point(WINDOW_SLACK, WINDOW_SLACK);
        window += cv::Size(2 * WINDOW_SLACK, 2 * WINDOW_SLACK);
        windows.push_back(window & cv::Rect(0, 0, frame.cols, frame.rows));
    }
    for (const cv::Rect& window : moreWindows) windows.push_back(window & cv::Rect(0, 0, frame.cols, frame.rows));
    if (same && setFfmpegPatches(direct, windows) && patchesReproduceWholeFrame(direct, frame, windows)) {
        // Without them the frame before is converted whole.
        if (!previousWindows.empty()) setFfmpegPreviousPatches(direct, frame, previousWindows);
        return true;
    }
    closeFfmpegFrames(direct);
    return false;
}

void openFrameSource(FrameSource& source, cv::VideoCapture& capture, const std::string& videoFile,
                     const cv::Mat& firstFrame, double firstPositionMs, bool plain,
                     std::initializer_list<AreaCropCache*> caches, bool keepPrevious,
                     const std::vector<cv::Rect>& moreWindows, const std::vector<cv::Rect>& previousWindows) {
    // Copies of a cv::VideoCapture share one decoder, so releasing the caller's handle leaves
    // source.capture open.
    source.capture = capture;
    capture.release();
    source.frameWhole = true;
    if (plain) {
        source.kind = FrameSourceKind::capture;
        return;
    }
    if (!videoFile.empty() && !firstFrame.empty()) {
        // The capture's decoder threads and buffers go first (when no other
        // handle holds the capture).
        source.capture.release();
        source.direct.keepPrevious = keepPrevious;
        if (startDirectFrames(source.direct, videoFile, firstFrame, firstPositionMs, caches, moreWindows,
                              previousWindows)) {
            source.kind = FrameSourceKind::direct;
            return;
        }
        // The scan already holds the first frame, so the reopened video must move past it or that
        // frame would be delivered twice.
        if (openVideo(source.capture, videoFile)) source.capture.grab();
    }
    source.kind = FrameSourceKind::decodedAhead;
    startDecodingAhead(source.reader, source.capture);
}

bool readSourceFrame(FrameSource& source, cv::Mat& frame, double& positionMs) {
    switch (source.kind) {
        case FrameSourceKind::direct:
            // Cleared at each read, because only patches of the new frame are converted.
            source.frameWhole = false;
            // As the capture's read at the end: an empty frame.
            if (!readFfmpegFrame(source.direct, frame, positionMs)) frame.release();
            // True even at the end, so callers must also test for an empty frame.
            return true;
        case FrameSourceKind::decodedAhead: return takeDecodedFrame(source.reader, frame, positionMs);
        case FrameSourceKind::capture: break;
    }
    if (!source.capture.isOpened()) return false;
    readFrame(source.capture, frame);
    positionMs = source.capture.get(cv::CAP_PROP_POS_MSEC);
    return true;
}

// Converts at most once per frame read; the other two kinds leave frameWhole true and skip it.
const cv::Mat& wholeSourceFrame(FrameSource& source, cv::Mat& frame) {
    if (!source.frameWhole) convertWholeFfmpegFrame(source.direct, frame);
    source.frameWhole = true;
    return frame;
}

const cv::Mat* wholePreviousSourceFrame(FrameSource& source, const cv::Mat& prevFrame) {
    // The capture's frames are whole in the scan's own buffers.
    if (source.kind != FrameSourceKind::direct) return &prevFrame;
    return convertPreviousFfmpegFrame(source.direct, source.previousWhole) ? &source.previousWhole : nullptr;
}

// May return null, as the fallback can. A converted result lives in source and is overwritten by a
// later call.
const cv::Mat* previousSourceWindows(FrameSource& source, const cv::Mat& prevFrame) {
    if (source.kind == FrameSourceKind::direct && convertPreviousFfmpegPatches(source.direct, source.previousWindows))
        return &source.previousWindows;
    return wholePreviousSourceFrame(source, prevFrame);
}

// The reading thread is stopped first, since it uses the same decoder as source.capture.
void stopFrameSource(FrameSource& source) {
    stopDecodingAhead(source.reader);
    source.capture.release();
    closeFfmpegFrames(source.direct);
}
