/*
 * Makes test videos from a fixed table of encodings. A caller picks a row and hands it to
 * makeEncodedVideo, which writes the frames straight through OpenCV's writer when the row has a
 * fourcc, and otherwise writes an MJPG avi first and lets the ffmpeg command convert it. Unless
 * the caller draws the frames itself, they come from movingFrame, which depends only on size and
 * index.
 */
#include "encoded_videos.h"

#include <cstdlib>
#include <string>

#include <opencv2/imgproc.hpp>

#include "test_support.h"

namespace testing_support {

const std::vector<Encoding>& encodings() {
    // A row sets fourcc or ffmpeg and leaves the other null. In the last row setpts puts frame 59
    // at 2.36 s and frame 60 at 2.4 + 0.5 = 2.9 s; passthrough keeps ffmpeg from filling that gap
    // with repeated frames.
    static const std::vector<Encoding> list = {
        {"OpenCvMjpgAvi", "cv.avi", "MJPG", nullptr, false},
        {"OpenCvH264Mp4", "cv.mp4", "avc1", nullptr, false},
        {"OpenCvH264Mov", "cv.mov", "avc1", nullptr, false},
        {"H264BFramesMp4", "bf.mp4", nullptr, "-c:v libx264 -preset veryfast -b:v 2M -bf 2 -g 50 -pix_fmt yuv420p",
         false},
        {"H264BFramesMov", "bf.mov", nullptr, "-c:v libx264 -preset veryfast -b:v 2M -bf 2 -g 50 -pix_fmt yuv420p",
         false},
        {"H264BFramesAvi", "bf.avi", nullptr, "-c:v libx264 -preset veryfast -b:v 2M -bf 2 -g 50 -pix_fmt yuv420p",
         false},
        {"H264OpenGopMp4", "open.mp4", nullptr,
         "-c:v libx264 -preset veryfast -b:v 2M -bf 3 -x264-params open-gop=1:keyint=50 -pix_fmt yuv420p", false},
        {"HevcMp4", "hevc.mp4", nullptr, "-c:v libx265 -x265-params keyint=50:bframes=2:log-level=error -tag:v hvc1",
         false},
        {"ProRes422Mov", "prores.mov", nullptr, "-c:v prores_ks -profile:v 2 -pix_fmt yuv422p10le", false},
        {"MjpegMov", "mjpeg.mov", nullptr, "-c:v mjpeg -q:v 3 -pix_fmt yuvj422p", false},
        {"Mpeg4BFramesAvi", "mpeg4.avi", nullptr, "-c:v mpeg4 -bf 2 -g 50 -q:v 4", false},
        {"TimeStampsJumpMp4", "jump.mp4", nullptr,
         "-vf 'setpts=N/25/TB+gte(N\\,60)*0.5/TB' -fps_mode passthrough -c:v libx264 -preset veryfast -bf 0 -g 25 "
         "-pix_fmt yuv420p",
         true},
    };
    return list;
}

cv::Mat movingFrame(cv::Size size, int i) {
    cv::Mat frame(size, CV_8UC3);
    for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x)
            frame.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<uchar>((x + 3 * i) & 255), static_cast<uchar>(y),
                                                  static_cast<uchar>((40 + 13 * i) & 255));
    // The remainder keeps the 40-pixel square inside the picture: at width 640, frame 86 wraps to
    // 602 % 600 = 2. The width must be more than 40.
    cv::rectangle(frame, cv::Rect((7 * i) % (size.width - 40), size.height / 2 - 20, 40, 40), cv::Scalar(255, 255, 255),
                  -1);
    return frame;
}

bool makeEncodedVideo(const std::filesystem::path& folder, const Encoding& encoding, cv::Size size, int count,
                      std::function<cv::Mat(int)> draw) {
    if (!draw) draw = [size](int i) { return movingFrame(size, i); };
    const std::filesystem::path video = folder / encoding.file;
    if (encoding.fourcc) return writeVideo(video, count, size, 25, draw, encoding.fourcc);
    // The whole target name goes into the source's, so bf.mp4 and bf.avi made in one folder keep
    // separate sources.
    const std::filesystem::path source = folder / (std::string(encoding.file) + ".source.avi");
    if (!writeVideo(source, count, size, 25, draw, "MJPG")) return false;
    const std::string command = "ffmpeg -nostdin -loglevel error -y -i '" + source.string() + "' " + encoding.ffmpeg +
                                " '" + video.string() + "'";
    // A shell that finds no ffmpeg returns 127, which also comes out as false.
    return std::system(command.c_str()) == 0;
}

}  // namespace testing_support
