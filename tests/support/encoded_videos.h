#pragma once
// Videos in every container and encoding the tests and the benchmark meet:
// OpenCV's own writer (MJPG avi, H.264 mp4 and mov) and ffmpeg's encoders
// (H.264 with B-frames and open groups of pictures, HEVC, ProRes 422 10-bit,
// MJPEG, MPEG-4 with B-frames), and one whose time stamps jump.

#include <filesystem>
#include <functional>
#include <vector>

#include <opencv2/core.hpp>

namespace testing_support {

struct Encoding {
    const char* name;
    const char* file;     // name of the video made
    const char* fourcc;   // made by OpenCV's writer with this code, or
    const char* ffmpeg;   // by ffmpeg from an MJPG source with these options
    bool timeStampsJump;  // from frame 60 on, every time stamp lies half a second later
};

const std::vector<Encoding>& encodings();

// Frame i: a gradient, a square that moves by i and a level that steps with i,
// so that neighbouring frames differ everywhere after any compression.
cv::Mat movingFrame(cv::Size size, int i);

// Makes folder/encoding.file of count frames at 25 fps, frame i drawn by
// draw(i) (movingFrame by default); false when the writer or ffmpeg failed.
bool makeEncodedVideo(const std::filesystem::path& folder, const Encoding& encoding, cv::Size size, int count,
                      std::function<cv::Mat(int)> draw = {});

}  // namespace testing_support
