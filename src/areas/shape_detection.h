#pragma once
// Matching a template against a grey image with the Guil generalised Hough
// detector, and drawing a found candidate as a rotated rectangle.
//
// A candidate is (x, y, scale, angle) as the detector returns it: x and y are
// the template centre in pixels of the searched image (origin top left, y
// down), scale is relative to the template, angle is in degrees. Votes are a
// 1 x n CV_32SC3 matrix, one column per candidate: position, scale and angle
// votes.

#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

// Runs the detector over searchImage in two passes, rotations 0..3 degrees into
// positionsPos/votesPos, then 357..360 degrees into positionsNeg/votesNeg. Each
// pass raises the position-vote threshold from initialThreshold until a single
// candidate remains; when a raise leaves nothing, the pass detects once more
// one below the failing threshold and keeps that result. The negative pass
// starts at the threshold the positive pass ended with.
//
// The caller creates and configures detector; this sets its template (centre
// as reference point), position threshold and angle range, and leaves them so.
// Detector errors (e.g. an empty template) are not caught. When
// areaFinderMessages is set, the passes are announced on standard output.
void detectShape(cv::Ptr<cv::GeneralizedHoughGuil> detector, cv::Mat templ, int initialThreshold,
                 std::vector<cv::Vec4f>& positionsPos, cv::Mat& votesPos, std::vector<cv::Vec4f>& positionsNeg,
                 cv::Mat& votesNeg, cv::Mat searchImage);

// The rotated rectangle of candidate in the coordinates of picture: centre
// ((x + offsetX) * factor, (y + offsetY) * factor), size template size times
// scale times factor, the candidate's angle. Its outline (thickness 2) is drawn
// into picture, which shares the caller's pixels. factor is 2 for a candidate
// found in a halved image, 1 otherwise; the offsets are the top-left corner of
// the cut-out that was searched.
cv::RotatedRect drawShapes(cv::Mat picture, const cv::Vec4f& candidate, const cv::Scalar& colour, int templateWidth,
                           int templateHeight, int offsetX, int offsetY, float factor);
