#include "areas/capstan.h"

#include <opencv2/calib3d.hpp>

#include "areas/shape_detection.h"
#include "surf/surf.h"

std::vector<cv::DMatch> ratioTestMatches(const std::vector<std::vector<cv::DMatch>>& knnMatches) {
    const float ratio = 0.75f;
    std::vector<cv::DMatch> kept;
    for (const auto& neighbours : knnMatches)
        if (neighbours.size() >= 2 && neighbours[0].distance < ratio * neighbours[1].distance)
            kept.push_back(neighbours[0]);
    return kept;
}

void matchCapstanFeatures(const cv::Mat& capstanTemplate, const cv::Mat& greyFrame,
                          std::vector<cv::Point2f>& templatePoints, std::vector<cv::Point2f>& framePoints,
                          double& detectionMs) {
    templatePoints.clear();
    framePoints.clear();

    std::vector<cv::KeyPoint> templateKeyPoints, frameKeyPoints;
    cv::Mat templateDescriptors, frameDescriptors;
    cv::TickMeter meter;
    meter.start();
    detectAndComputeSurf(capstanTemplate, templateKeyPoints, templateDescriptors, 100, 4, 3, false, false);
    detectAndComputeSurf(greyFrame, frameKeyPoints, frameDescriptors, 100, 4, 3, false, false);
    meter.stop();
    detectionMs = meter.getTimeMilli();

    // Two neighbours per query are needed for the ratio test.
    if (templateDescriptors.empty() || frameDescriptors.rows < 2) return;

    const cv::Ptr<cv::DescriptorMatcher> matcher = cv::DescriptorMatcher::create(cv::DescriptorMatcher::FLANNBASED);
    std::vector<std::vector<cv::DMatch>> knnMatches;
    matcher->knnMatch(templateDescriptors, frameDescriptors, knnMatches, 2);

    for (const cv::DMatch& match : ratioTestMatches(knnMatches)) {
        templatePoints.push_back(templateKeyPoints[match.queryIdx].pt);
        framePoints.push_back(frameKeyPoints[match.trainIdx].pt);
    }
}

cv::Mat capstanHomography(const std::vector<cv::Point2f>& templatePoints, const std::vector<cv::Point2f>& framePoints) {
    if (templatePoints.size() < 4 || templatePoints.size() != framePoints.size()) return cv::Mat();
    return cv::findHomography(templatePoints, framePoints, cv::RANSAC, 3.0, cv::noArray(), 2000, 0.995);
}

cv::RotatedRect drawCapstanArea(cv::Mat picture, const cv::Mat& homography, cv::Size templateSize, int iP) {
    const float w = static_cast<float>(templateSize.width), h = static_cast<float>(templateSize.height);
    const std::vector<cv::Point2f> corners = {{0, 0}, {w, 0}, {w, h}, {0, h}};
    std::vector<cv::Point2f> projected(4);
    cv::perspectiveTransform(corners, projected, homography);

    const float cx = (projected[0].x + projected[1].x + projected[2].x + projected[3].x) / 4;
    const float cy = (projected[0].y + projected[1].y + projected[2].y + projected[3].y) / 4;
    const cv::Vec4f candidate(cx + 10, cy + 45, 1, 0);
    return drawShapes(picture, candidate, cv::Scalar(outlineShade(iP), 0, 0), templateSize.width - 20,
                      templateSize.height - 90, 0, 0, 1);
}
