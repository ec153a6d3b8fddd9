/*
 * Supplies the two crops of each comparison from an AreaCropCache, cutting lazily. For each pair
 * the scan calls areaCropsOfPair if it compares, then nextAreaFrame in either case; skipping the
 * latter would return the old crops for new frames, as only the flags are checked, not the frames.
 * prepare runs again whenever a frame to be cut has another size.
 */
#include "scan/area_crops.h"

#include <cstring>
#include <utility>

#include "scan/area_cut_out.h"
#include "scan/frame_difference.h"

namespace {

bool sameBytes(const cv::Mat& a, const cv::Mat& b) {
    if (a.size() != b.size() || a.type() != b.type()) return false;
    // Compared row by row, since a matrix may have padding between its rows.
    for (int row = 0; row < a.rows; ++row)
        if (std::memcmp(a.ptr(row), b.ptr(row), a.cols * a.elemSize()) != 0) return false;
    return true;
}

// Everything that depends only on the area and the frame size, once; then the
// start-up check of the window form against the whole-frame form on this frame
// (another build of the image library may round differently).
void prepare(AreaCropCache& cache, const cv::Mat& sample) {
    cache.cropSize = areaCropSize(cache.area);
    cache.rotation = areaRotation(cache.area);
    cache.frameSize = sample.size();
    // Reset first, so that an empty crop size, which returns early below, leaves the whole-frame
    // form in use.
    cache.windowed = false;
    const cv::Mat reference = cutOutArea(sample, cache.area, cache.rotation, cache.cropSize);
    if (cache.cropSize.width <= 0 || cache.cropSize.height <= 0) return;
    cache.window = areaCutOutWindow(cache.area.center, cache.cropSize, sample.size());
    buildCutOutMaps(cache.rotation, cache.window, cache.map1, cache.map2);
    cv::Mat windowCrop;
    cutOutAreaWindow(sample, cache.area.center, cache.cropSize, cache.window, cache.map1, cache.map2,
                     cache.windowBuffer, windowCrop);
    cache.windowed = sameBytes(reference, windowCrop);
}

void cutOut(AreaCropCache& cache, const cv::Mat& source, cv::Mat& crop) {
    if (source.size() != cache.frameSize) prepare(cache, source);
    if (cache.windowed)
        cutOutAreaWindow(source, cache.area.center, cache.cropSize, cache.window, cache.map1, cache.map2,
                         cache.windowBuffer, crop);
    else
        crop = cutOutArea(source, cache.area, cache.rotation, cache.cropSize);
}

}  // namespace

void prepareAreaCrops(AreaCropCache& cache, const cv::Mat& sample) {
    if (sample.size() != cache.frameSize) prepare(cache, sample);
}

void areaCropsOfPair(AreaCropCache& cache, const cv::Mat& prevFrame, const cv::Mat& currentFrame, cv::Mat& prevCrop,
                     cv::Mat& currentCrop) {
    if (!cache.prevCropCut) cutOut(cache, prevFrame, cache.prevCrop);
    if (!cache.currentCropCut) cutOut(cache, currentFrame, cache.currentCrop);
    cache.prevCropCut = cache.currentCropCut = true;
    // Assigning a cv::Mat shares its pixels, so the caller must not write into these crops.
    prevCrop = cache.prevCrop;
    currentCrop = cache.currentCrop;
}

void nextAreaFrame(AreaCropCache& cache) {
    // Swapping avoids a copy and leaves the older buffer to be reused for the next current crop.
    std::swap(cache.prevCrop, cache.currentCrop);
    // If the current frame was never cut, the swapped-in crop is stale and this flag makes the
    // next comparison cut it from prevFrame.
    cache.prevCropCut = cache.currentCropCut;
    cache.currentCropCut = false;
}
