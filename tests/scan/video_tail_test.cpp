// The last frames of an H.264 mp4: OpenCV 4.6's FFmpeg reader hands out the
// frames still inside the decoder at the end of the file without a time stamp
// (position 0), one per decoder thread. The scan places them by their index and
// examines them like every other frame, whatever the thread count.
//
// The decoder's thread count is set as vistrel --decoder-threads sets it
// (video/decoder_threads.h).

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/videoio.hpp>

#include "config/program_state.h"
#include "scan/video_scan.h"
#include "scan_scene.h"
#include "test_support.h"
#include "video/decoder_threads.h"
#include "video/video_input.h"

namespace fs = std::filesystem;
using scan_scene::sceneFrame;
using scan_scene::timeLabels;

namespace {

constexpr int FRAMES = 50;       // 2000 ms at 25 fps
constexpr int EVENT_FRAME = 47;  // 1880 ms, among the last 8 frames
const cv::Size SIZE(640, 360);

enum class Where { tape, capstan };

struct TailCase {
    const char* name;
    Where where;
    int threads;
};

void PrintTo(const TailCase& c, std::ostream* os) { *os << c.name; }

class VideoTail : public ::testing::TestWithParam<TailCase> {
protected:
    void SetUp() override {
        savedCwd = fs::current_path();
        folder = testing_support::makeTestFolder();
        scan_scene::startScan(folder);
    }
    void TearDown() override {
        setDecoderThreads(0);
        fs::current_path(savedCwd);
    }
    fs::path folder, savedCwd;
};

// The positions the reader reports for every frame, in order.
std::vector<double> reportedPositions(const fs::path& video) {
    std::vector<double> positions;
    cv::VideoCapture capture(video.string(), VIDEO_BACK_END);
    cv::Mat frame;
    while (capture.read(frame)) positions.push_back(capture.get(cv::CAP_PROP_POS_MSEC));
    return positions;
}

TEST_P(VideoTail, EventInTheLastFramesIsFound) {
    const TailCase& c = GetParam();
    const fs::path video = folder / "tail.mp4";
    // One frame shows the event: a bright tape, or a capstan area that changes.
    ASSERT_TRUE(testing_support::writeVideo(
        video, FRAMES, SIZE, 25.0,
        [&](int i) {
            const bool event = i == EVENT_FRAME;
            return sceneFrame(SIZE, event && c.where == Where::tape ? 220 : 40,
                              event && c.where == Where::capstan ? 250 : 120);
        },
        "avc1"));
    setDecoderThreads(c.threads);

    // The reader's behaviour this test is about: with one thread only the last
    // frame has no position; with eight the event frame has none either.
    const std::vector<double> positions = reportedPositions(video);
    ASSERT_EQ(positions.size(), static_cast<size_t>(FRAMES));
    int withoutPosition = 0;
    for (int i = 1; i < FRAMES; ++i) withoutPosition += positions[i] == 0;
    EXPECT_EQ(withoutPosition, c.threads);
    EXPECT_EQ(positions[EVENT_FRAME] == 0, c.threads > FRAMES - EVENT_FRAME);

    const std::string out = scan_scene::runProcessing(video);
    EXPECT_EQ(timeLabels(irregularityFileOutput1), std::vector<std::string>{"00:00:01.880"});
    EXPECT_EQ(endTapeSaved, c.where == Where::capstan);
    // The scan went on to the end: the last frame's remaining time and the empty read.
    EXPECT_NE(out.find("Remaining video time [mm:ss]: 00:00\nEmpty frame!\n"), std::string::npos);
    size_t lines = 0;
    for (size_t at = out.find('\r'); at != std::string::npos; at = out.find('\r', at + 1)) ++lines;
    EXPECT_EQ(lines, static_cast<size_t>(FRAMES - 1));
    EXPECT_EQ(testing_support::readFile(folder / "log.txt"), "Saved frames are: 1\n");
}

INSTANTIATE_TEST_SUITE_P(Threads, VideoTail,
                         ::testing::Values(TailCase{"TapeOneThread", Where::tape, 1},
                                           TailCase{"TapeEightThreads", Where::tape, 8},
                                           TailCase{"CapstanOneThread", Where::capstan, 1},
                                           TailCase{"CapstanEightThreads", Where::capstan, 8}),
                         [](const ::testing::TestParamInfo<TailCase>& info) { return info.param.name; });

}  // namespace
