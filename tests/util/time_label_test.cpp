#include <gtest/gtest.h>

#include <random>

#include "util/time_label.h"

namespace {

struct LabelCase {
    int ms;
    const char* display;
    const char* safe;
};

const LabelCase LABELS[] = {
    {0, "00:00:00.000", "00-00-00-000"},
    {5, "00:00:00.005", "00-00-00-005"},
    {45, "00:00:00.045", "00-00-00-045"},
    {999, "00:00:00.999", "00-00-00-999"},
    {59999, "00:00:59.999", "00-00-59-999"},
    {60000, "00:01:00.000", "00-01-00-000"},
    {3599999, "00:59:59.999", "00-59-59-999"},
    {3723456, "01:02:03.456", "01-02-03-456"},
    {86400000, "24:00:00.000", "24-00-00-000"},
    {360000000, "100:00:00.000", "100-00-00-000"},
    {2147483647, "596:31:23.647", "596-31-23-647"},
};

TEST(TimeLabel, BothFormsOfKnownInstants) {
    for (const auto& c : LABELS) {
        EXPECT_EQ(getTimeLabel(c.ms), c.display) << c.ms;
        EXPECT_EQ(getSafeTimeLabel(c.ms), c.safe) << c.ms;
    }
}

TEST(TimeLabel, DisplayAndSafeFormsReadBackBelowOneHundredHours) {
    for (const auto& c : LABELS) {
        if (c.ms >= 360000000) continue;
        EXPECT_EQ(parseTimeLabel(c.display), c.ms) << c.display;
        EXPECT_EQ(parseTimeLabel(c.safe), c.ms) << c.safe;
    }
    std::mt19937 random(7);
    std::uniform_int_distribution<int> instant(0, 359999999);
    for (int i = 0; i < 2000; ++i) {
        const int ms = instant(random);
        ASSERT_EQ(parseTimeLabel(getTimeLabel(ms)), ms) << getTimeLabel(ms);
    }
}

TEST(TimeLabel, FieldsAreReadAsWritten) {
    const std::pair<const char*, int> cases[] = {
        {"00:00:01.5", 1005},  // a short millisecond field is not scaled
        {"00:00:01.05", 1005},        {"00:00:01.500", 1500},
        {"00:00:01.5000", 1500},                                  // only three millisecond characters are read
        {"01:02:03.456xyz", 3723456}, {" 1:02:03.456", 3723456},  // leading blank accepted as by std::stoi
    };
    for (const auto& [label, ms] : cases) EXPECT_EQ(parseTimeLabel(label), ms) << label;
}

TEST(TimeLabel, UnreadableLabelsAreToldApart) {
    const char* unreadable[] = {
        "",               // nothing
        "00:00:01.",      // no millisecond field
        "00:00:01",       // too short
        "100:00:00.000",  // three-digit hours: the minutes field starts with ":"
        "aa:00:00.000",   // hours without a digit
        "00:00:00.abc",   // milliseconds without a digit
    };
    for (const char* label : unreadable) EXPECT_FALSE(parseTimeLabel(label).has_value()) << '"' << label << '"';
    // A valid instant of 0 is not an error.
    EXPECT_EQ(parseTimeLabel("00:00:00.000"), 0);
}

}  // namespace
