// Decoding ahead: the frames and positions a plain read loop gets, in order,
// from a bounded set of buffers.

#include "video/frame_reader.h"
#include "video/video_input.h"

#include <chrono>
#include <filesystem>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/videoio.hpp>

#include "test_support.h"

namespace fs = std::filesystem;
using testing_support::makeTestFolder;
using testing_support::writeVideo;

namespace {

constexpr int FRAMES = 30;

// Every frame differs from the others, with a stripe that moves.
cv::Mat numberedFrame(int i) {
    cv::Mat frame(120, 160, CV_8UC3, cv::Scalar(8 * i, 255 - 8 * i, 3 * i));
    frame.col(5 * i % 160).setTo(cv::Scalar(255, 255, 255));
    return frame;
}

fs::path numberedVideo() {
    const fs::path path = makeTestFolder() / "numbered.avi";
    EXPECT_TRUE(writeVideo(path, FRAMES, cv::Size(160, 120), 25.0, numberedFrame));
    return path;
}

// What a read loop of its own gets: every frame up to and including the first
// empty one, with the position reported after each read.
void readDirectly(const fs::path& path, std::vector<cv::Mat>& frames, std::vector<double>& positions) {
    cv::VideoCapture capture(path.string(), VIDEO_BACK_END);
    ASSERT_TRUE(capture.isOpened());
    while (true) {
        cv::Mat frame;
        capture >> frame;
        frames.push_back(frame);
        positions.push_back(capture.get(cv::CAP_PROP_POS_MSEC));
        if (frame.empty()) break;
    }
}

// An emptied buffer keeps its type, so two empty frames are alike whatever it is.
bool sameBytes(const cv::Mat& a, const cv::Mat& b) {
    if (a.empty() || b.empty()) return a.empty() && b.empty();
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

}  // namespace

TEST(FrameReader, GivesTheFramesAndPositionsOfAReadLoopFromABoundedSetOfBuffers) {
    const fs::path path = numberedVideo();
    std::vector<cv::Mat> expected;
    std::vector<double> expectedPositions;
    readDirectly(path, expected, expectedPositions);
    ASSERT_EQ(expected.size(), static_cast<size_t>(FRAMES + 1));

    for (const int framesAhead : {1, 2, 5}) {
        SCOPED_TRACE(framesAhead);
        cv::VideoCapture capture(path.string(), VIDEO_BACK_END);
        ASSERT_TRUE(capture.isOpened());
        FrameReader reader;
        startDecodingAhead(reader, capture, framesAhead);
        cv::Mat frame;  // handed back at every take, as the scan does
        double positionMs = -1;
        std::set<const uchar*> buffers;
        size_t taken = 0;
        while (takeDecodedFrame(reader, frame, positionMs)) {
            ASSERT_LT(taken, expected.size());
            EXPECT_TRUE(sameBytes(frame, expected[taken])) << "frame " << taken;
            EXPECT_EQ(positionMs, expectedPositions[taken]) << "frame " << taken;
            if (!frame.empty()) buffers.insert(frame.data);
            ++taken;
        }
        // The reader stops after the empty frame; nothing follows it.
        EXPECT_EQ(taken, expected.size());
        EXPECT_FALSE(takeDecodedFrame(reader, frame, positionMs));
        // The reader's buffers plus the one the caller holds, reused throughout.
        EXPECT_LE(buffers.size(), static_cast<size_t>(framesAhead + 1));
        stopDecodingAhead(reader);
    }
}

TEST(FrameReader, ClosedCaptureEndsAtOnce) {
    cv::VideoCapture closed;
    FrameReader reader;
    startDecodingAhead(reader, closed);
    cv::Mat frame;
    double positionMs = 0;
    EXPECT_FALSE(takeDecodedFrame(reader, frame, positionMs));
    stopDecodingAhead(reader);
}

// Stopping while the reader waits for a buffer (the caller took none for a
// while) returns, and the capture goes on in order afterwards.
TEST(FrameReader, StopsWhileWaitingAndTheCaptureGoesOnInOrder) {
    const fs::path path = numberedVideo();
    std::vector<cv::Mat> expected;
    std::vector<double> expectedPositions;
    readDirectly(path, expected, expectedPositions);

    cv::VideoCapture capture(path.string(), VIDEO_BACK_END);
    FrameReader reader;
    startDecodingAhead(reader, capture, 2);
    cv::Mat frame;
    double positionMs = 0;
    ASSERT_TRUE(takeDecodedFrame(reader, frame, positionMs));
    EXPECT_TRUE(sameBytes(frame, expected[0]));
    // Time for the reader to fill its buffers and wait (on a busy machine it
    // may not have, which the range below allows for).
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    stopDecodingAhead(reader);
    stopDecodingAhead(reader);  // a second stop does nothing

    // The reader read at most two frames that were not taken; the capture
    // then continues with one of the next ones, and the rest in order.
    cv::Mat next;
    capture >> next;
    int at = 0;
    for (int i = 1; i < FRAMES; ++i)
        if (sameBytes(next, expected[i])) at = i;
    ASSERT_GE(at, 1);
    ASSERT_LE(at, 3);
    startDecodingAhead(reader, capture, 1);
    while (takeDecodedFrame(reader, frame, positionMs) && !frame.empty()) EXPECT_TRUE(sameBytes(frame, expected[++at]));
    EXPECT_EQ(at, FRAMES - 1);
    stopDecodingAhead(reader);
}

// Two readers in one process, taken from in turn, each give their own video
// whole and in order: they share no state.
TEST(FrameReader, TwoReadersAtOnceKeepToTheirOwnVideo) {
    const fs::path path = numberedVideo();
    const fs::path reversedPath = path.parent_path() / "reversed.avi";
    ASSERT_TRUE(writeVideo(reversedPath, FRAMES, cv::Size(160, 120), 25.0,
                           [](int i) { return numberedFrame(FRAMES - 1 - i); }));
    std::vector<cv::Mat> expected[2];
    std::vector<double> expectedPositions[2];
    readDirectly(path, expected[0], expectedPositions[0]);
    readDirectly(reversedPath, expected[1], expectedPositions[1]);

    cv::VideoCapture captures[2] = {cv::VideoCapture(path.string(), VIDEO_BACK_END),
                                    cv::VideoCapture(reversedPath.string(), VIDEO_BACK_END)};
    FrameReader readers[2];
    for (int r = 0; r < 2; ++r) startDecodingAhead(readers[r], captures[r], 1 + r);
    cv::Mat frames[2];
    double positionMs = 0;
    for (size_t i = 0; i < expected[0].size(); ++i)
        for (int r = 0; r < 2; ++r) {
            ASSERT_TRUE(takeDecodedFrame(readers[r], frames[r], positionMs)) << r << " " << i;
            EXPECT_TRUE(sameBytes(frames[r], expected[r][i])) << r << " " << i;
            EXPECT_EQ(positionMs, expectedPositions[r][i]);
        }
    for (int r = 0; r < 2; ++r) EXPECT_FALSE(takeDecodedFrame(readers[r], frames[r], positionMs));
}
