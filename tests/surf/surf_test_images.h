#pragma once
// Generated grey pictures for the SURF tests.

#include <opencv2/core.hpp>

// Camera-like texture: shading at several scales, ellipses of every grey and
// size (about 2 per 1000 pixels) and a slight blur. The same seed gives the same picture.
cv::Mat surfTexture(cv::Size size, int seed);

// A Gaussian blob of the given sigma (pixels) centred at centre (pixels, may be
// fractional), bright on a mid-grey ground or dark when bright is false.
cv::Mat gaussianBlob(cv::Size size, cv::Point2f centre, double sigma, bool bright);
