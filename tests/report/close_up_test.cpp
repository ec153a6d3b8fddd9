// The part of the frame a close-up shows: the area with a margin, inside the
// frame, at most CLOSE_UP_MAX_WIDTH pixels wide on the page.

#include <gtest/gtest.h>

#include "report/close_up.h"

namespace {

TEST(CloseUp, BoxHoldsTheAreaWithAMarginInsideTheFrame) {
    const struct {
        const char* name;
        FrameArea area;
        int frameWidth, frameHeight;
        CloseUpBox expected;
    } cases[] = {
        // Margin: 15 % of the longer side (48), at least 24 pixels.
        {"tape area of the sample", {960, 824, 320, 80, 0}, 1920, 1080, {752, 736, 416, 176, 1}},
        {"small area: the least margin", {100, 100, 40, 20, 0}, 1920, 1080, {56, 66, 88, 68, 1}},
        {"at the frame's corner", {10, 10, 20, 20, 0}, 320, 180, {0, 0, 44, 44, 1}},
        {"at the far corner", {310, 170, 20, 20, 0}, 320, 180, {276, 136, 44, 44, 1}},
        {"turned a quarter: its bounding box", {500, 500, 200, 50, 90}, 1920, 1080, {445, 370, 110, 260, 1}},
        {"wider than the page allows: shown smaller",
         {1920, 1080, 3000, 1000, 0},
         3840,
         2160,
         {0, 130, 3840, 1900, 560.0 / 3840}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CloseUpBox box = closeUpBox(c.area, c.frameWidth, c.frameHeight);
        EXPECT_NEAR(box.left, c.expected.left, 1e-6);
        EXPECT_NEAR(box.top, c.expected.top, 1e-6);
        EXPECT_NEAR(box.width, c.expected.width, 1e-6);
        EXPECT_NEAR(box.height, c.expected.height, 1e-6);
        EXPECT_NEAR(box.scale, c.expected.scale, 1e-9);
        EXPECT_GE(box.left, 0);
        EXPECT_LE(box.left + box.width, c.frameWidth);
        EXPECT_LE(box.top + box.height, c.frameHeight);
    }
}

}  // namespace
