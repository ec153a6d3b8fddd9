// The scan's progress lines off a terminal: which frames get one, and their text.

#include <chrono>
#include <vector>

#include <gtest/gtest.h>

#include "scan/progress_report.h"

namespace {

using Clock = std::chrono::steady_clock;

// The frames that get a line when frame i is seen at start + i * msPerFrame.
std::vector<int> reportedFrames(ProgressMode mode, int frameCount, int seen, int msPerFrame) {
    ProgressPace pace;
    pace.mode = mode;
    const Clock::time_point start{};
    std::vector<int> frames;
    for (int i = 1; i <= seen; ++i)
        if (progressReportDue(pace, i, frameCount, start + std::chrono::milliseconds(i * msPerFrame)))
            frames.push_back(i);
    return frames;
}

TEST(ProgressReport, PerPercentGivesOneLineForEachWholePercentAndTheLastFrame) {
    const std::vector<int> frames = reportedFrames(ProgressMode::perPercent, 1000, 1000, 1);
    ASSERT_EQ(frames.size(), 101u);  // 0 % at frame 1 .. 99 %, then 100 % at the last frame
    EXPECT_EQ(frames.front(), 1);
    EXPECT_EQ(frames[1], 10);
    EXPECT_EQ(frames[50], 500);
    EXPECT_EQ(frames.back(), 1000);
    // Fewer frames than percents: every frame is a new percent.
    EXPECT_EQ(reportedFrames(ProgressMode::perPercent, 7, 7, 1).size(), 7u);
}

TEST(ProgressReport, PerSecondGivesOneLinePerSecondOfWallTime) {
    // 40 ms per frame for 250 frames: 10 s; a line at start and after each second, and the last frame.
    const std::vector<int> frames = reportedFrames(ProgressMode::perSecond, 250, 250, 40);
    EXPECT_EQ(frames, (std::vector<int>{1, 26, 51, 76, 101, 126, 151, 176, 201, 226, 250}));
}

TEST(ProgressReport, WithoutAFrameCountPerPercentGivesOneLinePerSecond) {
    const std::vector<int> perSecond{1, 26, 51, 76, 101, 126, 151, 176, 201, 226};
    EXPECT_EQ(reportedFrames(ProgressMode::perPercent, 0, 250, 40), perSecond);
    EXPECT_EQ(reportedFrames(ProgressMode::perSecond, 0, 250, 40), perSecond);
    // The last frame read gets its line when the scan ends.
    ProgressPace pace;
    pace.mode = ProgressMode::perPercent;
    for (int i = 1; i <= 250; ++i)
        progressReportDue(pace, i, 0, Clock::time_point{} + std::chrono::milliseconds(40 * i));
    EXPECT_TRUE(finalProgressReportDue(pace, 250));
}

TEST(ProgressReport, EveryFrameAndATerminalKeepTheRewrittenLine) {
    EXPECT_EQ(reportedFrames(ProgressMode::everyFrame, 50, 50, 1).size(), 50u);
    EXPECT_EQ(effectiveProgressMode(ProgressMode::perPercent, true), ProgressMode::everyFrame);
    EXPECT_EQ(effectiveProgressMode(ProgressMode::perPercent, false), ProgressMode::perPercent);
    EXPECT_EQ(effectiveProgressMode(ProgressMode::everyFrame, false), ProgressMode::everyFrame);
}

TEST(ProgressReport, AScanEndingBeforeItsFrameCountGetsItsLastLine) {
    ProgressPace pace;
    pace.mode = ProgressMode::perPercent;
    const Clock::time_point start{};
    for (int i = 1; i <= 995; ++i) progressReportDue(pace, i, 1000, start);
    EXPECT_FALSE(finalProgressReportDue(pace, 990)) << "frame 990 began 99 % and had its line";
    EXPECT_TRUE(finalProgressReportDue(pace, 995));
    pace.mode = ProgressMode::everyFrame;
    EXPECT_FALSE(finalProgressReportDue(pace, 995));
}

TEST(ProgressReport, LineGivesPercentFramesRateAndCount) {
    EXPECT_EQ(progressReportText(1050, 2500, 12.0, 3),
              "Progress: 42% (frame 1050 of 2500), 87.5 frames/s, irregularities: 3\n");
    EXPECT_EQ(progressReportText(1, 2500, 0.01, 0),
              "Progress: 0% (frame 1 of 2500), 0.0 frames/s, irregularities: 0\n");
    EXPECT_EQ(progressReportText(2600, 2500, 10.0, 1),
              "Progress: 100% (frame 2600 of 2500), 260.0 frames/s, irregularities: 1\n");
    // A video that states no frame count.
    EXPECT_EQ(progressReportText(5, 0, 1.0, 0), "Progress: frame 5, 5.0 frames/s, irregularities: 0\n");
    EXPECT_EQ(progressReportText(5, -1, 1.0, 2), "Progress: frame 5, 5.0 frames/s, irregularities: 2\n");
}

}  // namespace
