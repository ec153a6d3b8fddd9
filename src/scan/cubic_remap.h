#pragma once
// Bicubic remap of a BGR frame with the bytes of cv::remap, at a fraction of its
// processor time.
//
// cv::remap with fixed-point maps (CV_16SC2 source pixel, CV_16UC1 index of the
// 1/32-pixel fraction) and INTER_CUBIC on 8-bit pixels sums the 4x4 pixels
// around the source position with 15-bit integer weights, one set per fraction,
// and rounds the sum: an exact integer computation, done here the same way with
// vector instructions where the processor has them (AVX2), so that the cut-out
// of a turned area costs the scan less of the processor time the decoder needs.
// The weights are OpenCV's own (its table of Keys' cubic with a = -0.75, built
// in single precision and rounded so that each set sums to 1); that table is an
// internal of the library, so the scan checks its cut-outs against cv::warpAffine
// on the first frame (video_scan.cpp) and the tests check remapCubic against
// cv::remap itself.

#include <opencv2/core.hpp>

// out = cv::remap(frame, map1, map2, INTER_CUBIC, BORDER_CONSTANT, 0), for a
// CV_8UC3 frame and maps of the same size (map1 CV_16SC2, map2 CV_16UC1 with
// indices below 1024). out is reused when it has the maps' size and CV_8UC3.
void remapCubic(const cv::Mat& frame, const cv::Mat& map1, const cv::Mat& map2, cv::Mat& out);
