#include "area_measure.h"

#include <cmath>

#include <opencv2/imgproc.hpp>

namespace sampletape {

namespace {

struct Cut {
    cv::Size size;
    double angle = 0;
};

Cut cutGeometry(const cv::RotatedRect& area) {
    Cut c;
    c.size =
        cv::Size(static_cast<int>(std::nearbyint(area.size.width)), static_cast<int>(std::nearbyint(area.size.height)));
    c.angle = area.angle;
    if (c.angle < -45.0) {
        c.angle += 90.0;
        std::swap(c.size.width, c.size.height);
    }
    return c;
}

long wholePixels(const cv::RotatedRect& area) { return static_cast<long>(area.size.width * area.size.height); }

}  // namespace

cv::Mat cutArea(const cv::Mat& frame, const cv::RotatedRect& area) {
    const Cut c = cutGeometry(area);
    // Only the part of the turned frame that the crop reads is computed: the
    // same matrix shifted to a window around the area (for angle 0 exactly the
    // same pixels; for a turned area the interpolation positions can differ in
    // their last fixed-point bit).
    const cv::Mat m = cv::getRotationMatrix2D(area.center, c.angle, 1.0);
    const int margin = 4;
    const double half = 0.5 * std::hypot(c.size.width, c.size.height) + margin;
    const int x0 = static_cast<int>(std::floor(area.center.x - half)),
              y0 = static_cast<int>(std::floor(area.center.y - half));
    const int side = static_cast<int>(std::ceil(2 * half)) + 1;
    cv::Mat shifted = m.clone();
    shifted.at<double>(0, 2) -= x0;
    shifted.at<double>(1, 2) -= y0;
    cv::Mat window;
    cv::warpAffine(frame, window, shifted, cv::Size(side, side), cv::INTER_CUBIC, cv::BORDER_CONSTANT,
                   cv::Scalar::all(0));
    cv::Mat crop;
    cv::getRectSubPix(window, c.size, cv::Point2f(area.center.x - x0, area.center.y - y0), crop);
    return crop;
}

AreaChange measureChange(const cv::Mat& previousFrame, const cv::Mat& currentFrame, const cv::RotatedRect& area) {
    const cv::Mat a = cutArea(previousFrame, area), b = cutArea(currentFrame, area);
    AreaChange r;
    r.areaPixels = wholePixels(area);
    for (int y = 0; y < b.rows; ++y) {
        const cv::Vec3b* p = a.ptr<cv::Vec3b>(y);
        const cv::Vec3b* q = b.ptr<cv::Vec3b>(y);
        for (int x = 0; x < b.cols; ++x) {
            r.brightnessSum += q[x][0] + q[x][1] + q[x][2];
            if (p[x] != q[x]) ++r.changed;
        }
    }
    r.percent = r.areaPixels > 0 ? 100.0 * r.changed / r.areaPixels : 0.0;
    r.meanBrightness = r.areaPixels > 0 ? static_cast<float>(r.brightnessSum / r.areaPixels) : 0.0f;
    return r;
}

float meanBrightness(const cv::Mat& frame, const cv::RotatedRect& area) {
    return measureChange(frame, frame, area).meanBrightness;
}

}  // namespace sampletape
