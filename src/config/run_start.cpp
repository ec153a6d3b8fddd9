#include "config/run_start.h"

#include <ctime>
#include <iostream>
#include <sstream>

#include <cstdlib>

#include <opencv2/core/utils/logger.hpp>

#include "config/program_state.h"

namespace {
constexpr const char* FFMPEG_QUIET_LEVEL = "-8";  // AV_LOG_QUIET
}

void setVideoPath() { videoPath = workingPath / VIDEO_FOLDER / filesName; }

bool fileNameLeavesTemp() { return fileName.empty() || fileName == "." || fileName == ".."; }

std::string logHeadText() {
    const std::time_t now = std::time(nullptr);
    std::ostringstream text;
    text << "\n" << fileName << "\n"
         << "tsh: " << tapeThresholdPercentual << "   tshp: " << capstanThresholdPercentual << "\n"
         << std::ctime(&now);
    return text.str();
}

bool readMiddleFrame(cv::VideoCapture& video) {
    const int frameCount = static_cast<int>(video.get(cv::CAP_PROP_FRAME_COUNT));
    video.set(cv::CAP_PROP_POS_FRAMES, frameCount / 2);
    video.read(myFrame);
    if (myFrame.empty()) return false;
    std::cout << "Video resolution: " << myFrame.cols << "x" << myFrame.rows << "\n\n";
    return true;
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
