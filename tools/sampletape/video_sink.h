#pragma once
// Where the frames of a sample tape go: libx264 in this process for H.264,
// OpenCV's writer for MJPG (and for H.264 when the tool was built without
// FFmpeg's libraries).

#include <filesystem>
#include <memory>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include "sample_tape_options.h"

namespace sampletape {

struct H264Writer;  // H.264 through FFmpeg's libraries; defined only when the tool is built with them

struct VideoSink {
    std::unique_ptr<H264Writer> h264;
    cv::VideoWriter writer;
    std::string description;  // how the video is encoded, in words

    VideoSink();
    ~VideoSink();
    // fourcc as containerFourcc gives it; throws std::runtime_error when the
    // writer cannot be opened.
    void open(const SampleTapeOptions& o, const std::filesystem::path& path, const std::string& fourcc);
    void write(const cv::Mat& frame);  // 8-bit BGR, o.width x o.height
    void close();
};

}  // namespace sampletape
