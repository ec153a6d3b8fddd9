// Conversions of the capture's doubles: header fields that are missing or
// absurd come back as huge or non-finite numbers, which no int can hold.

#include <cmath>
#include <limits>
#include <optional>

#include <gtest/gtest.h>

#include "video/video_input.h"

namespace {

struct Conversion {
    double value;
    std::optional<int> expected;
};

TEST(TruncatedToInt, KeepsWhatAnIntHoldsAndRefusesTheRest) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    const Conversion cases[] = {
        {0.0, 0},
        {1499.9, 1499},
        {-0.9, 0},
        {-1.5, -1},
        {2147483647.0, 2147483647},
        {2147483647.9, 2147483647},
        {2147483648.0, std::nullopt},
        {-2147483648.0, -2147483647 - 1},
        {-2147483648.9, -2147483647 - 1},
        {-2147483649.0, std::nullopt},
        {-2.30584e17, std::nullopt},  // the frame count of a Matroska stream without duration
        {4e9, std::nullopt},
        {nan, std::nullopt},
        {infinity, std::nullopt},
        {-infinity, std::nullopt},
    };
    for (const Conversion& c : cases) EXPECT_EQ(truncatedToInt(c.value), c.expected) << c.value;
}

}  // namespace
