#pragma once
// Locating the capstan: SURF features of the capstan template matched against
// the full-size grey frame, a homography from template to frame, and the
// upright capstan area derived from the projected template. Positions and
// sizes in pixels (template pixels for the template, full-resolution frame
// pixels otherwise).

#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>

// SURF key points and descriptors of a grey image at the capstan search's
// settings (Hessian threshold 100, 4 octaves of 3 layers, basic rotation-
// invariant descriptors).
void detectCapstanFeatures(const cv::Mat& grey, std::vector<cv::KeyPoint>& keyPoints, cv::Mat& descriptors);

// The nearest neighbour of every query whose distance is below 0.75 times
// that of its second nearest, in query order. Queries with fewer than two
// neighbours are left out.
std::vector<cv::DMatch> ratioTestMatches(const std::vector<std::vector<cv::DMatch>>& knnMatches);

// The kept matches between the SURF features of capstanTemplate and greyFrame,
// as template positions and frame positions of the same index. detectionMs
// receives the time of the two feature detections, in milliseconds.
void matchCapstanFeatures(const cv::Mat& capstanTemplate, const cv::Mat& greyFrame,
                          std::vector<cv::Point2f>& templatePoints, std::vector<cv::Point2f>& framePoints,
                          double& detectionMs);

// RANSAC homography from template positions to frame positions; empty when
// fewer than four pairs are given or no homography can be estimated.
cv::Mat capstanHomography(const std::vector<cv::Point2f>& templatePoints, const std::vector<cv::Point2f>& framePoints);

// The capstan area for a template of templateSize projected by homography:
// upright, its centre 10 right of and 45 below the mean of the projected
// corners, 20 narrower and 90 lower than the template. Its outline is drawn
// into picture in blue shaded by iP, the reading head's positive match number.
cv::RotatedRect drawCapstanArea(cv::Mat picture, const cv::Mat& homography, cv::Size templateSize, int iP);
