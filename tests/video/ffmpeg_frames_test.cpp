// FFmpeg's libraries read directly against OpenCV's capture, on every container
// and encoding of the tests, at a size whose coded height is larger than the
// frame and at one whose width is no multiple of 8: the same number of frames,
// the same CAP_PROP_POS_MSEC frame for frame (the last frames without a time
// stamp included), the same BGR bytes of whole frames, and of the rectangles
// that patches cover when only patches are converted (of the current frame,
// and of the one before it, kept as decoded).

#include "video/ffmpeg_frames.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/videoio.hpp>

#include "encoded_videos.h"
#include "test_support.h"
#include "video/decoder_threads.h"

namespace fs = std::filesystem;
using testing_support::Encoding;

namespace {

constexpr int FRAMES = 80;

struct Read {
    std::vector<cv::Mat> frames;
    std::vector<double> positions;
};

Read readByCapture(const fs::path& video) {
    Read read;
    cv::VideoCapture capture(video.string());
    for (cv::Mat frame; capture.read(frame);) {
        read.frames.push_back(frame.clone());
        read.positions.push_back(capture.get(cv::CAP_PROP_POS_MSEC));
    }
    return read;
}

// Whole frames read directly, as the capture read them.
void expectWholeFramesOfCapture(const fs::path& video, const Read& capture) {
    FfmpegFrames source;
    ASSERT_TRUE(openFfmpegFrames(source, video.string()));
    cv::Mat frame;
    double position = -1;
    size_t i = 0;
    for (; i < capture.frames.size() && readFfmpegFrame(source, frame, position); ++i) {
        EXPECT_EQ(position, capture.positions[i]) << "frame " << i;
        EXPECT_EQ(testing_support::differingBytes(frame, capture.frames[i]), 0) << "frame " << i;
    }
    EXPECT_EQ(i, capture.frames.size());
    EXPECT_FALSE(readFfmpegFrame(source, frame, position)) << "a frame after the capture's last";
}

// The encodings whose frames swscale turns into BGR at the same size pixel by
// pixel, each from its own samples: 8-bit 4:2:0 and 4:2:2, limited range or
// full. (10-bit ProRes goes through its scaler, whose filters may or may not
// reach across a patch's edge, depending on the width and the processor.)
bool convertsPixelByPixel(const Encoding& encoding) { return std::string(encoding.name) != "ProRes422Mov"; }

class FfmpegFramesTest : public ::testing::TestWithParam<std::tuple<Encoding, cv::Size>> {};

TEST_P(FfmpegFramesTest, FramesAndTimeStampsOfTheCapture) {
    const auto& [encoding, size] = GetParam();
    const fs::path folder = testing_support::makeTestFolder();
    ASSERT_TRUE(testing_support::makeEncodedVideo(folder, encoding, size, FRAMES));
    const fs::path video = folder / encoding.file;
    const Read capture = readByCapture(video);
    ASSERT_GE(capture.frames.size(), 2u);
    // H.264 and HEVC on frame threads hand out their last frames without a time stamp.
    const std::string options = encoding.ffmpeg ? encoding.ffmpeg : encoding.fourcc;
    if (options.find("264") != std::string::npos || options.find("265") != std::string::npos || options == "avc1") {
        EXPECT_EQ(capture.positions.back(), 0.0);
    }

    expectWholeFramesOfCapture(video, capture);

    // Patches: at the top left corner, in the middle at odd places, at the
    // bottom right (through the coded rows and to the last column), and
    // two that overlap once widened.
    const int w = size.width, h = size.height;
    const std::vector<cv::Rect> rects{{0, 3, 9, 8},
                                      {w / 2 - 13, h / 2 - 7, 27, 20},
                                      {w - 21, h - 5, 21, 5},
                                      {w / 4 - 5, h - 40, 11, 9},
                                      {w / 4 + 31, h - 36, 7, 13}};
    // And of the frame before: elsewhere, one on the frame's edge.
    const std::vector<cv::Rect> previousRects{{w / 3, h / 4, 17, 15}, {w - 30, 2, 30, 12}};
    FfmpegFrames source;
    ASSERT_TRUE(openFfmpegFrames(source, video.string()));
    source.keepPrevious = true;
    cv::Mat frame, previous;
    double position = -1;
    ASSERT_TRUE(readFfmpegFrame(source, frame, position, true));
    EXPECT_FALSE(convertPreviousFfmpegPatches(source, previous)) << "none before the first frame";
    ASSERT_TRUE(setFfmpegPatches(source, rects));
    EXPECT_TRUE(patchesReproduceWholeFrame(source, frame, rects));
    ASSERT_TRUE(setFfmpegPreviousPatches(source, frame, previousRects));
    // Only the columns around the middle rectangle are converted there.
    const auto middle = std::find_if(source.patches.begin(), source.patches.end(), [&](const FramePatch& patch) {
        return patch.coded.contains({w / 2, h / 2});
    });
    ASSERT_NE(middle, source.patches.end());
    EXPECT_LT(middle->coded.width, w);
    // Without margins where the conversion goes pixel by pixel; elsewhere
    // they are tight only where noise showed no filter reaching across their
    // edges, and the bytes below prove every frame either way.
    if (convertsPixelByPixel(encoding)) {
        EXPECT_GT(middle->coded.y, rects[1].y - PATCH_MARGIN_ROWS) << middle->coded;
    }
    size_t i = 1;
    for (; readFfmpegFrame(source, frame, position); ++i) {
        ASSERT_LT(i, capture.frames.size());
        EXPECT_EQ(position, capture.positions[i]) << "frame " << i;
        for (const cv::Rect& rect : rects)
            EXPECT_EQ(testing_support::differingBytes(frame(rect), capture.frames[i](rect)), 0) << "frame " << i;
        ASSERT_TRUE(convertPreviousFfmpegPatches(source, previous));
        for (const cv::Rect& rect : previousRects)
            EXPECT_EQ(testing_support::differingBytes(previous(rect), capture.frames[i - 1](rect)), 0) << "frame " << i;
        if (i == 40) {
            // The whole frame on demand.
            convertWholeFfmpegFrame(source, frame);
            EXPECT_EQ(testing_support::differingBytes(frame, capture.frames[i]), 0);
        }
    }
    EXPECT_EQ(i, capture.frames.size());
}

INSTANTIATE_TEST_SUITE_P(Encodings, FfmpegFramesTest,
                         ::testing::Combine(::testing::ValuesIn(testing_support::encodings()),
                                            ::testing::Values(cv::Size(320, 180), cv::Size(330, 186))),
                         [](const auto& info) {
                             const cv::Size size = std::get<1>(info.param);
                             return std::string(std::get<0>(info.param).name) + "_" + std::to_string(size.width) + "x" +
                                    std::to_string(size.height);
                         });

// Fewer frames than the decoder may have threads: it reaches the end before
// it has handed out anything.
TEST(FfmpegFrames, ShortVideo) {
    for (const Encoding& encoding : testing_support::encodings()) {
        SCOPED_TRACE(encoding.name);
        const fs::path folder = testing_support::makeTestFolder();
        ASSERT_TRUE(testing_support::makeEncodedVideo(folder, encoding, cv::Size(160, 96), 5));
        const fs::path video = folder / encoding.file;
        expectWholeFramesOfCapture(video, readByCapture(video));
    }
}

struct Damage {
    const char* name;
    const char* encoding;
    double cutAt;   // share of the file kept, when it is cut
    double zeroAt;  // share of the file where 4 KiB are zeroed, when it is not
};

// A damaged file: the capture stops early, or hands out pictures the decoder
// mended; the direct reading hands out the same frames and time stamps, on
// the processors' count and on a count set for both (vistrel
// --decoder-threads). (On another number of decoder threads the mended
// pictures differ. MPEG-4 part 2 and ProRes are left out: on a busy machine
// their mended pictures differ from one read to the next even through the
// capture alone.)
TEST(FfmpegFrames, DamagedVideoReadsAsTheCapture) {
    // clang-format off
    const Damage damages[] = {
        {"cut",    "H264BFramesAvi",  0.6, 0},
        {"zeroed", "H264BFramesMp4",  0,   0.5},
        {"zeroed", "H264BFramesAvi",  0,   0.4},
        {"zeroed", "HevcMp4",         0,   0.5},
    };
    // clang-format on
    for (const Damage& damage : damages) {
        const auto& all = testing_support::encodings();
        const auto encoding = std::find_if(all.begin(), all.end(),
                                           [&](const Encoding& e) { return std::string(e.name) == damage.encoding; });
        ASSERT_NE(encoding, all.end());
        SCOPED_TRACE(std::string(damage.name) + " " + damage.encoding);
        const fs::path folder = testing_support::makeTestFolder();
        ASSERT_TRUE(testing_support::makeEncodedVideo(folder, *encoding, cv::Size(320, 180), 120));
        const fs::path video = folder / encoding->file;
        const auto size = static_cast<double>(fs::file_size(video));
        if (damage.cutAt > 0) {
            fs::resize_file(video, static_cast<uintmax_t>(size * damage.cutAt));
        } else {
            std::fstream file(video, std::ios::in | std::ios::out | std::ios::binary);
            file.seekp(static_cast<std::streamoff>(size * damage.zeroAt));
            const std::string zeros(4096, '\0');
            file.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
        }
        for (const int threads : {0, 1, 3}) {
            SCOPED_TRACE("decoder threads set: " + std::to_string(threads));
            setDecoderThreads(threads);
            const Read capture = readByCapture(video);
            ASSERT_GE(capture.frames.size(), 2u);
            expectWholeFramesOfCapture(video, capture);
        }
        setDecoderThreads(0);
    }
}

// The source owns the library's allocations: a copy would free them twice.
static_assert(!std::is_copy_constructible_v<FfmpegFrames> && !std::is_copy_assignable_v<FfmpegFrames>);

// A source moved on, into a new one or over an open one, goes on where it was,
// patches and all; the one moved from reads nothing.
TEST(FfmpegFrames, MovedSourceGoesOnReading) {
    const auto& all = testing_support::encodings();
    const auto encoding =
        std::find_if(all.begin(), all.end(), [](const Encoding& e) { return std::string(e.name) == "H264BFramesMp4"; });
    ASSERT_NE(encoding, all.end());
    const fs::path folder = testing_support::makeTestFolder();
    ASSERT_TRUE(testing_support::makeEncodedVideo(folder, *encoding, cv::Size(320, 180), 12));
    const fs::path video = folder / encoding->file;
    const Read capture = readByCapture(video);
    ASSERT_EQ(capture.frames.size(), 12u);
    const cv::Rect patch(40, 60, 80, 30);

    FfmpegFrames first;
    ASSERT_TRUE(openFfmpegFrames(first, video.string()));
    cv::Mat frame;
    double position = -1;
    ASSERT_TRUE(readFfmpegFrame(first, frame, position));
    ASSERT_TRUE(setFfmpegPatches(first, {patch}));
    FfmpegFrames second(std::move(first));
    FfmpegFrames third;
    ASSERT_TRUE(openFfmpegFrames(third, video.string()));
    size_t i = 1;
    for (; i < capture.frames.size(); ++i) {
        FfmpegFrames& reading = i < 6 ? second : third;
        if (i == 6) third = std::move(second);
        ASSERT_TRUE(readFfmpegFrame(reading, frame, position)) << "frame " << i;
        EXPECT_EQ(position, capture.positions[i]) << "frame " << i;
        EXPECT_EQ(testing_support::differingBytes(frame(patch), capture.frames[i](patch)), 0) << "frame " << i;
    }
    EXPECT_FALSE(readFfmpegFrame(third, frame, position)) << "a frame after the capture's last";
    EXPECT_FALSE(readFfmpegFrame(first, frame, position));
    EXPECT_FALSE(readFfmpegFrame(second, frame, position));
}

TEST(FfmpegFrames, MissingFileDoesNotOpen) {
    FfmpegFrames source;
    EXPECT_FALSE(openFfmpegFrames(source, (testing_support::makeTestFolder() / "none.mp4").string()));
    cv::Mat frame;
    double position = 0;
    EXPECT_FALSE(readFfmpegFrame(source, frame, position));
}

}  // namespace
