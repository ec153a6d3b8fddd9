#include "video/video_input.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include <opencv2/core/utils/logger.hpp>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
}

#include "util/time_label.h"

bool openVideo(cv::VideoCapture& capture, const std::string& path) {
    return capture.open(path, VIDEO_BACK_END) && capture.isOpened();
}

bool readFrame(cv::VideoCapture& capture, cv::Mat& frame) {
    const bool read = capture.read(frame);
#if CV_VERSION_MAJOR == 4 && CV_VERSION_MINOR <= 6
    if (read && !frame.empty() && capture.get(cv::CAP_PROP_ORIENTATION_AUTO) != 0) {
        const double turn = std::fmod(std::fabs(capture.get(cv::CAP_PROP_ORIENTATION_META)), 360.0);
        if (turn == 90 || turn == 270) cv::rotate(cv::Mat(frame), frame, cv::ROTATE_180);
    }
#endif
    return read;
}

namespace {

// The decoder hands out the frames left in it at the end of a file without a
// time stamp (position 0), one per decoding thread.
constexpr int FRAMES_WITHOUT_TIME_STAMP = 64;

std::optional<int> frameCountOf(cv::VideoCapture& capture) {
    const std::optional<int> count = truncatedToInt(capture.get(cv::CAP_PROP_FRAME_COUNT));
    if (count && *count >= 0) return count;
    return std::nullopt;
}

// Whether the frame just read is the one at index, by its time stamp: within
// a few frame periods (decoders may start the time stamps a frame or two late).
bool landedOn(cv::VideoCapture& capture, int index) {
    const double fps = capture.get(cv::CAP_PROP_FPS);
    if (!(fps > 0) || !std::isfinite(fps)) return true;
    const double positionMs = capture.get(cv::CAP_PROP_POS_MSEC);
    if (positionMs == 0 && index > 0) {
        const std::optional<int> count = frameCountOf(capture);
        return count && index < *count && *count - index <= FRAMES_WITHOUT_TIME_STAMP;
    }
    const double periodMs = 1000.0 / fps;
    return std::fabs(positionMs - index * periodMs) <= 2.5 * periodMs + 1.0;
}

}  // namespace

void readFrameAt(cv::VideoCapture& capture, const std::string& path, int index, cv::Mat& frame) {
    capture.set(cv::CAP_PROP_POS_FRAMES, index);
    readFrame(capture, frame);
    if (!frame.empty() && landedOn(capture, index)) return;
    frame.release();
    // Past the end of a video that states its length.
    const std::optional<int> count = frameCountOf(capture);
    if (count && index >= *count) return;
    if (!openVideo(capture, path)) return;
    for (int skipped = 0; skipped < index; ++skipped)
        if (!capture.grab()) return;
    readFrame(capture, frame);
}

int shownFrameCount(cv::VideoCapture& capture, const std::string& path) {
    const std::optional<int> count = frameCountOf(capture);
    const double fps = capture.get(cv::CAP_PROP_FPS);
    if (const std::optional<double> durationMs = presentationDurationMs(path); durationMs && fps > 0) {
        const std::optional<int> shown = truncatedToInt(std::round(*durationMs * fps / 1000.0));
        if (shown && *shown >= 0 && (!count || std::abs(*shown - *count) > 1)) return *shown;
    }
    if (count) return *count;
    cv::VideoCapture counter;
    int counted = 0;
    if (openVideo(counter, path))
        while (counted < INT_MAX && counter.grab()) ++counted;
    return counted;
}

std::string frameSizeChangeText(int positionMs, cv::Size from, cv::Size to) {
    std::ostringstream text;
    text << FRAME_SIZE_CHANGES << getTimeLabel(std::max(positionMs, 0));
    if (!from.empty() && !to.empty())
        text << " (from " << from.width << "x" << from.height << " to " << to.width << "x" << to.height << ")";
    text << FRAME_SIZE_CHANGES_END;
    return text.str();
}

bool readPermissionMissing(const std::string& path) {
    std::error_code error;
    if (!std::filesystem::exists(path, error)) return false;
    return ::access(path.c_str(), R_OK) != 0 && errno == EACCES;
}

std::optional<int> truncatedToInt(double value) {
    if (!std::isfinite(value)) return std::nullopt;
    const double whole = std::trunc(value);
    if (whole < static_cast<double>(INT_MIN) || whole > static_cast<double>(INT_MAX)) return std::nullopt;
    return static_cast<int>(whole);
}

namespace {

// Opens path with the demuxer and finds its streams; nullptr when it cannot.
AVFormatContext* openContainer(const std::string& path) {
    // FFmpeg's own lines stay off the console as in the capture's reader
    // (quietVideoLibrary sets the variable unless the user did).
    if (const char* level = std::getenv("OPENCV_FFMPEG_LOGLEVEL")) av_log_set_level(std::atoi(level));
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return nullptr;
    if (avformat_find_stream_info(format, nullptr) < 0) avformat_close_input(&format);
    return format;
}

}  // namespace

std::optional<VideoPackets> readVideoPackets(const std::string& path, bool withTimes) {
    AVFormatContext* format = openContainer(path);
    if (!format) return std::nullopt;
    const int stream = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (stream < 0) {
        avformat_close_input(&format);
        return std::nullopt;
    }
    for (unsigned int other = 0; other < format->nb_streams; ++other)
        if (static_cast<int>(other) != stream) format->streams[other]->discard = AVDISCARD_ALL;
    const AVStream* video = format->streams[stream];
    const int64_t start = video->start_time != AV_NOPTS_VALUE ? video->start_time : 0;
    // As the capture turns a time stamp into seconds.
    const double timeBase = av_q2d(video->time_base);
    VideoPackets packets;
    int64_t shownEnd = AV_NOPTS_VALUE;
    AVPacket* packet = av_packet_alloc();
    int result = 0;
    while (packet && (result = av_read_frame(format, packet)) >= 0) {
        if (packet->stream_index == stream) {
            ++packets.count;
            const int64_t at = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
            if (!(packet->flags & AV_PKT_FLAG_DISCARD) && at != AV_NOPTS_VALUE) {
                const int64_t end = at + std::max<int64_t>(packet->duration, 0);
                if (shownEnd == AV_NOPTS_VALUE || end > shownEnd) shownEnd = end;
                if (withTimes) packets.shownTimesMs.push_back(static_cast<double>(at - start) * timeBase * 1000);
            }
        }
        av_packet_unref(packet);
    }
    packets.readError = !packet || result != AVERROR_EOF;
    av_packet_free(&packet);
    std::sort(packets.shownTimesMs.begin(), packets.shownTimesMs.end());
    if (shownEnd != AV_NOPTS_VALUE)
        packets.shownEndMs = 1000.0 * static_cast<double>(shownEnd - start) * av_q2d(video->time_base);
    avformat_close_input(&format);
    return packets;
}

std::optional<double> presentationDurationMs(const std::string& path) {
    AVFormatContext* format = openContainer(path);
    if (!format) return std::nullopt;
    std::optional<double> duration;
    const int stream = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (stream >= 0) {
        const AVStream* video = format->streams[stream];
        // The video stream's own length first: a longer sound track makes the
        // container's length longer than the pictures.
        if (video->duration != AV_NOPTS_VALUE && video->duration > 0)
            duration = 1000.0 * static_cast<double>(video->duration) * av_q2d(video->time_base);
        else if (format->duration != AV_NOPTS_VALUE && format->duration > 0)
            duration = 1000.0 * static_cast<double>(format->duration) / AV_TIME_BASE;
    }
    avformat_close_input(&format);
    if (duration && !std::isfinite(*duration)) duration.reset();
    return duration;
}

namespace {
constexpr const char* FFMPEG_QUIET_LEVEL = "-8";  // AV_LOG_QUIET
}

void quietVideoLibrary() {
    if (std::getenv("OPENCV_LOG_LEVEL") == nullptr)
        cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
    // FFmpeg's own lines about a damaged file ("moov atom not found", "overread",
    // one per broken frame) would bury the progress line; the run reports an
    // unreadable or short video itself. The video back end reads this variable
    // when it first opens a file; a value set by the user is kept.
    if (std::getenv("OPENCV_FFMPEG_LOGLEVEL") == nullptr && std::getenv("OPENCV_FFMPEG_DEBUG") == nullptr)
        ::setenv("OPENCV_FFMPEG_LOGLEVEL", FFMPEG_QUIET_LEVEL, 0);
}
