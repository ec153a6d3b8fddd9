#pragma once
// SURF key points and descriptors (Bay, Tuytelaars, Van Gool). Uses OpenCV's
// xfeatures2d SURF when the build found it, the project's own otherwise.

#include <vector>

#include <opencv2/core.hpp>

// Detects key points on an 8-bit grey image and computes their descriptors:
// one CV_32F row of 64 values (128 when extended) per key point. Key point
// positions are in pixels of image, angles in degrees, as cv::KeyPoint holds them.
void detectAndComputeSurf(const cv::Mat& image, std::vector<cv::KeyPoint>& keyPoints, cv::Mat& descriptors,
                          double hessianThreshold, int octaves, int layers, bool extended, bool upright);
