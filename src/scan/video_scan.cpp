#include "scan/video_scan.h"

#include <algorithm>
#include <iostream>
#include <sstream>

#include <boost/lexical_cast.hpp>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <opencv2/imgcodecs.hpp>

#include "config/program_state.h"
#include "config/run_start.h"
#include "irregularity/irregularity_file.h"
#include "scan/area_crops.h"
#include "scan/frame_difference.h"
#include "scan/frame_reader.h"
#include "util/atomic_file.h"
#include "util/console_colours.h"
#include "util/plain_paths.h"
#include "util/printed_warnings.h"
#include "util/time_label.h"

namespace {

constexpr const char* PROGRESS_COUNT = "\rIrregularities: ";
constexpr const char* PROGRESS_SEPARATOR = ".   ";
constexpr const char* PROGRESS_REMAINING = "Remaining video time [mm:ss]: ";
constexpr const char* PICTURE_EXTENSION = ".jpg";
constexpr const char* ENDED_EARLY = "The video could not be read to its end: reading stopped at ";
constexpr const char* ENDED_EARLY_OF = " of ";
// A scan that stops further than this before the computed end has lost frames.
constexpr int ENDED_EARLY_MARGIN_MS = 1000;

// Milliseconds after an irregularity during which frames are not compared: the
// same stretch of tape passes the head in about this time.
constexpr int MIN_GAP_SLOW_MS = 157;  // 7.5 inches per second
constexpr int MIN_GAP_FAST_MS = 79;   // 15 inches per second
constexpr float SLOW_SPEED = 7.5f;
// Lets the first frames be compared.
constexpr float NO_IRREGULARITY_YET_MS = -160.0f;

void writeTwoDigits(std::ostream& out, int value) {
    if (value < 10) out << '0';
    out << value;
}

// Saves the odd field of frame and appends its two entries.
void saveIrregularity(const cv::Mat& frame, int count, int positionMs, boost::uuids::random_generator& uuids) {
    cv::Mat oddField(frame.rows / 2, frame.cols, CV_8UC3);
    cv::Mat evenField((frame.rows + 1) / 2, frame.cols, CV_8UC3);
    separateFrame(frame, oddField, evenField);

    const std::string label = getTimeLabel(positionMs);
    const std::string pictureName = std::to_string(count) + "_" + getSafeTimeLabel(positionMs) + PICTURE_EXTENSION;
    const std::string picturePath = (irregularityImagesPath / pictureName).string();
    if (!cv::imwrite(picturePath, oddField)) warnUnwritableOnce(picturePath);

    const std::string id = boost::lexical_cast<std::string>(uuids());
    appendIrregularity(irregularityFileOutput1, makeVideoIrregularity(id, label));
    appendIrregularity(irregularityFileOutput2,
                       makeVideoIrregularity(id, label, irregularityImagesPath.string() + "/" + pictureName));
}

}  // namespace

std::string progressLineText(int irregularityCount, int msToEnd) {
    const int s = msToEnd > 0 ? msToEnd / 1000 : 0;
    std::ostringstream line;
    line << PROGRESS_COUNT << irregularityCount << PROGRESS_SEPARATOR << PROGRESS_REMAINING;
    writeTwoDigits(line, (s / 60) % 60);
    line << ':';
    writeTwoDigits(line, s % 60);
    return line.str();
}

int processing(cv::VideoCapture videoCapture, const FrameTap& onFrame) {
    const int frameCount = static_cast<int>(videoCapture.get(cv::CAP_PROP_FRAME_COUNT));
    const double reportedFps = videoCapture.get(cv::CAP_PROP_FPS);
    const float fps = static_cast<float>(reportedFps);
    // A rate of 0 gives no finite duration; the video then counts as ending at once.
    const int durationMs = fps > 0 ? static_cast<int>(1000.0f * (static_cast<float>(frameCount) / fps)) : 0;

    int count = 0;
    float lastIrregularityMs = NO_IRREGULARITY_YET_MS;
    const int minGap = speed == SLOW_SPEED ? MIN_GAP_SLOW_MS : MIN_GAP_FAST_MS;
    boost::uuids::random_generator uuids;

    // Two frame buffers that the decoder fills in turn: the current frame
    // becomes the previous one by a swap, without a new allocation.
    cv::Mat prevFrame, frame;
    videoCapture >> prevFrame;
    const double firstPositionMs = videoCapture.get(cv::CAP_PROP_POS_MSEC);
    firstInstant = static_cast<float>(durationMs - firstPositionMs);
    int lastPositionMs = static_cast<int>(firstPositionMs);
    if (onFrame && !prevFrame.empty()) onFrame(0, prevFrame, firstPositionMs);

    // Fast form: every area is cut out through its window, and each frame at
    // most once per area (area_crops.h). VISTREL_PLAIN=1 takes frameDifference
    // as it stands, two whole-frame cut-outs per area and comparison.
    const bool plain = plainPathsRequested();
    AreaCropCache tapeCache, capstanCache;
    tapeCache.area = rectTape;
    capstanCache.area = rectCapstan;
    const AreaCrops tapeCrops = [&](cv::Mat& prevCrop, cv::Mat& currentCrop) {
        areaCropsOfPair(tapeCache, prevFrame, frame, prevCrop, currentCrop);
    };
    const AreaCrops capstanCrops = [&](cv::Mat& prevCrop, cv::Mat& currentCrop) {
        areaCropsOfPair(capstanCache, prevFrame, frame, prevCrop, currentCrop);
    };

    // Fast form: frames are decoded a little ahead on a thread of their own
    // (frame_reader.h), so that the comparisons of one frame overlap the
    // decoding of the next. The plain form reads them here, in turn. The
    // reader stops at the latest when it goes out of scope.
    const bool ahead = !plain;
    FrameReader reader;
    const auto readFrame = [&](cv::Mat& into, double& positionMs) {
        if (ahead) return takeDecodedFrame(reader, into, positionMs);
        if (!videoCapture.isOpened()) return false;
        videoCapture >> into;
        positionMs = videoCapture.get(cv::CAP_PROP_POS_MSEC);
        return true;
    };
    if (ahead) startDecodingAhead(reader, videoCapture);

    int index = 0;  // of the current frame, counted from the first frame of the scan
    double reportedPositionMs = 0;
    while (readFrame(frame, reportedPositionMs)) {
        ++index;
        if (frame.empty()) {
            std::cout << '\n' << EMPTY_FRAME << '\n';
            stopDecodingAhead(reader);
            videoCapture.release();
            break;
        }

        if (onFrame) onFrame(index, frame, reportedPositionMs);

        int positionMs = static_cast<int>(reportedPositionMs);
        // The decoder hands out its last frames (mp4, mov) without a time stamp,
        // and how many depends on its thread count: place them by their index.
        if (positionMs == 0 && reportedFps > 0) positionMs = static_cast<int>(index * 1000.0 / reportedFps);
        const int msToEnd = durationMs - positionMs;
        lastPositionMs = positionMs;

        std::cout << progressLineText(count, msToEnd) << std::flush;

        // Until a non-empty previous frame exists there is nothing to compare with.
        const bool compare = !prevFrame.empty() &&
                             static_cast<float>(positionMs) - lastIrregularityMs > static_cast<float>(minGap);
        if (compare && (plain ? frameDifference(prevFrame, frame, msToEnd)
                              : frameDifferenceOfCrops(capstanCrops, tapeCrops, msToEnd))) {
            saveIrregularity(frame, count, positionMs, uuids);
            lastIrregularityMs = static_cast<float>(positionMs);
            ++count;
        }
        // The current frame becomes the previous one, compared or not; so do
        // its crops, where they were cut. The old previous frame's buffer is
        // the one the next frame is read into.
        std::swap(prevFrame, frame);
        nextAreaFrame(tapeCache);
        nextAreaFrame(capstanCache);
    }
    stopDecodingAhead(reader);

    appendToFile(logFilePath, std::string(SAVED_FRAMES_LOG) + std::to_string(count) + "\n");

    // A damaged file reads like a video that ends early: say so, so that the
    // run does not pass for a complete one.
    if (durationMs - lastPositionMs > ENDED_EARLY_MARGIN_MS) {
        printWarning(std::cerr, RED + (ENDED_EARLY + getTimeLabel(std::max(lastPositionMs, 0))) + ENDED_EARLY_OF +
                                    getTimeLabel(durationMs) + "." + END + "\n");
        return -1;
    }
    return 0;
}
