// The window cut-out against the whole-frame reference, byte for byte, on random
// frames and areas: fractional centres, the angles the head search gives (0..3
// and 357..360 degrees) and any other, the -45 and below -45 rules, areas partly
// and wholly outside the frame, odd frame sizes.

#include "scan/area_cut_out.h"

#include <cstring>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "scan/frame_difference.h"

namespace {

std::string describe(const cv::Size& frameSize, const cv::RotatedRect& area) {
    return "frame " + std::to_string(frameSize.width) + "x" + std::to_string(frameSize.height) + ", centre (" +
           std::to_string(area.center.x) + ", " + std::to_string(area.center.y) + "), size " +
           std::to_string(area.size.width) + "x" + std::to_string(area.size.height) + ", angle " +
           std::to_string(area.angle);
}

// Differing bytes between the two forms (-1 for crops of different sizes);
// wholePixels tells whether the window was taken by whole pixels, framePixels
// whether from the frame's own pixels (both maps empty).
long long differingBytes(const cv::Mat& frame, const cv::RotatedRect& area, bool* wholePixels = nullptr,
                         bool* framePixels = nullptr) {
    const cv::Size cropSize = areaCropSize(area);
    const cv::Mat rotation = areaRotation(area);
    const cv::Mat reference = cutOutArea(frame, area, rotation, cropSize);
    cv::Mat map1, map2, windowBuffer, crop;
    const cv::Rect window = areaCutOutWindow(area.center, cropSize, frame.size());
    buildCutOutMaps(rotation, window, map1, map2);
    if (wholePixels != nullptr) *wholePixels = map2.empty();
    if (framePixels != nullptr) *framePixels = map1.empty();
    cutOutAreaWindow(frame, area.center, cropSize, window, map1, map2, windowBuffer, crop);
    if (crop.size() != reference.size() || crop.type() != reference.type()) return -1;
    long long count = 0;
    for (int row = 0; row < crop.rows; ++row) {
        const uchar* a = crop.ptr(row);
        const uchar* b = reference.ptr(row);
        for (size_t i = 0; i < crop.cols * crop.elemSize(); ++i) count += a[i] != b[i];
    }
    return count;
}

// A frame with structure at every scale: noise over smooth gradients and edges,
// so that every interpolation weight matters.
cv::Mat randomFrame(std::mt19937& random, cv::Size size) {
    cv::Mat frame(size, CV_8UC3);
    cv::randu(frame, cv::Scalar::all(0), cv::Scalar::all(256));
    std::uniform_int_distribution<int> pick(0, 3);
    if (pick(random) == 0) return frame;
    cv::Mat smooth(size, CV_8UC3);
    for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x)
            smooth.at<cv::Vec3b>(y, x) =
                cv::Vec3b(static_cast<uchar>(x * 255 / size.width), static_cast<uchar>(y * 255 / size.height),
                          static_cast<uchar>(((x / 7) + (y / 5)) % 2 * 200));
    cv::addWeighted(frame, 0.2, smooth, 0.8, 0.0, frame);
    return frame;
}

float angleForCase(std::mt19937& random, int kind) {
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    switch (kind % 9) {
        case 0: return unit(random) * 3.0f;           // positive pass of the search
        case 1: return 357.0f + unit(random) * 3.0f;  // negative pass
        case 2: return static_cast<float>(std::uniform_int_distribution<int>(357, 360)(random));
        case 3: return static_cast<float>(std::uniform_int_distribution<int>(0, 3)(random));
        case 4: return -45.0f;                         // kept as it is
        case 5: return -60.0f;                         // +90, sides exchanged
        case 6: return -90.0f + unit(random) * 90.0f;  // either side of -45
        case 7: return 90.0f * static_cast<float>(std::uniform_int_distribution<int>(1, 3)(random));  // quarter turns
        default: return -360.0f + unit(random) * 720.0f;
    }
}

TEST(AreaCutOut, WindowFormGivesTheBytesOfTheWholeFrameForm) {
    std::mt19937 random(20261221);
    const cv::Size frameSizes[] = {{160, 90}, {161, 91}, {97, 61}, {320, 179}, {641, 359}};
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    int cases = 0, outside = 0, partly = 0, byWholePixels = 0, framePixelCases = 0;
    for (const cv::Size& frameSize : frameSizes) {
        for (int frameNumber = 0; frameNumber < 8; ++frameNumber) {
            const cv::Mat frame = randomFrame(random, frameSize);
            for (int i = 0; i < 120; ++i, ++cases) {
                // Centres from well outside the frame to well inside, rarely on
                // whole or half pixels so both kinds appear.
                cv::Point2f centre(-0.3f * frameSize.width + unit(random) * 1.6f * frameSize.width,
                                   -0.3f * frameSize.height + unit(random) * 1.6f * frameSize.height);
                if (i % 10 == 0) centre = cv::Point2f(std::floor(centre.x) + 0.5f, std::floor(centre.y));
                const cv::Size2f size(0.6f + unit(random) * 0.5f * frameSize.width,
                                      0.6f + unit(random) * 0.3f * frameSize.height);
                const cv::RotatedRect area(centre, size, angleForCase(random, i));
                const cv::Rect bounds = area.boundingRect();
                const cv::Rect inside = bounds & cv::Rect(cv::Point(0, 0), frameSize);
                if (inside.area() == 0)
                    ++outside;
                else if (inside != bounds)
                    ++partly;
                bool wholePixels = false;
                bool framePixels = false;
                ASSERT_EQ(differingBytes(frame, area, &wholePixels, &framePixels), 0) << describe(frameSize, area);
                framePixelCases += framePixels;
                byWholePixels += wholePixels ? 1 : 0;
            }
        }
    }
    EXPECT_GT(outside, 100);
    EXPECT_GT(partly, 500);
    EXPECT_GT(byWholePixels, 100);                  // upright areas take the nearest-pixel form
    EXPECT_GT(framePixelCases, 50);                 // or the frame's own pixels
    EXPECT_GT(byWholePixels - framePixelCases, 5);  // quarter turns about whole or half pixels
    EXPECT_GT(cases - byWholePixels, 3000);
    std::cout << cases << " random cases, " << partly << " partly and " << outside << " wholly outside the frame, "
              << byWholePixels << " by whole pixels, " << framePixelCases << " of them from the frame's own pixels\n";
}

// Full-size frames with areas like the search finds on a 1080p tape.
TEST(AreaCutOut, WindowFormMatchesOnFullSizeFrames) {
    std::mt19937 random(7);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    const cv::Mat frame = randomFrame(random, cv::Size(1920, 1080));
    for (int i = 0; i < 40; ++i) {
        const cv::RotatedRect area(cv::Point2f(700.0f + unit(random) * 500.0f, 500.0f + unit(random) * 300.0f),
                                   cv::Size2f(150.0f + unit(random) * 300.0f, 40.0f + unit(random) * 80.0f),
                                   angleForCase(random, i));
        ASSERT_EQ(differingBytes(frame, area), 0) << describe(frame.size(), area);
    }
}

TEST(AreaCutOut, WindowIsTheSampledBlockClampedToTheFrame) {
    struct WindowCase {
        cv::Point2f centre;
        cv::Size crop;
        cv::Rect expected;
    };
    const cv::Size frame(100, 50);
    const WindowCase cases[] = {
        {{50.0f, 25.0f}, {10, 4}, {45, 23, 11, 5}},  // inside: (w+1) x (h+1) from floor(c - (w-1)/2)
        {{50.3f, 25.7f}, {11, 5}, {45, 23, 12, 6}},
        {{1.0f, 1.0f}, {10, 4}, {0, 0, 7, 4}},       // leaves the frame at the top left
        {{98.0f, 48.0f}, {10, 4}, {93, 46, 7, 4}},   // at the bottom right
        {{-40.0f, 25.0f}, {10, 4}, {0, 23, 1, 5}},   // wholly left of the frame: its first column
        {{140.0f, 80.0f}, {10, 4}, {99, 49, 1, 1}},  // wholly beyond the far corner
    };
    for (const WindowCase& c : cases) EXPECT_EQ(areaCutOutWindow(c.centre, c.crop, frame), c.expected);
}

}  // namespace
