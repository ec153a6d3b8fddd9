// The decoder threads a run is given: the processor query answered with the
// count while one is set and by the C library otherwise, every other query
// left to the C library, the machine's usable cores unchanged, and OpenCV's
// capture and the direct reading opening their decoders on that many threads.

#include "video/decoder_threads.h"

#include <sys/resource.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <opencv2/videoio.hpp>

#include "encoded_videos.h"
#include "test_support.h"
#include "util/usable_cores.h"
#include "video/ffmpeg_frames.h"
#include "video/video_input.h"

namespace fs = std::filesystem;

namespace {

// Queries beside the processor count, each with what the C library says
// through another call.
void expectOtherQueriesAnsweredByTheLibrary() {
    EXPECT_EQ(::sysconf(_SC_NPROCESSORS_CONF), ::get_nprocs_conf());
    EXPECT_EQ(::sysconf(_SC_PAGESIZE), ::getpagesize());
    rlimit files{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
    EXPECT_EQ(::sysconf(_SC_OPEN_MAX), static_cast<long>(files.rlim_cur));
    errno = 0;
    EXPECT_EQ(::sysconf(-1), -1);
    EXPECT_EQ(errno, EINVAL);
}

TEST(DecoderThreads, TheProcessorQueryGivesTheCountWhileOneIsSet) {
    const long online = ::get_nprocs();
    const int cores = usableCores();
    ASSERT_EQ(decoderThreadsSet(), 0);
    EXPECT_EQ(::sysconf(_SC_NPROCESSORS_ONLN), online);
    EXPECT_EQ(captureThreadCount(), online);
    expectOtherQueriesAnsweredByTheLibrary();
    for (const int count : {1, 3, 64}) {
        SCOPED_TRACE(count);
        setDecoderThreads(count);
        EXPECT_EQ(decoderThreadsSet(), count);
        EXPECT_EQ(::sysconf(_SC_NPROCESSORS_ONLN), count);
        EXPECT_EQ(captureThreadCount(), count);
        expectOtherQueriesAnsweredByTheLibrary();
        EXPECT_EQ(usableCores(), cores) << "the cores this process may use are not the decoders' count";
    }
    setDecoderThreads(0);
    EXPECT_EQ(decoderThreadsSet(), 0);
    EXPECT_EQ(::sysconf(_SC_NPROCESSORS_ONLN), online);
    EXPECT_EQ(captureThreadCount(), online);
}

// The threads of this process now.
int threadsNow() {
    int count = 0;
    for ([[maybe_unused]] const auto& task : fs::directory_iterator("/proc/self/task")) ++count;
    return count;
}

// A decoder on one thread decodes on the caller's; on n > 1, FFmpeg's frame
// threads are n threads of their own, made when it opens and ended when it closes.
TEST(DecoderThreads, CaptureAndDirectReadingDecodeOnTheCountSet) {
    const auto& all = testing_support::encodings();
    const auto encoding = std::find_if(all.begin(), all.end(), [](const testing_support::Encoding& e) {
        return std::string(e.name) == "H264BFramesMp4";
    });
    ASSERT_NE(encoding, all.end());
    const fs::path folder = testing_support::makeTestFolder();
    ASSERT_TRUE(testing_support::makeEncodedVideo(folder, *encoding, cv::Size(160, 96), 12));
    const std::string video = (folder / encoding->file).string();
    const int online = ::get_nprocs();

    for (const int count : {1, 3, 0, 2}) {
        SCOPED_TRACE("count set: " + std::to_string(count));
        setDecoderThreads(count);
        const int decoding = count > 0 ? count : online;
        const int extra = decoding > 1 ? decoding : 0;
        const int before = threadsNow();
        {
            cv::VideoCapture capture;
            ASSERT_TRUE(openVideo(capture, video));
            EXPECT_EQ(threadsNow() - before, extra) << "the capture";
            cv::Mat frame;
            EXPECT_TRUE(capture.read(frame));
        }
        EXPECT_EQ(threadsNow(), before) << "the capture's threads end with it";
        {
            FfmpegFrames source;
            ASSERT_TRUE(openFfmpegFrames(source, video));
            EXPECT_EQ(threadsNow() - before, extra) << "the direct reading";
            cv::Mat frame;
            double position = -1;
            EXPECT_TRUE(readFfmpegFrame(source, frame, position));
        }
        EXPECT_EQ(threadsNow(), before) << "the direct reading's threads end with it";
    }
    setDecoderThreads(0);
}

}  // namespace
