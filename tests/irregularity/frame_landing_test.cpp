// The frame read in turn against the frame a seek gives, on every container and
// encoding the tests and the benchmark use (B-frames, open groups of pictures,
// intra-only codecs) and on a video whose time stamps jump: wherever the
// landing rule accepts an index, the seek gives the same bytes, and on the
// jumping video it refuses the indices where the seek goes elsewhere.

#include "irregularity/frame_landing.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "test_support.h"
#include "util/video_input.h"

namespace fs = std::filesystem;
using testing_support::makeTestFolder;
using testing_support::writeVideo;

namespace {

const cv::Size kSize(320, 240);
constexpr int kFrames = 150;  // 6 s at 25 fps
constexpr double kFps = 25;

// Frame i: a gradient, a square that moves by i and a level that steps with i,
// so that neighbouring frames differ everywhere after any compression.
cv::Mat drawFrame(int i) {
    cv::Mat frame(kSize, CV_8UC3);
    for (int y = 0; y < kSize.height; ++y)
        for (int x = 0; x < kSize.width; ++x)
            frame.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<uchar>((x + 3 * i) & 255), static_cast<uchar>(y),
                                                  static_cast<uchar>((40 + 13 * i) & 255));
    cv::rectangle(frame, cv::Rect((7 * i) % (kSize.width - 40), 100, 40, 40), cv::Scalar(255, 255, 255), -1);
    return frame;
}

struct Encoding {
    const char* name;
    const char* file;     // name of the video made
    const char* fourcc;   // made by OpenCV's writer with this code, or
    const char* ffmpeg;   // by ffmpeg from the MJPG source with these options
    bool timeStampsJump;  // the rule must refuse part of this one
};

const Encoding kEncodings[] = {
    {"OpenCvMjpgAvi", "cv.avi", "MJPG", nullptr, false},
    {"OpenCvH264Mp4", "cv.mp4", "avc1", nullptr, false},
    {"OpenCvH264Mov", "cv.mov", "avc1", nullptr, false},
    {"H264BFramesMp4", "bf.mp4", nullptr, "-c:v libx264 -preset veryfast -b:v 2M -bf 2 -g 50 -pix_fmt yuv420p", false},
    {"H264BFramesMov", "bf.mov", nullptr, "-c:v libx264 -preset veryfast -b:v 2M -bf 2 -g 50 -pix_fmt yuv420p", false},
    {"H264BFramesAvi", "bf.avi", nullptr, "-c:v libx264 -preset veryfast -b:v 2M -bf 2 -g 50 -pix_fmt yuv420p", false},
    {"H264OpenGopMp4", "open.mp4", nullptr,
     "-c:v libx264 -preset veryfast -b:v 2M -bf 3 -x264-params open-gop=1:keyint=50 -pix_fmt yuv420p", false},
    {"HevcMp4", "hevc.mp4", nullptr, "-c:v libx265 -x265-params keyint=50:bframes=2:log-level=error -tag:v hvc1",
     false},
    {"ProRes422Mov", "prores.mov", nullptr, "-c:v prores_ks -profile:v 2 -pix_fmt yuv422p10le", false},
    {"MjpegMov", "mjpeg.mov", nullptr, "-c:v mjpeg -q:v 3 -pix_fmt yuvj422p", false},
    {"Mpeg4BFramesAvi", "mpeg4.avi", nullptr, "-c:v mpeg4 -bf 2 -g 50 -q:v 4", false},
    // From frame 60 on, every time stamp lies half a second later.
    {"TimeStampsJumpMp4", "jump.mp4", nullptr,
     "-vf 'setpts=N/25/TB+gte(N\\,60)*0.5/TB' -fps_mode passthrough -c:v libx264 -preset veryfast -bf 0 -g 25 "
     "-pix_fmt yuv420p",
     true},
};

class FrameLandingTest : public ::testing::TestWithParam<Encoding> {};

TEST_P(FrameLandingTest, SeekGivesTheFrameReadInTurnWhereverTheRuleSaysSo) {
    const Encoding& e = GetParam();
    const fs::path folder = makeTestFolder();
    const fs::path video = folder / e.file;
    if (e.fourcc) {
        ASSERT_TRUE(writeVideo(video, kFrames, kSize, kFps, drawFrame, e.fourcc));
    } else {
        const fs::path source = folder / "source.avi";
        ASSERT_TRUE(writeVideo(source, kFrames, kSize, kFps, drawFrame, "MJPG"));
        const std::string command = "ffmpeg -nostdin -loglevel error -y -i '" + source.string() + "' " + e.ffmpeg +
                                    " '" + video.string() + "'";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }

    cv::VideoCapture inTurn(video.string(), VIDEO_BACK_END);
    ASSERT_TRUE(inTurn.isOpened());
    FrameLanding landing = startFrameLanding(inTurn.get(cv::CAP_PROP_FPS),
                                             static_cast<int>(inTurn.get(cv::CAP_PROP_FRAME_COUNT)));
    std::vector<cv::Mat> frames;
    for (cv::Mat frame; inTurn.read(frame);) {
        noteFrameRead(landing, static_cast<int>(frames.size()), inTurn.get(cv::CAP_PROP_POS_MSEC));
        frames.push_back(frame.clone());
    }
    ASSERT_EQ(static_cast<int>(frames.size()), kFrames);

    // Both sides of the key frames (every 50, or 25 on the jumping video), the
    // first and last frames and the search's own step back of 16; in an order
    // that also seeks backwards, on one capture as the extraction does.
    const std::vector<int> targets{77, 0, 1, 2, 15, 16, 17, 24, 25, 26, 49, 50, 51, 59, 60, 61,
                                   99, 100, 101, 120, 147, 148, 149, 3, 90};
    cv::VideoCapture seeking(video.string(), VIDEO_BACK_END);
    int accepted = 0, differing = 0;
    for (const int target : targets) {
        SCOPED_TRACE(::testing::Message() << "frame " << target);
        seeking.set(cv::CAP_PROP_POS_FRAMES, target);
        cv::Mat sought;
        seeking >> sought;
        const bool same = !sought.empty() && testing_support::differingBytes(sought, frames[target]) == 0;
        if (seekLandsOnFrameRead(landing, target)) {
            ++accepted;
            EXPECT_TRUE(same);
        }
        differing += !same;
    }
    if (e.timeStampsJump) {
        // The rule stops at the jump at the latest (the reported rate, the
        // average over the whole file, is off too), and the seek does go
        // elsewhere after it.
        EXPECT_GE(landing.landingUpTo, 0);
        EXPECT_LE(landing.landingUpTo, 59);
        EXPECT_GT(differing, 0);
    } else {
        EXPECT_EQ(landing.landingUpTo, kFrames - 1);
        EXPECT_EQ(accepted, static_cast<int>(targets.size()));
    }
    // A seek never goes past the reported count.
    EXPECT_FALSE(seekLandsOnFrameRead(landing, landing.frameCount));
}

INSTANTIATE_TEST_SUITE_P(Encodings, FrameLandingTest, ::testing::ValuesIn(kEncodings),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FrameLanding, TimeStampsAgainstIndices) {
    struct Case {
        const char* name;
        double fps;
        int frameCount;
        std::vector<double> positions;  // of frames 0, 1, ...
        int landingUpTo;
    };
    const Case cases[] = {
        {"Regular", 25, 10, {0, 40, 80, 120}, 3},
        {"StartOffset", 25, 10, {1000, 1040, 1080}, 2},
        {"NtscRate", 30000.0 / 1001, 10, {0, 33.367, 66.733, 100.1}, 3},
        {"LastFramesWithoutStamp", 25, 10, {0, 40, 80, 0, 0}, 4},
        {"GapAfterTwo", 25, 10, {0, 40, 120, 160}, 1},
        {"NoRate", 0, 10, {0, 40}, -1},
        {"SingleFrame", 25, 1, {0}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FrameLanding landing = startFrameLanding(c.fps, c.frameCount);
        for (size_t i = 0; i < c.positions.size(); ++i) noteFrameRead(landing, static_cast<int>(i), c.positions[i]);
        EXPECT_EQ(landing.landingUpTo, c.landingUpTo);
        for (int i = -1; i <= static_cast<int>(c.positions.size()); ++i)
            EXPECT_EQ(seekLandsOnFrameRead(landing, i), i >= 0 && i <= c.landingUpTo) << "frame " << i;
    }
    // Frames must come in turn.
    FrameLanding skipped = startFrameLanding(25, 10);
    noteFrameRead(skipped, 0, 0);
    noteFrameRead(skipped, 2, 80);
    noteFrameRead(skipped, 3, 120);
    EXPECT_EQ(skipped.landingUpTo, 0);
}

}  // namespace
