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

#include "config/program_state.h"
#include "irregularity/irregularity_file.h"
#include "scan/area_crops.h"
#include "scan/frame_difference.h"
#include "scan/frame_source.h"
#include "scan/progress_report.h"
#include "scan/robust_difference.h"
#include "scan/still_patches.h"
#include "util/atomic_file.h"
#include "util/console_colours.h"
#include "util/frame_measurements.h"
#include "util/picture_file.h"
#include "util/picture_name.h"
#include "util/plain_paths.h"
#include "util/printed_warnings.h"
#include "util/time_label.h"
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
    if (!writePictureFile(picturePath, oddField)) warnUnwritableOnce(picturePath);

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

// What the capture and the container say about the video's timing.
struct VideoTimes {
    std::optional<int> frameCount;  // as the capture reports it
    double fps = 0;                 // as the capture reports it
    bool rateKnown = false;         // fps can be used (frameRateProblem)
    std::optional<int> endMs;       // the video's end (video_scan.h), nothing when unknown
    // endMs, or 0 without it: the video then counts as ending at once for the
    // frame differencing, and the progress line shows no remaining time.
    int durationMs = 0;
};

// The video's end in milliseconds (video_scan.h), or nothing when unknown.
std::optional<int> videoEndMs(std::optional<int> frameCount, double fps, std::optional<double> containerMs) {
    std::optional<int> fromCount;
    if (frameCount && *frameCount >= 0 && fps > 0)
        fromCount = truncatedToInt(1000.0f * (static_cast<float>(*frameCount) / static_cast<float>(fps)));
    if (containerMs && (!fromCount || std::fabs(*containerMs - *fromCount) > 1000.0 / fps))
        return truncatedToInt(*containerMs);
    return fromCount;
}

VideoTimes videoTimes(cv::VideoCapture& capture, const std::string& videoFile) {
    VideoTimes times;
    times.frameCount = truncatedToInt(capture.get(cv::CAP_PROP_FRAME_COUNT));
    times.fps = capture.get(cv::CAP_PROP_FPS);
    times.rateKnown = !frameRateProblem(times.fps);
    times.endMs = videoEndMs(times.frameCount, times.rateKnown ? times.fps : 0.0,
                             videoFile.empty() ? std::nullopt : presentationDurationMs(videoFile));
    times.durationMs = times.endMs.value_or(0);
    return times;
}

int clampedToInt(long long value) { return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX)); }

// How each pair of frames is compared: the fast form cuts every area through
// its window, each frame at most once per area (area_crops.h); the plain form
// (VISTREL_PLAIN=1) is frameDifference as it stands, two whole-frame cut-outs
// per area and comparison.
// With --robust the pair is compared the robust way (robust_difference.h);
// otherwise the deck's still patches are watched at the tape rule's firings
// (still_patches.h).
struct PairComparison {
    bool plain = false;
    AreaCropCache tape, capstan;
    bool robust = false;
    RobustScan robustScan;
    bool watchingStill = false;
    StillPatchWatch still;
    bool tapeRuleFired = false;  // by the standard comparison, at the pair compared last
};

void startPairComparison(PairComparison& comparison, bool plain, const cv::Mat& firstFrame) {
    comparison.plain = plain;
    comparison.tape.area = rectTape;
    comparison.capstan.area = rectCapstan;
    comparison.robust = robustMode && !firstFrame.empty();
    if (comparison.robust) startRobustScan(comparison.robustScan, myFrame, firstFrame, rectTape, rectCapstan);
    comparison.watchingStill = !comparison.robust && !firstFrame.empty();
    if (comparison.watchingStill) startStillPatchWatch(comparison.still, myFrame, firstFrame, rectTape, rectCapstan);
}

// frameDifference's verdict on the pair, in the form the comparison takes.
// Notes whether the standard comparison's verdict was the tape rule's: the
// capstan and brand rules each leave their mark in the state.
bool pairDiffers(PairComparison& comparison, const cv::Mat& prevFrame, const cv::Mat& frame, int msToEnd,
                 FrameMeasurement* measurement) {
    const bool endBefore = endTapeSaved, brandBefore = firstBrand;
    bool found = false;
    if (comparison.plain && !comparison.robust) {
        found = frameDifference(prevFrame, frame, msToEnd, measurement);
    } else {
        const AreaCrops tapeCrops = [&](cv::Mat& prevCrop, cv::Mat& currentCrop) {
            areaCropsOfPair(comparison.tape, prevFrame, frame, prevCrop, currentCrop);
        };
        const AreaCrops capstanCrops = [&](cv::Mat& prevCrop, cv::Mat& currentCrop) {
            areaCropsOfPair(comparison.capstan, prevFrame, frame, prevCrop, currentCrop);
        };
        if (comparison.robust)
            return robustFrameDifference(comparison.robustScan, frame, capstanCrops, tapeCrops, msToEnd, measurement);
        found = frameDifferenceOfCrops(capstanCrops, tapeCrops, msToEnd, measurement);
    }
    comparison.tapeRuleFired = found && endTapeSaved == endBefore && firstBrand == brandBefore;
    return found;
}

// The current frame becomes the previous one, compared or not; so do its
// crops, where they were cut.
void nextPair(PairComparison& comparison) {
    nextAreaFrame(comparison.tape);
    nextAreaFrame(comparison.capstan);
}

// One scan's state; processing owns it.
struct Scan {
    VideoTimes times;
    int count = 0;  // irregularities found
    float lastIrregularityMs = NO_IRREGULARITY_YET_MS;
    int minGap = MIN_GAP_FAST_MS;
    boost::uuids::random_generator uuids;
    // Two frame buffers that the source fills in turn: the current frame
    // becomes the previous one by a swap, without a new allocation.
    cv::Mat prevFrame, frame;
    cv::Size frameSize;  // of the first frame
    int index = 0;       // of the current frame, counted from the first frame of the scan
    int lastPositionMs = 0;
    int lastFrameNumber = 0;  // of the last frame read, counted from 1
    int lastShownIndex = -1;  // of the last frame shown to the frame tap
    std::optional<std::string> sizeChange;
    PairComparison comparison;
    FrameSource source;
    MeasurementsOut measured;
    FrameMeasurement row;
    ProgressPace pace;
};

// Reads the first frame into scan.prevFrame, sets firstInstant, and shows the
// frame to onFrame; returns its reported position.
double readFirstFrame(Scan& scan, cv::VideoCapture& capture, const FrameTap& onFrame) {
    readFrame(capture, scan.prevFrame);
    const double firstPositionMs = capture.get(cv::CAP_PROP_POS_MSEC);
    firstInstant = static_cast<float>(scan.times.durationMs - firstPositionMs);
    scan.lastPositionMs = truncatedToInt(firstPositionMs).value_or(0);
    scan.frameSize = scan.prevFrame.size();
    if (onFrame.seen && !scan.prevFrame.empty()) {
        onFrame.seen(0, firstPositionMs);  // nothing before it to want
        scan.lastShownIndex = 0;
    }
    return firstPositionMs;
}

void showProgress(Scan& scan, int msToEnd, bool final) {
    const auto now = std::chrono::steady_clock::now();
    const int framesToRead = scan.times.frameCount.value_or(0);  // 0 when the video does not say: no percent
    if (!final && !progressReportDue(scan.pace, scan.lastFrameNumber, framesToRead, now)) return;
    if (scan.pace.mode == ProgressMode::everyFrame) {
        std::cout << progressLineText(scan.count, scan.times.endMs ? std::optional<int>(msToEnd) : std::nullopt)
                  << std::flush;
        return;
    }
    const double seconds = std::chrono::duration<double>(now - scan.pace.start).count();
    std::cout << progressReportText(scan.lastFrameNumber, framesToRead, seconds, scan.count) << std::flush;
}

// The next frame into scan.frame; false when the read ends: the source has
// nothing more, the frame is empty ("Empty frame!"), or the reader fails
// (scan.sizeChange).
bool readNextFrame(Scan& scan, double& reportedPositionMs) {
    try {
        if (!readSourceFrame(scan.source, scan.frame, reportedPositionMs)) return false;
    } catch (const cv::Exception&) {
        // The reader's buffers no longer fit the decoded picture.
        scan.sizeChange = frameSizeChangeText(scan.lastPositionMs);
        return false;
    }
    ++scan.index;
    if (scan.frame.empty()) {
        std::cout << '\n' << EMPTY_FRAME << '\n';
        return false;
    }
    return true;
}

// The position of the current frame in whole milliseconds. The decoder hands
// out its last frames (mp4, mov) without a time stamp, and how many depends
// on its thread count: they are placed by their index.
int framePositionMs(const Scan& scan, double reportedPositionMs) {
    const int positionMs = truncatedToInt(reportedPositionMs).value_or(0);
    if (positionMs == 0 && scan.times.rateKnown)
        return truncatedToInt(scan.index * 1000.0 / scan.times.fps).value_or(0);
    return positionMs;
}

// The decision on the pair (scan.prevFrame, scan.frame): true when it shows an
// irregularity. A frame within the minimum gap after the last irregularity,
// or without a previous frame to compare with, is not compared; a compared
// one gets its row in the measurements.
bool irregularityInPair(Scan& scan, int positionMs, int msToEnd) {
    const bool outsideGap = static_cast<float>(positionMs) - scan.lastIrregularityMs > static_cast<float>(scan.minGap);
    if (scan.prevFrame.empty() || !outsideGap) return false;
    FrameMeasurement* measurement = nullptr;
    if (scan.measured.target) {
        scan.row = FrameMeasurement{scan.index, positionMs, {}, {}, {}, {}, {}};
        measurement = &scan.row;
    }
    const bool found = pairDiffers(scan.comparison, scan.prevFrame, scan.frame, msToEnd, measurement);
    if (measurement) addMeasurement(scan.measured, scan.row);
    return found;
}

void recordIrregularity(Scan& scan, int positionMs) {
    const cv::Mat& whole = wholeSourceFrame(scan.source, scan.frame);
    saveIrregularity(whole, scan.count, positionMs, scan.uuids);
    scan.lastIrregularityMs = static_cast<float>(positionMs);
    ++scan.count;
    // The pair the tape rule compared: the frame that fired is whole for its
    // picture, the one before is converted in the patches' windows only now,
    // so that the work is done at firings alone.
    PairComparison& comparison = scan.comparison;
    if (comparison.watchingStill && comparison.tapeRuleFired && !comparison.still.patches.empty())
        if (const cv::Mat* previous = previousSourceWindows(scan.source, scan.prevFrame))
            countStillPatchFiring(comparison.still, *previous, whole);
}

// The frame before the current one (the last one, once the read has ended),
// scan.lastShownIndex, to the frame tap, when the source still has it whole.
void handPreviousFrame(Scan& scan, const FrameTap& onFrame) {
    if (const cv::Mat* whole = wholePreviousSourceFrame(scan.source, scan.prevFrame))
        onFrame.take(scan.lastShownIndex, *whole);
}

// Every frame after the first, in turn, until the read ends or the frame
// size changes.
void scanFrames(Scan& scan, const FrameTap& onFrame) {
    double reportedPositionMs = 0;
    while (readNextFrame(scan, reportedPositionMs)) {
        const int positionMs = framePositionMs(scan, reportedPositionMs);
        if (!scan.frameSize.empty() && scan.frame.size() != scan.frameSize) {
            scan.sizeChange = frameSizeChangeText(positionMs, scan.frameSize, scan.frame.size());
            return;
        }
        if (onFrame.seen && onFrame.seen(scan.index, reportedPositionMs) && scan.lastShownIndex == scan.index - 1)
            handPreviousFrame(scan, onFrame);
        scan.lastShownIndex = scan.index;
        const int msToEnd = clampedToInt(static_cast<long long>(scan.times.durationMs) - positionMs);
        scan.lastPositionMs = positionMs;
        scan.lastFrameNumber = scan.index + 1;
        showProgress(scan, msToEnd, false);

        if (irregularityInPair(scan, positionMs, msToEnd)) recordIrregularity(scan, positionMs);
        // The old previous frame's buffer is the one the next frame is read into.
        std::swap(scan.prevFrame, scan.frame);
        nextPair(scan.comparison);
    }
}

// Where the read should have ended, in milliseconds: the video's end, but when
// the scan stopped short of it (or neither the header nor the container gives
// an end) and videoFile is given, the end the file's packets show (video_scan.h).
std::optional<double> expectedEndMs(const VideoTimes& times, const std::string& videoFile, double lastFrameEndMs) {
    const std::optional<double> countEndMs = times.frameCount && *times.frameCount >= 0 && times.rateKnown
                                                 ? std::optional<double>(*times.frameCount * 1000.0 / times.fps)
                                                 : std::nullopt;
    const auto endsShort = [&](std::optional<double> end) {
        return end && *end - lastFrameEndMs > ENDED_EARLY_MARGIN_MS;
    };
    if (videoFile.empty() || !(endsShort(times.endMs) || endsShort(countEndMs) || (!times.endMs && !countEndMs)))
        return times.endMs;
    const std::optional<VideoPackets> packets = readVideoPackets(videoFile);
    const bool whole = packets && !packets->readError && (!times.frameCount || packets->count >= *times.frameCount);
    return whole ? std::optional<double>(packets->shownEndMs) : countEndMs;
}

// The verdict on the read: SCAN_COMPLETE, or SCAN_FRAME_SIZE_CHANGED or
// SCAN_STOPPED_EARLY after their red line. A damaged file reads like a video
// that ends early: it is said, so that the run does not pass for a complete
// one.
int readVerdict(const Scan& scan, const std::string& videoFile) {
    if (scan.sizeChange) {
        std::cout << '\n';
        printWarning(std::cerr, RED + *scan.sizeChange + END + "\n");
        return SCAN_FRAME_SIZE_CHANGED;
    }
    // The decoder's last frame lasts one frame period, which below 1 frame per
    // second is more than the margin.
    const double lastFrameEndMs = scan.lastPositionMs + (scan.times.rateKnown ? 1000.0 / scan.times.fps : 0.0);
    const std::optional<double> endMs = expectedEndMs(scan.times, videoFile, lastFrameEndMs);
    if (endMs && *endMs - lastFrameEndMs > ENDED_EARLY_MARGIN_MS) {
        printWarning(std::cerr, RED + (ENDED_EARLY + getTimeLabel(std::max(scan.lastPositionMs, 0))) + ENDED_EARLY_OF +
                                    getTimeLabel(truncatedToInt(*endMs).value_or(INT_MAX)) + "." + END + "\n");
        return SCAN_STOPPED_EARLY;
    }
    return SCAN_COMPLETE;
}

}  // namespace

int processing(cv::VideoCapture videoCapture, const FrameTap& onFrame, const std::string& videoFile,
               ScanMeasurements* measurements) {
    Scan scan;
    scan.times = videoTimes(videoCapture, videoFile);
    scan.minGap = speed == SLOW_SPEED ? MIN_GAP_SLOW_MS : MIN_GAP_FAST_MS;
    const double firstPositionMs = readFirstFrame(scan, videoCapture, onFrame);

    const bool plain = plainPathsRequested();
    startPairComparison(scan.comparison, plain, scan.prevFrame);
    openFrameSource(scan.source, videoCapture, videoFile, scan.prevFrame, firstPositionMs, plain,
                    {&scan.comparison.tape, &scan.comparison.capstan},
                    static_cast<bool>(onFrame.seen) || !scan.comparison.still.patches.empty(),
                    robustWindows(scan.comparison.robustScan), stillPatchWindows(scan.comparison.still));
    beginMeasurements(scan.measured, measurements);
    scan.pace.mode = effectiveProgressMode(progressMode, ::isatty(STDOUT_FILENO) == 1);

    scanFrames(scan, onFrame);
    if (onFrame.ended && onFrame.ended(scan.lastShownIndex) && scan.lastShownIndex >= 0)
        handPreviousFrame(scan, onFrame);

    stopFrameSource(scan.source);
    finishMeasurements(scan.measured);
    if (finalProgressReportDue(scan.pace, scan.lastFrameNumber))
        showProgress(scan, clampedToInt(static_cast<long long>(scan.times.durationMs) - scan.lastPositionMs), true);
    if (scan.comparison.robust)
        runRecordAdditions[ROBUST_RECORD_KEY] = robustRecord(robustSummary(scan.comparison.robustScan));
    if (scan.comparison.watchingStill)
        runRecordAdditions[STILL_PATCHES_RECORD_KEY] = stillPatchRecord(scan.comparison.still);
    appendToFile(logFilePath, std::string(SAVED_FRAMES_LOG) + std::to_string(scan.count) + "\n");
    return readVerdict(scan, videoFile);
}
