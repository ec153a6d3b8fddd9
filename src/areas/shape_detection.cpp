#include "areas/shape_detection.h"

#include <iostream>

#include "config/program_state.h"

namespace {

constexpr const char* POSITIVE_PASS_MESSAGE = "Processing positive angles...";
constexpr const char* POSITIVE_NOT_FOUND_MESSAGE = "\e[0;31mNot found for positive angles.\e[0m";
constexpr const char* NEGATIVE_PASS_MESSAGE = "Processing negative angles...";
constexpr const char* NEGATIVE_NOT_FOUND_MESSAGE = "\e[0;31mNot found for negative angles.\e[0m";

// Position vote (first of the three) of candidate i.
int positionVote(const cv::Mat& votes, int i) { return votes.at<cv::Vec3i>(i)[0]; }

// One pass over the angle range already set in detector. The first detect runs
// at whatever threshold the detector holds; later ones at initialThreshold plus
// this pass's increment.
void detectionPass(const cv::Ptr<cv::GeneralizedHoughGuil>& detector, int initialThreshold,
                   std::vector<cv::Vec4f>& positions, cv::Mat& votes, const cv::Mat& searchImage,
                   const char* notFoundMessage) {
    size_t previousCount = 0;
    int increment = 0;
    int highestVote = 0;
    while (true) {
        detector->detect(searchImage, positions, votes);
        const size_t n = positions.size();
        if (n == 1) return;
        if (n == 0) {
            if (previousCount > 0) {
                // The last raise went past every candidate: one below it.
                detector->setPosThresh(initialThreshold + increment - 1);
                detector->detect(searchImage, positions, votes);
            } else if (areaFinderMessages) {
                std::cout << notFoundMessage << '\n';
            }
            return;
        }
        previousCount = n;
        for (size_t i = 0; i < n; ++i) {
            const int vote = positionVote(votes, static_cast<int>(i));
            if (vote > highestVote) highestVote = vote;
        }
        if (n > 10)
            increment += 5;
        else if (highestVote - (initialThreshold + increment) > 100)
            increment += 100;
        else
            increment += 1;
        detector->setPosThresh(initialThreshold + increment);
    }
}

}  // namespace

void detectShape(cv::Ptr<cv::GeneralizedHoughGuil> detector, cv::Mat templ, int initialThreshold,
                 std::vector<cv::Vec4f>& positionsPos, cv::Mat& votesPos, std::vector<cv::Vec4f>& positionsNeg,
                 cv::Mat& votesNeg, cv::Mat searchImage) {
    detector->setPosThresh(initialThreshold);
    detector->setTemplate(templ, cv::Point(-1, -1));

    detector->setMinAngle(0.0);
    detector->setMaxAngle(3.0);
    if (areaFinderMessages) std::cout << POSITIVE_PASS_MESSAGE << '\n';
    detectionPass(detector, initialThreshold, positionsPos, votesPos, searchImage, POSITIVE_NOT_FOUND_MESSAGE);

    // The threshold is left where the positive pass ended.
    detector->setMinAngle(357.0);
    detector->setMaxAngle(360.0);
    if (areaFinderMessages) std::cout << NEGATIVE_PASS_MESSAGE << '\n';
    detectionPass(detector, initialThreshold, positionsNeg, votesNeg, searchImage, NEGATIVE_NOT_FOUND_MESSAGE);
}

cv::RotatedRect drawShapes(cv::Mat picture, const cv::Vec4f& candidate, const cv::Scalar& colour, int templateWidth,
                           int templateHeight, int offsetX, int offsetY, float factor) {
    const float x = candidate[0], y = candidate[1], scale = candidate[2], angle = candidate[3];
    const cv::Point2f centre((x + offsetX) * factor, (y + offsetY) * factor);
    const cv::Size2f size(templateWidth * scale * factor, templateHeight * scale * factor);
    const cv::RotatedRect area(centre, size, angle);

    cv::Point2f corners[4];
    area.points(corners);
    for (int i = 0; i < 4; ++i)
        cv::line(picture, cv::Point(cvRound(corners[i].x), cvRound(corners[i].y)),
                 cv::Point(cvRound(corners[(i + 1) % 4].x), cvRound(corners[(i + 1) % 4].y)), colour, 2, cv::LINE_8, 0);
    return area;
}
