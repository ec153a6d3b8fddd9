// Edit distances and the nearest of a list of names.

#include "util/similar_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Each edit costs one, and a change of case is an edit. Swapped neighbours count as two: "tape01"
// to "tape10" substitutes both digits.
TEST(EditDistance, CountsInsertionsDeletionsAndSubstitutions) {
    const struct {
        const char* a;
        const char* b;
        std::size_t distance;
    } cases[] = {
        {"", "", 0},          {"Speed", "Speed", 0},    {"Speed", "Sped", 1},
        {"Sped", "Speed", 1}, {"Speed", "speed", 1},    {"tape01", "tape10", 2},
        {"", "abc", 3},       {"kitten", "sitting", 3}, {"Speed", "Velocity", 8},
    };
    for (const auto& c : cases) EXPECT_EQ(editDistance(c.a, c.b), c.distance) << c.a << " / " << c.b;
}

TEST(NearestName, TakesTheNearestWithinTheBoundAndNeverTheWordItself) {
    const std::vector<std::string> keys = {"Speed", "Sped", "Spead", "Brands", "TapeThresholdPercentual"};
    // "Sped" and "Spead" are both one edit away, so list order decides; "Speed" itself, at
    // distance 0, is passed over.
    EXPECT_EQ(nearestName("Speed", keys, 2), "Sped");  // the first of the equally near
    EXPECT_EQ(nearestName("Brand", keys, 2), "Brands");
    // Adding "a" and "s" makes two edits, so a name exactly at the bound is still accepted.
    EXPECT_EQ(nearestName("Brnd", keys, 2), "Brands");
    EXPECT_FALSE(nearestName("Bd", keys, 2)) << "four edits from Brands";
    EXPECT_FALSE(nearestName("Speed", {"Speed"}, 2));
    EXPECT_FALSE(nearestName("MinDist", {}, 2));
    // The first name is five edits away, two for the digits and three for the extension; the
    // second is two.
    EXPECT_EQ(nearestName("tape10.avi", {"tape01.mp4", "tape01.avi"}, 2), "tape01.avi");
}

}  // namespace
