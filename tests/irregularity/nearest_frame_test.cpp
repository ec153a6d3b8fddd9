// The frame nearest to an instant, ties to the later frame, and the end one
// frame period after the last frame.

#include "irregularity/nearest_frame.h"

#include <cmath>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

namespace {

struct NearestCase {
    std::vector<double> times;
    double periodMs;
    double instantMs;
    std::optional<int> frame;
};

TEST(NearestFrame, TiesGoToTheLaterFrameAndTheEndIsOnePeriodAfterTheLast) {
    const std::vector<double> uneven = {0, 30, 90, 100};
    const NearestCase cases[] = {
        {uneven, 40, 0, 0},
        {uneven, 40, 14, 0},
        {uneven, 40, 15, 1},
        {uneven, 40, 16, 1},
        {uneven, 40, 59, 1},
        {uneven, 40, 60, 2},
        {uneven, 40, 94, 2},
        {uneven, 40, 95, 3},
        {uneven, 40, 119, 3},
        {uneven, 40, 120, std::nullopt},
        {uneven, 40, 5000, std::nullopt},
        // Halfway to within the rounding of a time stamp in milliseconds.
        {{0, 33.333333333333336, 66.66666666666667}, 1000.0 / 30, 50, 2},
        {{0, 33.333333333333336, 66.66666666666667}, 1000.0 / 30, 49.9999, 1},
        // No rate: the last frame shows until any time after it.
        {uneven, 0, 5000, 3},
        {{}, 40, 0, std::nullopt},
    };
    for (const NearestCase& c : cases)
        EXPECT_EQ(nearestFrame(c.times, c.periodMs, c.instantMs), c.frame) << c.instantMs << " ms";
}

// At whole rates, with frame i at i / rate (the time stamps as the capture
// turns them into milliseconds), the nearest frame is round(ms * rate / 1000),
// halves up, and none from the frame count on.
TEST(NearestFrame, WholeRatesGiveTheRoundedIndex) {
    for (const int rate : {1, 24, 25, 30, 50, 60}) {
        const int count = 3 * rate;
        std::vector<double> times;
        for (int i = 0; i < count; ++i) times.push_back(static_cast<double>(i * 512) * (1.0 / (512.0 * rate)) * 1000);
        for (int ms = 0; ms < 4000; ++ms) {
            const auto index = static_cast<int>(std::floor(ms * rate / 1000.0 + 0.5));
            const std::optional<int> expected = index < count ? std::optional<int>(index) : std::nullopt;
            ASSERT_EQ(nearestFrame(times, 1000.0 / rate, ms), expected) << rate << " fps, " << ms << " ms";
        }
    }
}

}  // namespace
