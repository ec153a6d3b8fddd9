#pragma once
// SURF descriptor of one key point.

#include <opencv2/core.hpp>

// Values per descriptor: 64, or 128 in the extended form.
int surfDescriptorLength(bool extended);

// Writes the descriptor of keyPoint to out (surfDescriptorLength values, unit
// length, or all 0 where the image is flat). The square of side 20s (s = 1.2 *
// keyPoint.size / 9, pixels) centred on keyPoint.pt and turned by keyPoint.angle
// (degrees, as surfOrientation gives it; 0 for the upright form) is sampled on
// a grid turned with it: 21 x 21 cells at step s, each the mean grey of an
// upright square of side 1.25s around its centre (area-averaged, at sub-pixel
// places).
// Haar wavelets of 2 x 2 cells (side 2s) between them give 20 x 20 responses
// along and across the orientation, weighted by a Gaussian of sigma 3.3s; each
// of the 4 x 4 sub-regions of 5 x 5 responses adds sum dx, sum dy, sum |dx|,
// sum |dy|. The extended form splits the sums of dx and |dx| by the sign of
// dy, and those of dy and |dy| by the sign of dx. Near the image's edge a cell
// is moved inside and clipped to the image, continuing the edge outward.
void surfDescriptor(const cv::Mat& integral, const cv::KeyPoint& keyPoint, bool extended, float* out);

// The same with every cell taken by the plain clipped form; the fast form
// above, which skips the clipping where the whole square lies inside, must
// write exactly this.
void surfDescriptorPlain(const cv::Mat& integral, const cv::KeyPoint& keyPoint, bool extended, float* out);
