// The middle frame the areas are searched in: frame count / 2, counted from 0,
// for odd and even frame counts (with an even count, (n - 1) / 2 would be the
// frame before it).

#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <opencv2/videoio.hpp>

#include "config/program_state.h"
#include "run/run_start.h"
#include "test_support.h"
#include "video/middle_frame.h"

namespace fs = std::filesystem;

namespace {

const cv::Size SIZE(160, 120);

// Frame i: grey level 20 * i, so that no two frames decode alike.
cv::Mat levelFrame(int i) { return cv::Mat(SIZE, CV_8UC3, cv::Scalar::all(20 * i)); }

struct MiddleCase {
    int frames;
    const char* file;
};

}  // namespace

TEST(MiddleFrame, IsFrameCountHalvedCountedFromZero) {
    const fs::path folder = testing_support::makeTestFolder();
    const MiddleCase cases[] = {{1, "one.avi"},     {2, "two.avi"},  {10, "ten.avi"},
                                {11, "eleven.avi"}, {10, "ten.mp4"}, {11, "eleven.mp4"}};
    for (const MiddleCase& c : cases) {
        SCOPED_TRACE(c.file);
        resetProgramState();
        videoPath = folder / c.file;
        const std::string fourcc = videoPath.extension() == ".mp4" ? "avc1" : "MJPG";
        ASSERT_TRUE(testing_support::writeVideo(videoPath, c.frames, SIZE, 25.0, levelFrame, fourcc));
        cv::VideoCapture video(videoPath.string());
        ASSERT_TRUE(video.isOpened());
        int middle = -1;
        ::testing::internal::CaptureStdout();
        const MiddleFrame outcome = readMiddleFrame(video, &middle);
        const std::string out = ::testing::internal::GetCapturedStdout();
        ASSERT_EQ(outcome, MiddleFrame::read);
        EXPECT_EQ(middle, c.frames / 2);
        EXPECT_EQ(out, "Video resolution: 160x120\n\n");
        // The frame a read loop decodes at that index, and not its neighbour.
        cv::VideoCapture loop(videoPath.string());
        cv::Mat frame, before;
        for (int i = 0; i <= c.frames / 2; ++i) {
            before = frame.clone();
            loop >> frame;
        }
        EXPECT_EQ(cv::norm(myFrame, frame, cv::NORM_INF), 0);
        if (!before.empty()) {
            EXPECT_GT(cv::norm(myFrame, before, cv::NORM_INF), 0);
        }
    }
}
