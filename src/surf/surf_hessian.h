#pragma once
// Scale space of box-filter Hessian determinants and its extrema: where SURF
// key points come from.
//
// Octave o (0-based) samples the image every 2^o pixels and holds layers + 2
// box filters of sides 3 * (2^(o+1) * (i + 1) + 1), i = 0 .. layers + 1:
// 9, 15, 21, 27, 33 ... in the first octave, 15, 27, 39, 51 ... in the second.
// Extrema are sought in layers 1 .. layers of each octave.

#include <vector>

#include <opencv2/core.hpp>

// Side in pixels of the box filter of layer layer (0 .. layers + 1) of octave octave.
int surfFilterSize(int octave, int layer);

// Hessian determinant of the box-filter approximation with side filterSize
// (odd, a multiple of 3) centred on pixel (x, y): each lobe of the three
// second-derivative filters is divided by its own area (lobe = filterSize / 3;
// lobe x (2 lobe - 1) for Dxx and Dyy, lobe x lobe for Dxy) and the responses
// are combined as
// Dxx * Dyy - (0.9 * Dxy)^2. When trace is given it receives Dxx + Dyy (its
// sign tells bright blobs, negative, from dark ones). Boxes reaching out of the
// image are clipped; the value is meaningful where the filter fits, which is
// where the scale space uses it. This is the plain per-pixel form; the layer
// maps below must agree with it exactly.
float surfHessianPlain(const cv::Mat& integral, int x, int y, int filterSize, float* trace = nullptr);

// One layer of the scale space: CV_32F, (rows - 1) / step + 1 rows and
// (cols - 1) / step + 1 columns of the image; sample (c, r) belongs to pixel
// (c * step, r * step). Samples where the filter does not fit inside the image
// are 0. Computed in parallel over rows; the values do not depend on the
// number of threads.
cv::Mat surfHessianLayer(const cv::Mat& integral, int filterSize, int step);

// The key points of the scale space: samples whose determinant exceeds
// hessianThreshold and all 26 neighbours in position and scale, refined to
// sub-sample position and scale with a quadratic fit (dropped when the fitted
// peak lies more than half a sample away), within the samples of its own
// octave. Each key point carries
// pt (pixels), size (the interpolated filter side in pixels; the method's scale
// is 1.2 * size / 9), response (the fitted determinant), octave and, in
// class_id, the sign of the Laplacian (+1 or -1). angle is left at -1. Octaves
// and layers whose filters do not fit in the image give no key points (and
// cost nothing). plainForms computes the layer maps with surfHessianPlain at
// every sample instead of surfHessianLayer's fast form (the same values). A key point found again in the next octave at
// the same place, size and response is kept once, in the finer octave. Order: by octave, layer, row, column of the
// sample; the same at every thread count.
std::vector<cv::KeyPoint> findSurfKeyPoints(const cv::Mat& integral, double hessianThreshold, int octaves, int layers,
                                            bool plainForms = false);
