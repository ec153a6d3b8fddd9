#pragma once
// The patch of cv::getRectSubPix, computed here when it lies inside the source.
//
// For 8-bit pixels cv::getRectSubPix weighs the 2x2 pixels under each patch
// pixel with four 16-bit fixed-point weights that are the same for the whole
// patch (they depend only on the fraction of its corner), sums them as integers
// and rounds. The library does this pixel by pixel; the same integer sums over
// whole rows are left to the compiler's vector instructions here, which makes
// the crop of an area several times cheaper. Where the patch reaches the
// source's last row or column or beyond, the library repeats border pixels:
// that case is left to it. The weights are an internal of the library, so the
// scan checks its crops against the whole-frame form on the first frame
// (video_scan.cpp), and the tests check this against cv::getRectSubPix itself.

#include <opencv2/core.hpp>

// The top left corner of the patch of size centred on centre as
// cv::getRectSubPix finds it, in single precision: its floor is the first
// source pixel read, its fraction gives the weights.
cv::Point2f rectSubPixCorner(const cv::Point2f& centre, const cv::Size& size);

// When the patch of size centred on centre lies inside source (CV_8U, any
// number of channels) as cv::getRectSubPix sees it, writes into patch (reused
// when it fits) the bytes cv::getRectSubPix(source, size, centre, patch) gives
// and returns true; otherwise returns false and leaves patch alone.
bool rectSubPixInside(const cv::Mat& source, cv::Size size, cv::Point2f centre, cv::Mat& patch);
