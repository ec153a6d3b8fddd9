#pragma once
// Measuring a video the way the frame differencing sees it: an area is cut out
// of two consecutive frames exactly as the analyser cuts it (turned upright
// about its centre with bicubic interpolation, then the centred crop), and the
// pixels that differ in any channel by any amount are counted (no tolerance).
// Used to choose the thresholds of a configuration and by the tests.
//
// Areas are cv::RotatedRect in pixels of the full-resolution frame (origin top
// left, y down), angle in degrees; percentages are of the area's whole pixels
// (width x height truncated), as the thresholds are.

#include <opencv2/core.hpp>

namespace sampletape {

// The area cut out of frame: the crop has the area's width and height rounded
// to the nearest integer (halves to even); an angle below -45 is turned by 90
// with width and height exchanged.
cv::Mat cutArea(const cv::Mat& frame, const cv::RotatedRect& area);

struct AreaChange {
    long changed = 0;          // pixels of the current crop that differ from the previous one
    long brightnessSum = 0;    // sum of B + G + R over the current crop
    long areaPixels = 0;       // int(width * height)
    double percent = 0.0;      // 100 * changed / areaPixels
    float meanBrightness = 0;  // brightnessSum / areaPixels, integer division (0..765)
};

AreaChange measureChange(const cv::Mat& previousFrame, const cv::Mat& currentFrame, const cv::RotatedRect& area);

// Mean of B + G + R over the area of one frame, computed as in measureChange.
float meanBrightness(const cv::Mat& frame, const cv::RotatedRect& area);

}  // namespace sampletape
