#pragma once
// Frames handed, as a read goes, to someone who keeps a few of them: shown
// every frame in turn, it picks a frame once it has seen the frame after it
// (or the end of the read), so that it can choose by both times.

#include <functional>

#include <opencv2/core.hpp>

struct FrameTap {
    // Frame index (0, 1, ... in the order read, every frame that is read and
    // not empty) with the capture's CAP_PROP_POS_MSEC right after it was read,
    // as reported (0 where the decoder gave no time stamp). True when the
    // frame before it (index - 1) is wanted.
    std::function<bool(int index, double reportedPositionMs)> seen;
    // The read ended after frame lastIndex (-1: no frame was read). True when
    // that frame is wanted.
    std::function<bool(int lastIndex)> ended;
    // The whole frame of an index wanted; its buffer is reused afterwards.
    std::function<void(int index, const cv::Mat& frame)> take;
};
