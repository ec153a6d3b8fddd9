#include "scan/video_scan.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <initializer_list>
#include <iostream>
#include <sstream>
#include <vector>

#include <boost/lexical_cast.hpp>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <opencv2/imgcodecs.hpp>

#include "config/program_state.h"
#include "irregularity/irregularity_file.h"
#include "scan/area_crops.h"
#include "scan/frame_difference.h"
#include "scan/progress_report.h"
#include "util/atomic_file.h"
#include "util/console_colours.h"
#include "util/frame_measurements.h"
#include "util/picture_name.h"
#include "util/plain_paths.h"
#include "util/printed_warnings.h"
#include "util/time_label.h"
#include "video/ffmpeg_frames.h"
#include "video/frame_reader.h"
#include "video/video_input.h"

namespace {

constexpr const char* PROGRESS_COUNT = "\rIrregularities: ";
constexpr const char* PROGRESS_SEPARATOR = ".   ";
constexpr const char* PROGRESS_REMAINING = "Remaining video time [mm:ss]: ";
constexpr const char* PROGRESS_NO_END = "--:--";
// A scan that stops further than this before the computed end has lost frames.
constexpr int ENDED_EARLY_MARGIN_MS = 1000;

// Milliseconds after an irregularity during which frames are not compared: the
// same stretch of tape passes the head in about this time.
constexpr int MIN_GAP_SLOW_MS = 157;  // 7.5 inches per second
constexpr int MIN_GAP_FAST_MS = 79;   // 15 inches per second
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
    const std::string pictureName = scanPictureName(count, positionMs);
    const std::string picturePath = (irregularityImagesPath / pictureName).string();
    if (!cv::imwrite(picturePath, oddField)) warnUnwritableOnce(picturePath);

    const std::string id = boost::lexical_cast<std::string>(uuids());
    appendIrregularity(irregularityFileOutput1, makeVideoIrregularity(id, label));
    appendIrregularity(irregularityFileOutput2,
                       makeVideoIrregularity(id, label, irregularityImagesPath.string() + "/" + pictureName));
}

// Rows of the measurements file are gathered and written in blocks of about
// this many bytes (some 1500 frames), so that measuring costs the scan little.
constexpr size_t MEASUREMENTS_BLOCK = 1 << 16;

struct MeasurementsOut {
    ScanMeasurements* target = nullptr;  // null: not measured
    GrowingFile file;
    std::string pending;
};

void beginMeasurements(MeasurementsOut& out, ScanMeasurements* target) {
    if (!target || target->path.empty()) return;
    out.target = target;
    target->written = false;
    beginGrowingFile(out.file, target->path);
    out.pending = std::string(MEASUREMENTS_HEADER) + "\n";
}

void addMeasurement(MeasurementsOut& out, const FrameMeasurement& row) {
    out.pending += measurementRowText(row);
    if (out.pending.size() >= MEASUREMENTS_BLOCK) {
        appendToGrowingFile(out.file, out.pending);
        out.pending.clear();
    }
}

void finishMeasurements(MeasurementsOut& out) {
    if (!out.target) return;
    appendToGrowingFile(out.file, out.pending);
    out.target->written = finishGrowingFile(out.file);
    if (!out.target->written) warnUnwritableOnce(out.target->path);
}

// Pixels beyond a window's own on each side that the patches must reproduce:
// a cut-out reads only its window, this is slack.
constexpr int WINDOW_SLACK = 2;

}  // namespace

std::string progressLineText(int irregularityCount, std::optional<int> msToEnd) {
    std::ostringstream line;
    line << PROGRESS_COUNT << irregularityCount << PROGRESS_SEPARATOR << PROGRESS_REMAINING;
    if (!msToEnd) {
        line << PROGRESS_NO_END;
        return line.str();
    }
    const int s = *msToEnd > 0 ? *msToEnd / 1000 : 0;
    writeTwoDigits(line, (s / 60) % 60);
    line << ':';
    writeTwoDigits(line, s % 60);
    return line.str();
}

std::optional<std::string> frameRateProblem(double fps) {
    if (fps > 0 && fps <= HIGHEST_FRAME_RATE) return std::nullopt;
    std::ostringstream text;
    text << FRAME_RATE_UNUSABLE << fps << FRAME_RATE_UNUSABLE_END;
    return text.str();
}

namespace {

// The video's end in milliseconds (video_scan.h), or nothing when unknown.
std::optional<int> videoEndMs(std::optional<int> frameCount, double fps, std::optional<double> containerMs) {
    std::optional<int> fromCount;
    if (frameCount && *frameCount >= 0 && fps > 0)
        fromCount = truncatedToInt(1000.0f * (static_cast<float>(*frameCount) / static_cast<float>(fps)));
    if (containerMs && (!fromCount || std::fabs(*containerMs - *fromCount) > 1000.0 / fps))
        return truncatedToInt(*containerMs);
    return fromCount;
}

int clampedToInt(long long value) { return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX)); }

}  // namespace

bool startDirectFrames(FfmpegFrames& direct, const std::string& videoFile, const cv::Mat& firstFrame,
                       double firstPositionMs, std::initializer_list<AreaCropCache*> caches) {
    if (videoFile.empty() || firstFrame.empty() || !openFfmpegFrames(direct, videoFile)) return false;
    cv::Mat frame;
    double positionMs = 0;
    bool same = readFfmpegFrame(direct, frame, positionMs, true) && positionMs == firstPositionMs &&
                frame.size() == firstFrame.size() && frame.type() == firstFrame.type() &&
                cv::norm(frame, firstFrame, cv::NORM_INF) == 0;
    std::vector<cv::Rect> windows;
    for (AreaCropCache* cache : caches) {
        if (!same) break;
        prepareAreaCrops(*cache, firstFrame);
        same = cache->windowed;
        cv::Rect window = cache->window;
        window -= cv::Point(WINDOW_SLACK, WINDOW_SLACK);
        window += cv::Size(2 * WINDOW_SLACK, 2 * WINDOW_SLACK);
        windows.push_back(window & cv::Rect(0, 0, frame.cols, frame.rows));
    }
    if (same && setFfmpegPatches(direct, windows) && patchesReproduceWholeFrame(direct, frame, windows)) return true;
    closeFfmpegFrames(direct);
    return false;
}

int processing(cv::VideoCapture videoCapture, const FrameTap& onFrame, const std::string& videoFile,
               ScanMeasurements* measurements) {
    const std::optional<int> frameCount = truncatedToInt(videoCapture.get(cv::CAP_PROP_FRAME_COUNT));
    const double reportedFps = videoCapture.get(cv::CAP_PROP_FPS);
    const bool rateKnown = !frameRateProblem(reportedFps);
    const std::optional<int> endMs = videoEndMs(frameCount, rateKnown ? reportedFps : 0.0,
                                                videoFile.empty() ? std::nullopt : presentationDurationMs(videoFile));
    // Without a known end the video counts as ending at once for the frame
    // differencing; the progress line shows no remaining time.
    const int durationMs = endMs.value_or(0);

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
    int lastPositionMs = truncatedToInt(firstPositionMs).value_or(0);
    const cv::Size frameSize = prevFrame.size();
    if (onFrame.wants && !prevFrame.empty() && onFrame.wants(0, firstPositionMs)) onFrame.take(0, prevFrame);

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

    // Fast form: frames are decoded by FFmpeg directly and converted only
    // where they are read (ffmpeg_frames.h); where that does not hold, they
    // are decoded a little ahead on a thread of their own (frame_reader.h), so
    // that the comparisons of one frame overlap the decoding of the next. The
    // plain form reads them here, in turn. The reader stops at the latest when
    // it goes out of scope.
    FfmpegFrames directFrames;
    bool direct = false;
    if (!plain && !videoFile.empty() && !prevFrame.empty()) {
        // The capture's decoder threads and buffers go first (when no other
        // handle holds the capture), so that two decoders are never held at
        // once. Where the direct reading is not taken, a capture opened again
        // and past its first frame is where this one was: decoding from the
        // start is the same every time.
        videoCapture.release();
        direct = startDirectFrames(directFrames, videoFile, prevFrame, firstPositionMs, {&tapeCache, &capstanCache});
        if (!direct && openVideo(videoCapture, videoFile)) videoCapture.grab();
    }
    const bool ahead = !plain && !direct;
    FrameReader reader;
    bool frameWhole = true;  // every row of frame is converted
    const auto readFrame = [&](cv::Mat& into, double& positionMs) {
        if (direct) {
            frameWhole = false;
            // As the capture's read at the end: an empty frame.
            if (!readFfmpegFrame(directFrames, into, positionMs)) into.release();
            return true;
        }
        if (ahead) return takeDecodedFrame(reader, into, positionMs);
        if (!videoCapture.isOpened()) return false;
        videoCapture >> into;
        positionMs = videoCapture.get(cv::CAP_PROP_POS_MSEC);
        return true;
    };
    if (ahead) startDecodingAhead(reader, videoCapture);

    MeasurementsOut measured;
    beginMeasurements(measured, measurements);
    FrameMeasurement row;

    ProgressPace pace;
    pace.mode = effectiveProgressMode(progressMode, ::isatty(STDOUT_FILENO) == 1);
    int lastFrameNumber = 0;                          // of the last frame read, counted from 1
    const int framesToRead = frameCount.value_or(0);  // 0 when the video does not say: no percent
    const auto showProgress = [&](int frameNumber, int msToEnd, bool final) {
        const auto now = std::chrono::steady_clock::now();
        if (!final && !progressReportDue(pace, frameNumber, framesToRead, now)) return;
        if (pace.mode == ProgressMode::everyFrame) {
            std::cout << progressLineText(count, endMs ? std::optional<int>(msToEnd) : std::nullopt) << std::flush;
            return;
        }
        const double seconds = std::chrono::duration<double>(now - pace.start).count();
        std::cout << progressReportText(frameNumber, framesToRead, seconds, count) << std::flush;
    };

    int index = 0;  // of the current frame, counted from the first frame of the scan
    double reportedPositionMs = 0;
    std::optional<std::string> sizeChange;
    while (true) {
        try {
            if (!readFrame(frame, reportedPositionMs)) break;
        } catch (const cv::Exception&) {
            // The reader's buffers no longer fit the decoded picture.
            sizeChange = frameSizeChangeText(lastPositionMs);
            break;
        }
        ++index;
        if (frame.empty()) {
            std::cout << '\n' << EMPTY_FRAME << '\n';
            stopDecodingAhead(reader);
            videoCapture.release();
            break;
        }

        int positionMs = truncatedToInt(reportedPositionMs).value_or(0);
        // The decoder hands out its last frames (mp4, mov) without a time stamp,
        // and how many depends on its thread count: place them by their index.
        if (positionMs == 0 && rateKnown) positionMs = truncatedToInt(index * 1000.0 / reportedFps).value_or(0);
        if (!frameSize.empty() && frame.size() != frameSize) {
            sizeChange = frameSizeChangeText(positionMs, frameSize, frame.size());
            break;
        }
        const auto wholeFrame = [&]() -> const cv::Mat& {
            if (!frameWhole) convertWholeFfmpegFrame(directFrames, frame);
            frameWhole = true;
            return frame;
        };
        if (onFrame.wants && onFrame.wants(index, reportedPositionMs)) onFrame.take(index, wholeFrame());
        const int msToEnd = clampedToInt(static_cast<long long>(durationMs) - positionMs);
        lastPositionMs = positionMs;

        lastFrameNumber = index + 1;
        showProgress(lastFrameNumber, msToEnd, false);

        // Until a non-empty previous frame exists there is nothing to compare with.
        const bool compare =
            !prevFrame.empty() && static_cast<float>(positionMs) - lastIrregularityMs > static_cast<float>(minGap);
        FrameMeasurement* measurement = nullptr;
        if (compare && measured.target) {
            row = FrameMeasurement{index, positionMs, {}, {}, {}, {}, {}};
            measurement = &row;
        }
        if (compare && (plain ? frameDifference(prevFrame, frame, msToEnd, measurement)
                              : frameDifferenceOfCrops(capstanCrops, tapeCrops, msToEnd, measurement))) {
            saveIrregularity(wholeFrame(), count, positionMs, uuids);
            lastIrregularityMs = static_cast<float>(positionMs);
            ++count;
        }
        if (measurement) addMeasurement(measured, row);
        // The current frame becomes the previous one, compared or not; so do
        // its crops, where they were cut. The old previous frame's buffer is
        // the one the next frame is read into.
        std::swap(prevFrame, frame);
        nextAreaFrame(tapeCache);
        nextAreaFrame(capstanCache);
    }
    stopDecodingAhead(reader);
    finishMeasurements(measured);
    if (finalProgressReportDue(pace, lastFrameNumber))
        showProgress(lastFrameNumber, clampedToInt(static_cast<long long>(durationMs) - lastPositionMs), true);

    appendToFile(logFilePath, std::string(SAVED_FRAMES_LOG) + std::to_string(count) + "\n");

    if (sizeChange) {
        std::cout << '\n';
        printWarning(std::cerr, RED + *sizeChange + END + "\n");
        return SCAN_FRAME_SIZE_CHANGED;
    }
    // A damaged file reads like a video that ends early: say so, so that the
    // run does not pass for a complete one. The decoder's last frame lasts one
    // frame period, which below 1 frame per second is more than the margin.
    const double lastFrameEndMs = lastPositionMs + (rateKnown ? 1000.0 / reportedFps : 0.0);
    const std::optional<double> countEndMs = frameCount && *frameCount >= 0 && rateKnown
                                                 ? std::optional<double>(*frameCount * 1000.0 / reportedFps)
                                                 : std::nullopt;
    const auto endsShort = [&](std::optional<double> end) {
        return end && *end - lastFrameEndMs > ENDED_EARLY_MARGIN_MS;
    };
    std::optional<double> expectedEndMs = endMs;
    if (!videoFile.empty() && (endsShort(endMs) || endsShort(countEndMs) || (!endMs && !countEndMs))) {
        const std::optional<VideoPackets> packets = readVideoPackets(videoFile);
        const bool whole = packets && !packets->readError && (!frameCount || packets->count >= *frameCount);
        expectedEndMs = whole ? std::optional<double>(packets->shownEndMs) : countEndMs;
    }
    if (expectedEndMs && *expectedEndMs - lastFrameEndMs > ENDED_EARLY_MARGIN_MS) {
        printWarning(std::cerr, RED + (ENDED_EARLY + getTimeLabel(std::max(lastPositionMs, 0))) + ENDED_EARLY_OF +
                                    getTimeLabel(truncatedToInt(*expectedEndMs).value_or(INT_MAX)) + "." + END + "\n");
        return SCAN_STOPPED_EARLY;
    }
    return SCAN_COMPLETE;
}
