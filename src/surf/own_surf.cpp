/*
 * Turns a grey image into SURF key points and their descriptors. The arguments are checked first,
 * then a single integral image is built and serves detection, orientation and description alike.
 * Detection settles the number and order of the key points before the parallel loop starts, so the
 * loop only fills in angles and descriptor rows.
 */
#include "surf/own_surf.h"

#include <string>

#include <opencv2/core/utility.hpp>

#include "surf/surf_descriptor.h"
#include "surf/surf_hessian.h"
#include "surf/surf_integral.h"
#include "surf/surf_orientation.h"

namespace {

constexpr const char* EMPTY_IMAGE_ERROR = "SURF: the image is empty";
constexpr const char* NOT_GREY_ERROR = "SURF: the image must be 8-bit grey (CV_8UC1), not ";
constexpr const char* BAD_OCTAVES_ERROR = "SURF: octaves and layers must be at least 1, not ";

}  // namespace

void checkSurfArguments(const cv::Mat& image, int octaves, int layers) {
    if (image.empty()) {
        CV_Error(cv::Error::StsBadArg, EMPTY_IMAGE_ERROR);
    }
    if (image.type() != CV_8UC1) {
        CV_Error(cv::Error::StsBadArg, std::string(NOT_GREY_ERROR) + cv::typeToString(image.type()));
    }
    if (octaves < 1 || layers < 1) {
        CV_Error(cv::Error::StsBadArg,
                 std::string(BAD_OCTAVES_ERROR) + std::to_string(octaves) + " and " + std::to_string(layers));
    }
}

void detectAndComputeOwnSurf(const cv::Mat& image, std::vector<cv::KeyPoint>& keyPoints, cv::Mat& descriptors,
                             double hessianThreshold, int octaves, int layers, bool extended, bool upright,
                             bool plainForms) {
    checkSurfArguments(image, octaves, layers);
    const cv::Mat integral = surfIntegral(image);
    std::vector<cv::KeyPoint> found = findSurfKeyPoints(integral, hessianThreshold, octaves, layers, plainForms);
    // Allocated in full before the loop, so no worker resizes it; with no key points it has 0 rows
    // but keeps its column count.
    cv::Mat values(static_cast<int>(found.size()), surfDescriptorLength(extended), CV_32F);
    // Each key point owns its slot and its descriptor row: the result does not
    // depend on how the range is split among threads.
    cv::parallel_for_(cv::Range(0, static_cast<int>(found.size())), [&](const cv::Range& range) {
        for (int k = range.start; k < range.end; ++k) {
            cv::KeyPoint& point = found[static_cast<size_t>(k)];
            // A filter side of 15 gives 1.2 * 15 / 9 = 2 pixels per unit of scale.
            const float scale = 1.2f * point.size / 9.0f;
            if (plainForms) {
                // The angle must be stored before the descriptor call, which turns its sampling
                // grid by it; 0 leaves the grid on the pixel axes.
                point.angle = upright ? 0.0f : surfOrientationPlain(integral, point.pt, scale);
                surfDescriptorPlain(integral, point, extended, values.ptr<float>(k));
            } else {
                point.angle = upright ? 0.0f : surfOrientation(integral, point.pt, scale);
                surfDescriptor(integral, point, extended, values.ptr<float>(k));
            }
        }
    });
    // The caller's outputs are replaced only here, so an exception thrown earlier leaves them as
    // they were.
    keyPoints = std::move(found);
    descriptors = values;
}
