/*
 * Chooses the SURF implementation at build time behind one function. The OpenCV branch checks the
 * arguments, detects, shapes an empty result and then sorts. The other branch passes everything to
 * the project's own SURF, which makes the same argument check and needs no sorting.
 */
#include "surf/surf.h"

#include <algorithm>
#include <numeric>
#include <tuple>

#include "surf/own_surf.h"
#include "util/plain_paths.h"

#if VISTREL_SURF_OPENCV
#include <opencv2/xfeatures2d.hpp>
#endif

#if VISTREL_SURF_OPENCV
namespace {

// OpenCV gathers key points from parallel workers; a total order over their
// fields makes the output the same at every thread count.
void sortKeyPoints(std::vector<cv::KeyPoint>& keyPoints, cv::Mat& descriptors) {
    // Indices are sorted instead of points, so that one permutation reorders both key points and
    // descriptor rows and row k still describes point k.
    std::vector<int> order(keyPoints.size());
    std::iota(order.begin(), order.end(), 0);
    auto key = [&](int i) {
        const cv::KeyPoint& p = keyPoints[static_cast<size_t>(i)];
        // Within an octave y decides before x: a point at x 90, y 10 comes before one at x 5, y
        // 12.
        return std::make_tuple(p.octave, p.pt.y, p.pt.x, p.size, p.response, p.angle, p.class_id);
    };
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return key(a) < key(b); });
    std::vector<cv::KeyPoint> sortedPoints;
    sortedPoints.reserve(keyPoints.size());
    cv::Mat sortedDescriptors(descriptors.rows, descriptors.cols, descriptors.type());
    for (size_t k = 0; k < order.size(); ++k) {
        sortedPoints.push_back(keyPoints[static_cast<size_t>(order[k])]);
        descriptors.row(order[k]).copyTo(sortedDescriptors.row(static_cast<int>(k)));
    }
    keyPoints = std::move(sortedPoints);
    descriptors = sortedDescriptors;
}

}  // namespace
#endif

void detectAndComputeSurf(const cv::Mat& image, std::vector<cv::KeyPoint>& keyPoints, cv::Mat& descriptors,
                          double hessianThreshold, int octaves, int layers, bool extended, bool upright) {
#if VISTREL_SURF_OPENCV
    checkSurfArguments(image, octaves, layers);
    cv::Ptr<cv::xfeatures2d::SURF> surf =
        cv::xfeatures2d::SURF::create(hessianThreshold, octaves, layers, extended, upright);
    surf->detectAndCompute(image, cv::noArray(), keyPoints, descriptors);
    // With no key points the caller still gets 0 rows of the right width and type, which the sort
    // then carries over.
    if (descriptors.empty()) {
        descriptors.create(0, extended ? 128 : 64, CV_32F);
    }
    sortKeyPoints(keyPoints, descriptors);
#else
    detectAndComputeOwnSurf(image, keyPoints, descriptors, hessianThreshold, octaves, layers, extended, upright,
                            plainPathsRequested());
#endif
}
