/*
 * Keeps one crop cache per area and runs single and running measurements through the same steps:
 * take the pair's crops, count and sum over them, then move the cache on by one frame.
 */
#include "area_measure.h"

#include "scan/frame_difference.h"

namespace sampletape {

namespace {

AreaChange changeOfCrops(const cv::RotatedRect& area, const cv::Mat& previousCrop, const cv::Mat& currentCrop) {
    AreaChange r;
    long long brightnessSum = 0;
    const int changed = countChangedPixels(previousCrop, currentCrop, brightnessSum);
    const int wholePixels = areaWholePixels(area);
    r.changed = changed;
    // Only the stored copy is narrowed to long; the mean below is taken from the 64-bit sum.
    r.brightnessSum = static_cast<long>(brightnessSum);
    r.areaPixels = wholePixels;
    r.percent = changedShare(changed, wholePixels);
    r.meanBrightness = areaMeanBrightness(brightnessSum, wholePixels);
    return r;
}

}  // namespace

AreaMeter areaMeter(const cv::RotatedRect& area) {
    AreaMeter meter;
    meter.cache.area = area;
    return meter;
}

AreaChange measureNext(AreaMeter& meter, const cv::Mat& previousFrame, const cv::Mat& currentFrame) {
    cv::Mat previousCrop, currentCrop;
    areaCropsOfPair(meter.cache, previousFrame, currentFrame, previousCrop, currentCrop);
    const AreaChange change = changeOfCrops(meter.cache.area, previousCrop, currentCrop);
    // Must follow the measurement: from here on the cache expects this current frame as the next
    // pair's previous one.
    nextAreaFrame(meter.cache);
    return change;
}

AreaChange measureChange(const cv::Mat& previousFrame, const cv::Mat& currentFrame, const cv::RotatedRect& area) {
    AreaMeter meter = areaMeter(area);
    return measureNext(meter, previousFrame, currentFrame);
}

float meanBrightness(const cv::Mat& frame, const cv::RotatedRect& area) {
    // Pairing the frame with itself leaves just the brightness to use.
    return measureChange(frame, frame, area).meanBrightness;
}

}  // namespace sampletape
