/*
 * Tells a change of the whole picture from one of the tape alone by comparing fixed patches of the
 * deck in two frames. The start function fills the watch with the patches, scale, blur and window
 * that the later calls read, so it must run first. Each counted firing then goes through the
 * majority vote over the single patch comparisons, and only the two totals reach the record.
 */
#include "scan/still_patches.h"

#include <cmath>

#include <opencv2/imgproc.hpp>

#include "scan/robust_difference.h"

void startStillPatchWatch(StillPatchWatch& watch, const cv::Mat& patchSource, const cv::Mat& firstFrame,
                          const cv::RotatedRect& tapeArea, const cv::RotatedRect& capstanArea) {
    watch = StillPatchWatch();
    if (firstFrame.empty()) return;
    watch.patches = scanStillPatches(patchSource, firstFrame, tapeArea, capstanArea);
    watch.blurSigma = comparisonBlur(firstFrame.rows);
    watch.scale = analysisScale(firstFrame.rows);
    if (watch.patches.empty()) return;
    // The window must have exactly the size of the reduced pictures, so it is taken from a real
    // one; one serves for all patches, which share a size.
    const cv::Mat sample = comparisonPicture(firstFrame(patchWindow(watch.patches[0])), 0.0, watch.scale);
    cv::createHanningWindow(watch.hanning, sample.size(), CV_32F);
}

std::vector<cv::Rect> stillPatchWindows(const StillPatchWatch& watch) {
    std::vector<cv::Rect> windows;
    for (const cv::Rect& patch : watch.patches) windows.push_back(patchWindow(patch));
    return windows;
}

PatchChange stillPatchChange(const StillPatchWatch& watch, const cv::Rect& patch, const cv::Mat& before,
                             const cv::Mat& after) {
    const cv::Rect window = patchWindow(patch);
    const cv::Mat beforeSharp = comparisonPicture(before(window), 0.0, watch.scale);
    const cv::Mat afterSharp = comparisonPicture(after(window), 0.0, watch.scale);
    const cv::Mat beforeBlurred = comparisonPicture(before(window), watch.blurSigma, watch.scale);
    const cv::Mat afterBlurred = comparisonPicture(after(window), watch.blurSigma, watch.scale);
    // In reduced pixels, rounded down: a margin of 50 at scale 3 gives 16.
    const int margin = static_cast<int>(std::floor(patchMargin(patch) / watch.scale));
    const PatchMeasure m = measurePatch(beforeSharp, afterSharp, beforeBlurred, afterBlurred, watch.hanning, margin);
    PatchChange change;
    change.usable = m.usable;
    if (!m.usable) return change;
    const cv::Rect inner(margin, margin, beforeSharp.cols - 2 * margin, beforeSharp.rows - 2 * margin);
    const double level = cv::mean(beforeSharp(inner))[0];
    // A gain of 1.02 on a mean of 100 is a change of 2 grey levels, which counts only while the
    // noise is below 2.
    const double levelChange = std::abs(m.gain - 1.0) * level;
    const bool moved = std::max(std::abs(m.shift.x), std::abs(m.shift.y)) > STILL_SHIFT_LIMIT;
    change.changed = moved || (levelChange > m.noise && levelChange > STILL_LEVEL_LIMIT);
    return change;
}

bool deckChanged(const StillPatchWatch& watch, const cv::Mat& before, const cv::Mat& after) {
    int usable = 0, changed = 0;
    for (const cv::Rect& patch : watch.patches) {
        const PatchChange change = stillPatchChange(watch, patch, before, after);
        usable += change.usable;
        changed += change.changed;
    }
    // Two of four usable patches are not enough, three are; with none usable, 0 > 0 gives false.
    return 2 * changed > usable;
}

void countStillPatchFiring(StillPatchWatch& watch, const cv::Mat& before, const cv::Mat& after) {
    // Such a pair is left out of the firings too, so the two totals stay comparable.
    if (watch.patches.empty() || before.size() != after.size()) return;
    ++watch.firings;
    if (deckChanged(watch, before, after)) ++watch.changed;
}

nlohmann::json stillPatchRecord(const StillPatchWatch& watch) {
    return {
        {"Patches", static_cast<int>(watch.patches.size())}, {"Firings", watch.firings}, {"Changed", watch.changed}};
}
