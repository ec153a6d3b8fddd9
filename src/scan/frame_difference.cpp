#include "scan/frame_difference.h"

#include <cmath>
#include <utility>

#include <opencv2/imgproc.hpp>

#include "config/program_state.h"

namespace {

// Only the last minute of the video is looked at for the end of the tape.
constexpr int CAPSTAN_WINDOW_MS = 60000;
// Mean brightness jump (sum of three channels) that marks a tape irregularity.
constexpr float BRIGHTNESS_JUMP = 7.0f;
// The brand rule waits this long after the first frame of the scan.
constexpr float BRAND_DELAY_MS = 5000.0f;

constexpr uchar UNCHANGED = 255;
constexpr uchar CHANGED = 0;

// Whole pixels of an area: width times height in single precision, truncated.
int wholeArea(const cv::RotatedRect& area) { return static_cast<int>(area.size.width * area.size.height); }

float limitOf(int area, float thresholdPercentual) {
    return static_cast<float>(area) * thresholdPercentual / 100.0f;
}

void cutOutBoth(const cv::Mat& prevFrame, const cv::Mat& currentFrame, const cv::RotatedRect& area,
                cv::Mat& prevCrop, cv::Mat& currentCrop) {
    const cv::Size cropSize = areaCropSize(area);
    const cv::Mat rotation = areaRotation(area);
    prevCrop = cutOutArea(prevFrame, area, rotation, cropSize);
    currentCrop = cutOutArea(currentFrame, area, rotation, cropSize);
}

int countChanged(const cv::Mat& differenceImage) {
    int count = 0;
    for (int row = 0; row < differenceImage.rows; ++row) {
        const cv::Vec3b* pixels = differenceImage.ptr<cv::Vec3b>(row);
        for (int column = 0; column < differenceImage.cols; ++column)
            if (pixels[column][0] == CHANGED) ++count;
    }
    return count;
}

bool capstanTest(const cv::Mat& prevFrame, const cv::Mat& currentFrame) {
    const float limit = limitOf(wholeArea(rectCapstan), capstanThresholdPercentual);
    cv::Mat prevCrop, currentCrop;
    cutOutBoth(prevFrame, currentFrame, rectCapstan, prevCrop, currentCrop);
    const int changed = countChanged(difference(prevCrop, currentCrop));
    return static_cast<float>(changed) > limit;
}

bool tapeTest(const cv::Mat& prevFrame, const cv::Mat& currentFrame, int msToEnd) {
    const int area = wholeArea(rectTape);
    const float limit = limitOf(area, tapeThresholdPercentual);
    cv::Mat prevCrop, currentCrop;
    cutOutBoth(prevFrame, currentFrame, rectTape, prevCrop, currentCrop);
    const cv::Mat changes = difference(prevCrop, currentCrop);

    // 64 bits: a large area of bright pixels would overflow a 32-bit sum.
    long long brightnessSum = 0;
    int changed = 0;
    for (int row = 0; row < currentCrop.rows; ++row) {
        const cv::Vec3b* pixels = currentCrop.ptr<cv::Vec3b>(row);
        const cv::Vec3b* marks = changes.ptr<cv::Vec3b>(row);
        for (int column = 0; column < currentCrop.cols; ++column) {
            brightnessSum += pixels[column][0] + pixels[column][1] + pixels[column][2];
            if (marks[column][0] == CHANGED) ++changed;
        }
    }
    // The mean is taken over the area's whole pixels, not over the crop, which
    // the rounding of its size can make slightly larger or smaller.
    const float mean = area != 0 ? static_cast<float>(brightnessSum / area) : 0.0f;

    bool decision = false;
    if (static_cast<float>(changed) > limit) {
        if (mediaPrevFrame > mean + BRIGHTNESS_JUMP || mean - BRIGHTNESS_JUMP > mediaPrevFrame) decision = true;
        if (brands && firstBrand && firstInstant - static_cast<float>(msToEnd) > BRAND_DELAY_MS) {
            firstBrand = false;
            decision = true;
        }
    }
    mediaPrevFrame = mean;
    return decision;
}

}  // namespace

cv::Size areaCropSize(const cv::RotatedRect& area) {
    cv::Size size(static_cast<int>(std::nearbyint(area.size.width)), static_cast<int>(std::nearbyint(area.size.height)));
    if (area.angle < -45.0f) std::swap(size.width, size.height);
    return size;
}

float areaCropAngle(const cv::RotatedRect& area) { return area.angle < -45.0f ? area.angle + 90.0f : area.angle; }

cv::Mat areaRotation(const cv::RotatedRect& area) {
    return cv::getRotationMatrix2D(area.center, areaCropAngle(area), 1.0);
}

cv::Mat cutOutArea(const cv::Mat& frame, const cv::RotatedRect& area, const cv::Mat& rotation,
                   const cv::Size& cropSize) {
    cv::Mat rotated;
    cv::warpAffine(frame, rotated, rotation, frame.size(), cv::INTER_CUBIC, cv::BORDER_CONSTANT, cv::Scalar::all(0));
    cv::Mat crop;
    cv::getRectSubPix(rotated, cropSize, area.center, crop);
    return crop;
}

cv::Mat difference(cv::Mat& prevCrop, cv::Mat& currentCrop) {
    cv::Mat result = currentCrop.clone();
    for (int row = 0; row < currentCrop.rows; ++row) {
        const cv::Vec3b* previous = prevCrop.ptr<cv::Vec3b>(row);
        const cv::Vec3b* current = currentCrop.ptr<cv::Vec3b>(row);
        cv::Vec3b* out = result.ptr<cv::Vec3b>(row);
        for (int column = 0; column < currentCrop.cols; ++column)
            out[column][0] = previous[column] == current[column] ? UNCHANGED : CHANGED;
    }
    return result;
}

void separateFrame(cv::Mat source, cv::Mat& oddField, cv::Mat& evenField) {
    for (int row = 0; row < source.rows; ++row) {
        cv::Mat& field = row % 2 == 1 ? oddField : evenField;
        source.row(row).copyTo(field.row(row / 2));
    }
}

bool frameDifference(cv::Mat prevFrame, cv::Mat currentFrame, int msToEnd) {
    if (!endTapeSaved && msToEnd < CAPSTAN_WINDOW_MS && capstanTest(prevFrame, currentFrame)) {
        endTapeSaved = true;
        return true;
    }
    return tapeTest(prevFrame, currentFrame, msToEnd);
}
