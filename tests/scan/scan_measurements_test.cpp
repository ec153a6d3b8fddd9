// The measurements the scan writes with --measurements: one row per compared
// frame, what the tests saw and the rule that fired, in a file that replaces
// the earlier one whole when the scan ends.

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/videoio.hpp>

#include "config/program_state.h"
#include "scan/video_scan.h"
#include "scan_scene.h"
#include "test_support.h"
#include "util/frame_measurements.h"
#include "util/time_label.h"

namespace fs = std::filesystem;

namespace {

const cv::Size SIZE(640, 360);

class ScanMeasurementsTest : public ::testing::Test {
protected:
    void SetUp() override {
        savedCwd = fs::current_path();
        folder = testing_support::makeTestFolder();
        scan_scene::startScan(folder);
        // Ten frames at 25 fps: the tape brightens at frame 2 and darkens at 5;
        // the capstan changes at frame 8 (the whole video is its last minute).
        video = folder / "scene.avi";
        ASSERT_TRUE(testing_support::writeVideo(video, 10, SIZE, 25.0, [](int i) {
            return scan_scene::sceneFrame(SIZE, i >= 2 && i <= 4 ? 140 : 40, i >= 8 ? 200 : 120);
        }));
    }
    void TearDown() override { fs::current_path(savedCwd); }

    int scan(ScanMeasurements* measurements) {
        cv::VideoCapture capture(video.string());
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        const int status = processing(capture, {}, {}, measurements);
        ::testing::internal::GetCapturedStdout();
        err = ::testing::internal::GetCapturedStderr();
        return status;
    }

    fs::path folder, savedCwd, video;
    std::string err;
};

TEST_F(ScanMeasurementsTest, OneRowPerComparedFrameWithTheRuleThatFired) {
    const fs::path path = folder / MEASUREMENTS_FILE;
    testing_support::writeFile(path, "left by an earlier run\n");
    ScanMeasurements measurements{path.string()};
    ASSERT_EQ(scan(&measurements), 0);
    EXPECT_TRUE(measurements.written);

    std::istringstream lines(testing_support::readFile(path));
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, MEASUREMENTS_HEADER);
    std::vector<FrameMeasurement> rows;
    while (std::getline(lines, line)) {
        const auto row = parseMeasurementRow(line);
        ASSERT_TRUE(row) << line;
        rows.push_back(*row);
    }
    // Frames 3, 6 and 9 lie within the gap after an irregularity: not compared.
    const struct {
        long frame;
        const char* rule;
        double tapePercent;  // < 0: the tape test did not run
    } expected[] = {{1, "", 0},          {2, RULE_TAPE, 100}, {4, "", 0},
                    {5, RULE_TAPE, 100}, {7, "", 0},          {8, RULE_CAPSTAN, -1}};
    ASSERT_EQ(rows.size(), std::size(expected));
    std::vector<std::string> fired;
    for (size_t i = 0; i < rows.size(); ++i) {
        const FrameMeasurement& r = rows[i];
        SCOPED_TRACE(r.frame);
        EXPECT_EQ(r.frame, expected[i].frame);
        EXPECT_EQ(r.ms, 40 * expected[i].frame);
        EXPECT_EQ(r.rule, expected[i].rule);
        ASSERT_TRUE(r.capstanChangedPercent);
        EXPECT_NEAR(*r.capstanChangedPercent, r.rule == RULE_CAPSTAN ? 100 : 0, 1);
        if (expected[i].tapePercent < 0) {
            EXPECT_FALSE(r.tapeChangedPercent || r.tapeMean || r.brightnessJump);
        } else {
            ASSERT_TRUE(r.tapeChangedPercent && r.tapeMean && r.brightnessJump);
            EXPECT_NEAR(*r.tapeChangedPercent, expected[i].tapePercent, 1);
        }
        if (!r.rule.empty()) fired.push_back(getTimeLabel(r.ms));
    }
    // Brightness of the tape: three channels of level 40, then of 140.
    EXPECT_NEAR(*rows[1].tapeMean, 420, 3);
    EXPECT_NEAR(*rows[1].brightnessJump, 300, 6);
    EXPECT_NEAR(*rows[3].brightnessJump, -300, 6);
    EXPECT_EQ(fired, scan_scene::timeLabels(irregularityFileOutput1));

    for (const auto& entry : fs::directory_iterator(folder))
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
}

TEST_F(ScanMeasurementsTest, WithoutAPathNothingIsMeasuredAndAnUnwritableFileIsSaid) {
    ASSERT_EQ(scan(nullptr), 0);
    EXPECT_FALSE(fs::exists(folder / MEASUREMENTS_FILE));
    const auto withMeasurements = scan_scene::timeLabels(irregularityFileOutput1);

    scan_scene::startScan(folder);
    ScanMeasurements unwritable{(folder / "missing" / MEASUREMENTS_FILE).string()};
    ASSERT_EQ(scan(&unwritable), 0);
    EXPECT_FALSE(unwritable.written);
    EXPECT_NE(err.find("Warning: cannot write " + unwritable.path), std::string::npos) << err;
    // The scan itself is the same.
    EXPECT_EQ(scan_scene::timeLabels(irregularityFileOutput1), withMeasurements);
}

}  // namespace
