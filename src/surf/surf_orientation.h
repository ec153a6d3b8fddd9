#pragma once
// Dominant orientation of a SURF key point.

#include <opencv2/core.hpp>

// Orientation in degrees in [0, 360), measured from the image x axis towards y
// (clockwise on screen, as cv::KeyPoint holds it), of the key point at pt
// (pixels) with the method's scale s (pixels): Haar-wavelet responses of side 4s
// centred on a grid of step s (at sub-pixel places, see surfHaarAt) within a
// circle of radius 6s, weighted by a Gaussian of
// sigma 2s; a window of pi/3 slides round in steps of 5 degrees, and the
// direction of the largest summed response vector is the orientation.
float surfOrientation(const cv::Mat& integral, cv::Point2f pt, float scale);

// The same with every wavelet taken by the plain clipped-box form; the fast
// form above must return exactly this.
float surfOrientationPlain(const cv::Mat& integral, cv::Point2f pt, float scale);
