#pragma once
// The crops of one processing area during a scan, each frame cut at most once.
//
// Consecutive comparisons share a frame: the current frame of one is the
// previous frame of the next. The cache keeps the crop of the current frame,
// once cut, as the crop of the previous frame of the next comparison, and cuts
// a crop only when a comparison asks for it: a frame that was not compared
// (minimum gap, or the capstan before the last minute) is cut from the
// previous frame when the next comparison needs it.
//
// Crops are cut through their window (area_cut_out.h) once a start-up check on
// the first frame of a size has found that form byte-equal to the whole-frame
// cut-out cutOutArea (frame_difference.h); otherwise by cutOutArea itself.
// Either way every crop has the bytes of cutOutArea of its frame.
//
// Coordinates are full-resolution frame pixels, origin top left, y down.

#include <opencv2/core.hpp>

// One area's cache; the scan owns one per area. Only the functions below
// change it.
struct AreaCropCache {
    cv::RotatedRect area;  // the processing area cut out, fixed for the scan

    // Prepared for frames of frameSize (0 x 0: not prepared yet).
    cv::Size frameSize;
    cv::Size cropSize;
    cv::Mat rotation;
    bool windowed = false;  // the window form agreed with the reference on the first frame
    cv::Rect window;
    cv::Mat map1, map2, windowBuffer;

    // Crops of the previous and the current frame, valid where the flag is set.
    cv::Mat prevCrop, currentCrop;
    bool prevCropCut = false, currentCropCut = false;
};

// Prepares cache for frames of sample's size (window, maps, and the start-up
// check that sets windowed) unless it already is; the first crop of a frame of
// that size would otherwise do it.
void prepareAreaCrops(AreaCropCache& cache, const cv::Mat& sample);

// The crops of the pair being compared: prevCrop of prevFrame, currentCrop of
// currentFrame (headers of the cache's own buffers, valid until the next call
// of nextAreaFrame). Cuts the ones not cut yet.
void areaCropsOfPair(AreaCropCache& cache, const cv::Mat& prevFrame, const cv::Mat& currentFrame, cv::Mat& prevCrop,
                     cv::Mat& currentCrop);

// The current frame becomes the previous one, compared or not: its crop, when
// it was cut, is kept as the previous frame's crop.
void nextAreaFrame(AreaCropCache& cache);
