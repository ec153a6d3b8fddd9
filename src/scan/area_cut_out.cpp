// Compiled without contraction of multiplications and additions into fused
// operations (see CMakeLists.txt): the source positions must be rounded exactly
// as the image library rounds them.

#include "scan/area_cut_out.h"

#include <algorithm>

#include <opencv2/imgproc.hpp>

#include "scan/cubic_remap.h"
#include "scan/rect_sub_pix.h"

namespace {

// cv::warpAffine's fixed point: positions in 1/1024 pixel, reduced to 1/32.
constexpr int AB_BITS = 10;
constexpr int AB_SCALE = 1 << AB_BITS;
constexpr int INTER_BITS = 5;
constexpr int INTER_TAB_SIZE = 1 << INTER_BITS;
constexpr int ROUND_DELTA = AB_SCALE / INTER_TAB_SIZE / 2;

}  // namespace

cv::Rect areaCutOutWindow(const cv::Point2f& centre, const cv::Size& cropSize, const cv::Size& frameSize) {
    const cv::Point2f corner = rectSubPixCorner(centre, cropSize);
    const int left = cvFloor(corner.x), top = cvFloor(corner.y);
    const int x0 = std::clamp(left, 0, frameSize.width - 1);
    const int x1 = std::clamp(left + cropSize.width, 0, frameSize.width - 1);
    const int y0 = std::clamp(top, 0, frameSize.height - 1);
    const int y1 = std::clamp(top + cropSize.height, 0, frameSize.height - 1);
    return cv::Rect(x0, y0, x1 - x0 + 1, y1 - y0 + 1);
}

void buildCutOutMaps(const cv::Mat& rotation, const cv::Rect& window, cv::Mat& map1, cv::Mat& map2) {
    CV_Assert(rotation.rows == 2 && rotation.cols == 3 && rotation.type() == CV_64F);
    double m[6];
    for (int i = 0; i < 6; ++i) m[i] = rotation.at<double>(i / 3, i % 3);

    // The inverse, in the order of operations of cv::warpAffine.
    double d = m[0] * m[4] - m[1] * m[3];
    d = d != 0 ? 1. / d : 0;
    const double a11 = m[4] * d, a22 = m[0] * d;
    m[0] = a11;
    m[1] *= -d;
    m[3] *= -d;
    m[4] = a22;
    const double b1 = -m[0] * m[2] - m[1] * m[5];
    const double b2 = -m[3] * m[2] - m[4] * m[5];
    m[2] = b1;
    m[5] = b2;

    map1.create(window.size(), CV_16SC2);
    map2.create(window.size(), CV_16UC1);
    bool wholePixels = true, samePixels = true;
    for (int row = 0; row < window.height; ++row) {
        const int y = window.y + row;
        const int x0 = cv::saturate_cast<int>((m[1] * y + m[2]) * AB_SCALE) + ROUND_DELTA;
        const int y0 = cv::saturate_cast<int>((m[4] * y + m[5]) * AB_SCALE) + ROUND_DELTA;
        short* positions = map1.ptr<short>(row);
        ushort* fractions = map2.ptr<ushort>(row);
        for (int column = 0; column < window.width; ++column) {
            const int x = window.x + column;
            const int adelta = cv::saturate_cast<int>(m[0] * x * AB_SCALE);
            const int bdelta = cv::saturate_cast<int>(m[3] * x * AB_SCALE);
            const int sx = (x0 + adelta) >> (AB_BITS - INTER_BITS);
            const int sy = (y0 + bdelta) >> (AB_BITS - INTER_BITS);
            positions[2 * column] = cv::saturate_cast<short>(sx >> INTER_BITS);
            positions[2 * column + 1] = cv::saturate_cast<short>(sy >> INTER_BITS);
            fractions[column] =
                static_cast<ushort>((sy & (INTER_TAB_SIZE - 1)) * INTER_TAB_SIZE + (sx & (INTER_TAB_SIZE - 1)));
            wholePixels = wholePixels && fractions[column] == 0;
            samePixels = samePixels && positions[2 * column] == x && positions[2 * column + 1] == y;
        }
    }
    if (wholePixels) map2.release();
    if (wholePixels && samePixels) map1.release();
}

void cutOutAreaWindow(const cv::Mat& frame, const cv::Point2f& centre, const cv::Size& cropSize, const cv::Rect& window,
                      const cv::Mat& map1, const cv::Mat& map2, cv::Mat& windowBuffer, cv::Mat& crop) {
    // One call: cv::remap keeps outputs this small on one thread, and splitting
    // them into strips costs more in calls than it gains on other cores.
    const cv::Point2f inWindow(centre.x - static_cast<float>(window.x), centre.y - static_cast<float>(window.y));
    if (map1.empty()) {
        // The frame's own pixels: the crop is taken from them directly (the
        // window lies inside the frame, so the patch sees the same border).
        const cv::Mat own = frame(window);
        if (!rectSubPixInside(own, cropSize, inWindow, crop)) cv::getRectSubPix(own, cropSize, inWindow, crop);
        return;
    }
    if (map2.empty())
        cv::remap(frame, windowBuffer, map1, cv::noArray(), cv::INTER_NEAREST, cv::BORDER_CONSTANT, cv::Scalar::all(0));
    else if (frame.type() == CV_8UC3)
        remapCubic(frame, map1, map2, windowBuffer);
    else
        cv::remap(frame, windowBuffer, map1, map2, cv::INTER_CUBIC, cv::BORDER_CONSTANT, cv::Scalar::all(0));
    if (!rectSubPixInside(windowBuffer, cropSize, inWindow, crop))
        cv::getRectSubPix(windowBuffer, cropSize, inWindow, crop);
}
