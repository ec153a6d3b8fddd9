/*
 * Opens the run's video and leaves its middle frame in myFrame, giving the outcome as a
 * MiddleFrame value. openRunVideo rules out unpermitted and missing files before the decoder is
 * tried, then turns a failure of readMiddleFrame into a printed report. A cv::Exception from
 * counting or reading is taken as a change of frame size.
 */
#include "video/middle_frame.h"

#include <filesystem>
#include <iostream>

#include "config/program_state.h"
#include "util/console_colours.h"
#include "util/printed_warnings.h"
#include "video/video_input.h"

MiddleFrame readMiddleFrame(cv::VideoCapture& video, int* middleIndex) {
    int middle = 0;
    try {
        middle = shownFrameCount(video, videoPath.string()) / 2;
        // Set before the read, so that the caller still has the index when readFrameAt throws.
        if (middleIndex) *middleIndex = middle;
        readFrameAt(video, videoPath.string(), middle, myFrame);
    } catch (const cv::Exception&) {
        myFrame.release();
        return MiddleFrame::sizeChanges;
    }
    if (myFrame.empty()) return MiddleFrame::unreadable;
    std::cout << "Video resolution: " << myFrame.cols << "x" << myFrame.rows << "\n\n";
    return MiddleFrame::read;
}

MiddleFrame openRunVideo(cv::VideoCapture& video, const std::string& unreadableReport) {
    const std::string path = videoPath.string();
    if (readPermissionMissing(path)) {
        printWarning(std::cerr, std::string(RED) + BOLD + VIDEO_NOT_PERMITTED + path + "." + END + "\n");
        return MiddleFrame::inaccessible;
    }
    std::error_code missing;
    if (!std::filesystem::exists(path, missing)) {
        printWarning(std::cerr, unreadableReport);
        return MiddleFrame::inaccessible;
    }
    int middleIndex = 0;
    const MiddleFrame middle = openVideo(video, path) ? readMiddleFrame(video, &middleIndex) : MiddleFrame::unreadable;
    if (middle == MiddleFrame::sizeChanges) {
        const double fps = video.get(cv::CAP_PROP_FPS);
        // Index 750 at 25 fps gives 30000 ms; without a positive rate, or beyond int's range, the
        // time is 0.
        reportFailure(frameSizeChangeText(truncatedToInt(fps > 0 ? middleIndex * 1000.0 / fps : 0.0).value_or(0)));
    } else if (middle == MiddleFrame::unreadable) {
        printWarning(std::cerr, unreadableReport);
    }
    return middle;
}
