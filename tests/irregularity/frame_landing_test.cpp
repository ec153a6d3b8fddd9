// The frame read in turn against the frame a seek gives, on every container and
// encoding the tests and the benchmark use (B-frames, open groups of pictures,
// intra-only codecs) and on a video whose time stamps jump: wherever the
// landing rule accepts an index, the seek gives the same bytes, and on the
// jumping video it refuses the indices where the seek goes elsewhere.

#include "irregularity/frame_landing.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/videoio.hpp>

#include "encoded_videos.h"
#include "test_support.h"
#include "video/video_input.h"

namespace fs = std::filesystem;
using testing_support::makeTestFolder;

namespace {

const cv::Size SIZE(320, 240);
constexpr int FRAMES = 150;  // 6 s at 25 fps

using testing_support::Encoding;

class FrameLandingTest : public ::testing::TestWithParam<Encoding> {};

TEST_P(FrameLandingTest, SeekGivesTheFrameReadInTurnWhereverTheRuleSaysSo) {
    const Encoding& e = GetParam();
    const fs::path folder = makeTestFolder();
    const fs::path video = folder / e.file;
    ASSERT_TRUE(testing_support::makeEncodedVideo(folder, e, SIZE, FRAMES));

    cv::VideoCapture inTurn(video.string(), VIDEO_BACK_END);
    ASSERT_TRUE(inTurn.isOpened());
    FrameLanding landing =
        startFrameLanding(inTurn.get(cv::CAP_PROP_FPS), static_cast<int>(inTurn.get(cv::CAP_PROP_FRAME_COUNT)));
    std::vector<cv::Mat> frames;
    for (cv::Mat frame; inTurn.read(frame);) {
        noteFrameRead(landing, static_cast<int>(frames.size()), inTurn.get(cv::CAP_PROP_POS_MSEC));
        frames.push_back(frame.clone());
    }
    ASSERT_EQ(static_cast<int>(frames.size()), FRAMES);

    // Both sides of the key frames (every 50, or 25 on the jumping video), the
    // first and last frames and the search's own step back of 16; in an order
    // that also seeks backwards, on one capture as the extraction does.
    const std::vector<int> targets{77, 0,  1,  2,  15,  16,  17,  24,  25,  26,  49, 50, 51,
                                   59, 60, 61, 99, 100, 101, 120, 147, 148, 149, 3,  90};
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
        EXPECT_EQ(landing.landingUpTo, FRAMES - 1);
        EXPECT_EQ(accepted, static_cast<int>(targets.size()));
    }
    // A seek never goes past the reported count.
    EXPECT_FALSE(seekLandsOnFrameRead(landing, landing.frameCount));
}

INSTANTIATE_TEST_SUITE_P(Encodings, FrameLandingTest, ::testing::ValuesIn(testing_support::encodings()),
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
