#pragma once
// The frames of a sample tape: the moving parts (tape, capstan, pinch roller,
// the covering hand) drawn over the scene's still picture, then the camera's
// shake, flicker and noise; and the templates cut from a clean frame.

#include <opencv2/core.hpp>

#include "sample_scene.h"
#include "sample_tape_options.h"

namespace sampletape {

// Geometry of the drawing that the ground truth follows.
constexpr double EXPOSURE = 0.15;   // share of a frame interval the shutter is open (motion blur)
constexpr double TAIL_SLANT = 0.2;  // the cut of the tail, columns per row
// Slant of the cut of splices and leaders: columns per row from the band's middle.
constexpr double CUT_SLANT = 0.45;

// Composes frame index without camera effects, as at the instant of the
// given field (fieldTimeMs; 0 for a whole progressive frame).
cv::Mat renderScene(const Scene& sc, int index, int field = 0);
// The frame with the camera's shake, flicker and noise of frame index added
// (shake and light as at the field's instant).
cv::Mat applyCamera(const Scene& sc, int index, cv::Mat frame, int field = 0);
// Frame index as the camera records it: the scene with the camera's effects,
// of interlaced video woven from its two fields (even rows from the first,
// odd rows from the second).
cv::Mat cameraFrame(const Scene& sc, int index);
cv::Mat toGrey(const cv::Mat& frame);

// Frame i as the camera sees it, before encoding: 8-bit BGR, width x height.
cv::Mat renderFrame(const SampleTapeOptions& options, int index);
// The same scene without noise, flicker and shake (of interlaced video its
// two fields woven).
cv::Mat renderCleanFrame(const SampleTapeOptions& options, int index);

// The templates, grey, cut from a clean rendering of the same scene with the head
// upright (angle 0) at frame 0, as a user would crop them from a still.
cv::Mat headTemplate(const SampleTapeOptions& options);
cv::Mat capstanTemplate(const SampleTapeOptions& options);

}  // namespace sampletape
