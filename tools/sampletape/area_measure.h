#pragma once
// Measuring a video the way the frame differencing sees it, with the
// analyser's own functions: an area is cut out of two consecutive frames as the
// scan cuts it (its crop cache, scan/area_crops.h), the pixels that differ in
// any channel by any amount are counted by its count, and the share and the
// mean brightness are taken over the area's whole pixels as its tests take
// them (scan/frame_difference.h). Used to choose the thresholds of a
// configuration and by the tests.
//
// Areas are cv::RotatedRect in pixels of the full-resolution frame (origin top
// left, y down), angle in degrees; percentages are of the area's whole pixels
// (width x height truncated), as the thresholds are.

#include <opencv2/core.hpp>

#include "scan/area_crops.h"

namespace sampletape {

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

// One area measured over the consecutive frames of a video, each frame cut
// once as in the scan. Call measureNext for every pair in order: the previous
// frame of a pair is the current frame of the pair before.
struct AreaMeter {
    AreaCropCache cache;
};
AreaMeter areaMeter(const cv::RotatedRect& area);
AreaChange measureNext(AreaMeter& meter, const cv::Mat& previousFrame, const cv::Mat& currentFrame);

}  // namespace sampletape
