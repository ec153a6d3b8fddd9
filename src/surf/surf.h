#pragma once
// SURF key points and descriptors (Bay, Tuytelaars, Van Gool). Uses OpenCV's
// xfeatures2d SURF when the build found it with the non-free algorithms
// (CMake option VISTREL_SURF, auto by default), the project's own otherwise.

#include <vector>

#include <opencv2/core.hpp>

// Detects key points on an 8-bit grey image and computes their descriptors:
// one CV_32F row of 64 values (128 when extended) per key point, of unit length;
// 0 rows when there is no key point. Key point positions are in pixels of image
// (origin at the centre of the top-left pixel), angles in degrees in [0, 360),
// as cv::KeyPoint holds them; upright skips the orientation. The same image and
// parameters give the same key points and descriptors in the same order, at any
// thread count. The project's own SURF takes its plain forms when VISTREL_PLAIN
// is 1 (util/plain_paths.h), with the same result. An image too small for the
// octaves asked just gives the key points of the octaves that fit (possibly none).
// Throws cv::Exception (cv::Error::StsBadArg) when image is empty or not
// CV_8UC1, or octaves or layers is below 1.
void detectAndComputeSurf(const cv::Mat& image, std::vector<cv::KeyPoint>& keyPoints, cv::Mat& descriptors,
                          double hessianThreshold, int octaves, int layers, bool extended, bool upright);
