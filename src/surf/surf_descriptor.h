#pragma once
// SURF descriptor of one key point.

#include <opencv2/core.hpp>

// Values per descriptor: 64, or 128 in the extended form.
int surfDescriptorLength(bool extended);

// Writes the descriptor of keyPoint to out (surfDescriptorLength values, unit
// length, or all 0 where the image is flat). The square of side 20s (s = 1.2 *
// keyPoint.size / 9, pixels) centred on keyPoint.pt and turned by keyPoint.angle
// (degrees, as surfOrientation gives it; 0 for the upright form) is split into
// 4 x 4 sub-regions of 5 x 5 samples at step s. At each sample Haar wavelets of
// side 2s give dx, dy, turned into the square's frame and weighted by a Gaussian
// of sigma 3.3s; each sub-region adds sum dx, sum dy, sum |dx|, sum |dy|. The
// extended form splits the sums of dx and |dx| by the sign of dy, and those of
// dy and |dy| by the sign of dx. Samples outside the image read as flat.
void surfDescriptor(const cv::Mat& integral, const cv::KeyPoint& keyPoint, bool extended, float* out);

// The same with every wavelet taken by the plain clipped-box form; the fast
// form above must write exactly this.
void surfDescriptorPlain(const cv::Mat& integral, const cv::KeyPoint& keyPoint, bool extended, float* out);
