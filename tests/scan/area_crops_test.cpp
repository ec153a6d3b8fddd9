// The scan's crop cache: every pair of crops handed to a comparison is the
// whole-frame cut-out of exactly that pair of frames, whichever frames were
// compared before and which were left out (minimum gap, capstan before the
// last minute), with the frame buffers reused as the scan reuses them.

#include "scan/area_crops.h"

#include <string>

#include <gtest/gtest.h>

#include "scan/frame_difference.h"

namespace {

const cv::Size FRAME_SIZE(320, 240);

// Frame k: noise of its own, so that no two frames share a crop.
void drawFrame(int k, cv::Mat& into) {
    into.create(FRAME_SIZE, CV_8UC3);
    cv::RNG random(1000 + k);
    random.fill(into, cv::RNG::UNIFORM, cv::Scalar::all(0), cv::Scalar::all(256));
}

cv::Mat frameNumber(int k) {
    cv::Mat frame;
    drawFrame(k, frame);
    return frame;
}

bool sameBytes(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

struct CropCase {
    const char* name;
    cv::RotatedRect area;
    // One letter per frame after the first: 'c' compared, '.' not compared.
    const char* compared;
};

}  // namespace

TEST(AreaCrops, EveryComparedPairGetsTheCutOutsOfExactlyThatPair) {
    const char* const pattern = "cc.cc..ccc.c...cc.";  // gaps of one, two and three frames
    const CropCase cases[] = {
        // Upright on the half pixel: the window is the frame's own pixels.
        {"upright", cv::RotatedRect(cv::Point2f(139.5f, 109.5f), cv::Size2f(80, 20), 0), pattern},
        {"turned", cv::RotatedRect(cv::Point2f(150.3f, 120.7f), cv::Size2f(61, 23), 2.5f), pattern},
        {"below -45", cv::RotatedRect(cv::Point2f(90.f, 100.25f), cv::Size2f(30, 50), -70.f), pattern},
        {"leaving the frame", cv::RotatedRect(cv::Point2f(310.f, 5.f), cv::Size2f(40, 40), 30.f), pattern},
        {"first compared late", cv::RotatedRect(cv::Point2f(200.5f, 60.5f), cv::Size2f(40, 40), 0), "....c.cc"},
    };
    for (const CropCase& c : cases) {
        SCOPED_TRACE(c.name);
        const cv::Size cropSize = areaCropSize(c.area);
        const cv::Mat rotation = areaRotation(c.area);
        AreaCropCache cache;
        cache.area = c.area;
        // The scan's two buffers: the current frame becomes the previous one by a
        // swap, and the next frame is decoded into the old previous frame's pixels.
        cv::Mat prevFrame = frameNumber(0), frame;
        const std::string compared = c.compared;
        for (int k = 1; k <= static_cast<int>(compared.size()); ++k) {
            drawFrame(k, frame);
            if (compared[k - 1] == 'c') {
                cv::Mat prevCrop, currentCrop;
                areaCropsOfPair(cache, prevFrame, frame, prevCrop, currentCrop);
                EXPECT_TRUE(sameBytes(prevCrop, cutOutArea(frameNumber(k - 1), c.area, rotation, cropSize)))
                    << "previous crop of frame " << k - 1;
                EXPECT_TRUE(sameBytes(currentCrop, cutOutArea(frameNumber(k), c.area, rotation, cropSize)))
                    << "current crop of frame " << k;
            }
            std::swap(prevFrame, frame);
            nextAreaFrame(cache);
        }
    }
}
