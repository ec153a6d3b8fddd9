#pragma once
// The median filter of an 8-bit image over a square of 3 x 3 or 5 x 5 pixels,
// borders replicated (cv::medianBlur's result), for the robust comparison's tape
// statistics.
//
// The median of a set of values is the same whatever finds it, so the library's
// bytes follow from any exact selection. Here it is a comparator network (Batcher's
// merge exchange for 9 or 25 values, pruned to what decides the middle one)
// applied to whole rows of the image at once, each comparator the lower and the
// higher of two rows of values, which the compiler vectorises: several times
// fewer instructions than the library's pixel by pixel. The tests check it
// against cv::medianBlur at every processor level.

#include <opencv2/core.hpp>

// When this form covers the case (CV_8U, 1 to 4 channels, side 3 or 5, at least
// side rows and columns), writes into filtered what cv::medianBlur(source,
// filtered, side) gives and returns true; otherwise returns false and leaves
// filtered alone.
bool medianFilterFast(const cv::Mat& source, int side, cv::Mat& filtered);

// cv::medianBlur(source, ..., side): by medianFilterFast where it covers the
// case, unless plainPathsRequested().
cv::Mat medianFiltered(const cv::Mat& source, int side);
