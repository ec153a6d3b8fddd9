#include <gtest/gtest.h>

#include "util/time_label.h"

TEST(TimeLabel, Placeholder) { EXPECT_EQ(getTimeLabel(0), "00:00:00.000"); }
