#pragma once
// The project's own SURF (Bay, Tuytelaars, Van Gool), used when the OpenCV at
// hand has no xfeatures2d SURF. Always built, so that it can be tested anywhere.

#include <vector>

#include <opencv2/core.hpp>

// Throws cv::Exception (code cv::Error::StsBadArg) with a readable message
// unless image is a non-empty CV_8UC1 matrix and octaves and layers are >= 1.
void checkSurfArguments(const cv::Mat& image, int octaves, int layers);

// Same contract as detectAndComputeSurf (surf/surf.h). Key points: pt in pixels
// of image, size the filter side in pixels (the method's scale is 1.2 * size /
// 9), angle in degrees in [0, 360) (0 when upright), response the Hessian
// determinant, octave the 0-based octave, class_id the sign of the Laplacian.
// Order: by octave, layer and sample row and column; key points, descriptors
// and order are the same at every thread count. descriptors: CV_32F, one row per
// key point (0 rows when none), 64 or 128 columns. plainForms takes every step
// in its plain form (the layer maps pixel by pixel, every wavelet and cell
// clipped); the fast forms give exactly the same result.
void detectAndComputeOwnSurf(const cv::Mat& image, std::vector<cv::KeyPoint>& keyPoints, cv::Mat& descriptors,
                             double hessianThreshold, int octaves, int layers, bool extended, bool upright,
                             bool plainForms = false);
