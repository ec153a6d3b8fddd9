/*
 * Finds the capstan by matching SURF features of the template against the grey frame and turning
 * the matches into an upright rectangle. matchCapstanFeatures detects features on both images,
 * pairs their descriptors and filters the pairs through ratioTestMatches. Its two point lists go
 * to capstanHomography, and the resulting matrix lets drawCapstanArea project the template's
 * corners into the frame. That matrix must not be empty when it reaches drawCapstanArea. No state
 * is kept between calls.
 */
#include "areas/capstan.h"

#include <opencv2/calib3d.hpp>

#include "areas/shape_detection.h"
#include "surf/surf.h"

namespace {

// SURF: Hessian threshold, octaves and layers per octave; basic (64-value),
// rotation-invariant descriptors.
constexpr double SURF_HESSIAN_THRESHOLD = 100;
constexpr int SURF_OCTAVES = 4;
constexpr int SURF_LAYERS = 3;
constexpr bool SURF_EXTENDED = false;
constexpr bool SURF_UPRIGHT = false;

// A match is kept when nearer than this share of the second nearest.
constexpr float RATIO_TEST = 0.75f;

// RANSAC: reprojection threshold (pixels), iterations at most, confidence.
constexpr double RANSAC_THRESHOLD_PX = 3.0;
constexpr int RANSAC_ITERATIONS = 2000;
constexpr double RANSAC_CONFIDENCE = 0.995;

// The capstan area from the projected template: its centre moved right and
// down, its size made narrower and lower, in pixels.
constexpr float CAPSTAN_SHIFT_X = 10;
constexpr float CAPSTAN_SHIFT_Y = 45;
constexpr int CAPSTAN_NARROWER = 20;
constexpr int CAPSTAN_LOWER = 90;

}  // namespace

// Template and frame both pass through here, so their descriptors have the same length and can be
// compared.
void detectCapstanFeatures(const cv::Mat& grey, std::vector<cv::KeyPoint>& keyPoints, cv::Mat& descriptors) {
    detectAndComputeSurf(grey, keyPoints, descriptors, SURF_HESSIAN_THRESHOLD, SURF_OCTAVES, SURF_LAYERS, SURF_EXTENDED,
                         SURF_UPRIGHT);
}

// With distances 0.30 and 0.50 the limit is 0.375 and the match is kept; with 0.40 and 0.50 it is
// dropped as ambiguous.
std::vector<cv::DMatch> ratioTestMatches(const std::vector<std::vector<cv::DMatch>>& knnMatches) {
    std::vector<cv::DMatch> kept;
    for (const auto& neighbours : knnMatches)
        if (neighbours.size() >= 2 && neighbours[0].distance < RATIO_TEST * neighbours[1].distance)
            kept.push_back(neighbours[0]);
    return kept;
}

void matchCapstanFeatures(const cv::Mat& capstanTemplate, const cv::Mat& greyFrame,
                          std::vector<cv::Point2f>& templatePoints, std::vector<cv::Point2f>& framePoints,
                          double& detectionMs) {
    // Cleared before the early return below, so that too few features leave two empty lists, which
    // capstanHomography answers with an empty matrix.
    templatePoints.clear();
    framePoints.clear();

    std::vector<cv::KeyPoint> templateKeyPoints, frameKeyPoints;
    cv::Mat templateDescriptors, frameDescriptors;
    cv::TickMeter meter;
    meter.start();
    detectCapstanFeatures(capstanTemplate, templateKeyPoints, templateDescriptors);
    detectCapstanFeatures(greyFrame, frameKeyPoints, frameDescriptors);
    meter.stop();
    detectionMs = meter.getTimeMilli();

    // Two neighbours per query are needed for the ratio test.
    if (templateDescriptors.empty() || frameDescriptors.rows < 2) return;

    const cv::Ptr<cv::DescriptorMatcher> matcher = cv::DescriptorMatcher::create(cv::DescriptorMatcher::FLANNBASED);
    std::vector<std::vector<cv::DMatch>> knnMatches;
    // The template is the query side and the frame the train side; the index lookups below depend
    // on this order.
    matcher->knnMatch(templateDescriptors, frameDescriptors, knnMatches, 2);

    for (const cv::DMatch& match : ratioTestMatches(knnMatches)) {
        templatePoints.push_back(templateKeyPoints[match.queryIdx].pt);
        framePoints.push_back(frameKeyPoints[match.trainIdx].pt);
    }
}

cv::Mat capstanHomography(const std::vector<cv::Point2f>& templatePoints, const std::vector<cv::Point2f>& framePoints) {
    // A homography has eight unknowns and each pair gives two equations, hence the minimum of
    // four.
    if (templatePoints.size() < 4 || templatePoints.size() != framePoints.size()) return cv::Mat();
    return cv::findHomography(templatePoints, framePoints, cv::RANSAC, RANSAC_THRESHOLD_PX, cv::noArray(),
                              RANSAC_ITERATIONS, RANSAC_CONFIDENCE);
}

cv::RotatedRect drawCapstanArea(cv::Mat picture, const cv::Mat& homography, cv::Size templateSize, int iP) {
    const float w = static_cast<float>(templateSize.width), h = static_cast<float>(templateSize.height);
    const std::vector<cv::Point2f> corners = {{0, 0}, {w, 0}, {w, h}, {0, h}};
    std::vector<cv::Point2f> projected(4);
    cv::perspectiveTransform(corners, projected, homography);

    const float cx = (projected[0].x + projected[1].x + projected[2].x + projected[3].x) / 4;
    const float cy = (projected[0].y + projected[1].y + projected[2].y + projected[3].y) / 4;
    // Only the centre comes from the homography; scale 1 and angle 0 discard its zoom and
    // rotation. A 200 x 300 template shifted by (500, 400) has its projected centre at (600, 550),
    // giving an area centred at (610, 595) of size 180 x 210.
    const cv::Vec4f candidate(cx + CAPSTAN_SHIFT_X, cy + CAPSTAN_SHIFT_Y, 1, 0);
    return drawShapes(picture, candidate, cv::Scalar(outlineShade(iP), 0, 0), templateSize.width - CAPSTAN_NARROWER,
                      templateSize.height - CAPSTAN_LOWER, 0, 0, 1);
}
