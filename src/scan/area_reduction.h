#pragma once
// The reduction by area of an 8-bit image (cv::resize with cv::INTER_AREA to a
// smaller size), computed here for the robust comparison's pictures.
//
// The library reduces by a whole factor in both directions (each factor's
// double-precision value within DBL_EPSILON of a whole number) by summing each
// block of pixels as integers and rounding the sum times the reciprocal of its
// area (single precision) to the nearest; by any other factor of at least 1 it
// weighs each source pixel by the share of it a reduced pixel covers (single
// precision, a table per axis computed in double precision), a source row at a
// time, and sums the weighted rows. It does both pixel by pixel through tables
// of offsets. The same operations on the same values in the same order are taken
// here over whole rows, each weighted source row once: three to six times fewer
// instructions. A factor of 2 in both directions, which the library takes with
// vector instructions that round otherwise, and enlargements are left to it.
// The tests check this against cv::resize itself, at every processor level.

#include <opencv2/core.hpp>

// When this form covers the reduction of source (CV_8U, 1 to 4 channels) to
// size (a factor of at least 1 in both directions, not the same size, not 2 in
// both), writes into reduced what cv::resize(source, reduced, size, 0, 0,
// cv::INTER_AREA) gives and returns true; otherwise returns false and leaves
// reduced alone.
bool areaReductionFast(const cv::Mat& source, cv::Size size, cv::Mat& reduced);

// cv::resize(source, ..., size, 0, 0, cv::INTER_AREA): by areaReductionFast
// where it covers the case, unless plainPathsRequested().
cv::Mat areaReduced(const cv::Mat& source, cv::Size size);
