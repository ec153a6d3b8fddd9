// Rows of the measurements file: written and read back, empty fields for tests
// that did not run, and lines that are not rows refused.

#include <gtest/gtest.h>

#include "util/frame_measurements.h"

TEST(FrameMeasurements, RowsReadBackAsWritten) {
    FrameMeasurement full;
    full.frame = 1559;
    full.ms = 62360;
    // This value and 3.5 are exact in binary and fit in three decimals, so they can be compared
    // for equality after the trip through text.
    full.tapeChangedPercent = 51.25;
    full.tapeMean = 412;
    full.brightnessJump = -9;
    full.capstanChangedPercent = 3.5;
    full.rule = RULE_CAPSTAN;
    // The capstan percentage and the rule stay unset and become the two empty last fields, while a
    // measured zero is written as 0.000 or 0.
    FrameMeasurement tapeOnly;
    tapeOnly.frame = 2;
    tapeOnly.ms = 80;
    tapeOnly.tapeChangedPercent = 0;
    tapeOnly.tapeMean = 0;
    tapeOnly.brightnessJump = 0;
    const struct {
        FrameMeasurement row;
        const char* text;
    } cases[] = {{full, "1559,62360,51.250,412,-9,3.500,capstan\n"}, {tapeOnly, "2,80,0.000,0,0,,\n"}};
    for (const auto& c : cases) {
        EXPECT_EQ(measurementRowText(c.row), c.text);
        const auto back = parseMeasurementRow(c.text);
        ASSERT_TRUE(back) << c.text;
        EXPECT_EQ(back->frame, c.row.frame);
        EXPECT_EQ(back->ms, c.row.ms);
        EXPECT_EQ(back->tapeChangedPercent, c.row.tapeChangedPercent);
        EXPECT_EQ(back->brightnessJump, c.row.brightnessJump);
        EXPECT_EQ(back->capstanChangedPercent, c.row.capstanChangedPercent);
        EXPECT_EQ(back->rule, c.row.rule);
    }
}

TEST(FrameMeasurements, LinesThatAreNotRowsAreRefused) {
    // A row has exactly seven fields. Refused here are the header, too few and too many fields, a
    // frame that is no number, characters after a number, and a time too large for 32 bits.
    for (const char* line : {MEASUREMENTS_HEADER, "", "1,2,3", "x,40,1,1,1,,", "1,40,1.5x,1,1,,", "1,40,1,1,1,,,extra",
                             "1,99999999999,1,1,1,,"})
        EXPECT_FALSE(parseMeasurementRow(line)) << line;
}
