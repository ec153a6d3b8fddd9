/*
 * Exercises three pieces of capstan location: filtering nearest-neighbour matches by distance
 * ratio, fitting a homography to point pairs, and drawing a box placed by a homography. Each test
 * feeds one function input built on the spot, so no test depends on another's result or on image
 * files.
 */
#include "areas/capstan.h"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

namespace {

cv::DMatch match(int query, int train, float distance) { return cv::DMatch(query, train, distance); }

TEST(RatioTestMatches, KeepsNearestClearlyBelowSecondInQueryOrder) {
    // The spacing of floats just above 1 is 2^-23, and just below 1 it is half that. Three steps
    // here become 4.5 of the finer steps after multiplying by 0.75, a tie that single precision
    // rounds to the even 4.
    const float secondJustAboveOne = 1.0f + 3 * std::ldexp(1.0f, -23);
    const std::vector<std::vector<cv::DMatch>> knn = {
        {match(0, 5, 0.5f), match(0, 6, 1.0f)},     // kept
        {match(1, 7, 0.75f), match(1, 8, 1.0f)},    // exactly the ratio: dropped
        {match(2, 9, 0.7499f), match(2, 3, 1.0f)},  // kept
        {match(3, 4, 0.1f)},                        // one neighbour only: dropped
        {},                                         // none: dropped
        // 0.75 * second is 0.75 + 4.5 units of the last place in double but
        // rounds to 0.75 + 4 units in single precision: not below, dropped.
        {match(5, 1, 0.75f + std::ldexp(1.0f, -22)), match(5, 2, secondJustAboveOne)},
        {match(6, 0, 2.0f), match(6, 1, 9.0f)},  // kept
    };
    const std::vector<cv::DMatch> kept = ratioTestMatches(knn);
    // Stops the test on a wrong count, since the lines below index three elements.
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_EQ(kept[0].queryIdx, 0);
    EXPECT_EQ(kept[0].trainIdx, 5);
    EXPECT_EQ(kept[1].queryIdx, 2);
    EXPECT_EQ(kept[1].trainIdx, 9);
    EXPECT_EQ(kept[2].queryIdx, 6);
    EXPECT_EQ(kept[2].trainIdx, 0);
}

TEST(CapstanHomography, NeedsFourPairs) {
    const std::vector<cv::Point2f> from = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    const std::vector<cv::Point2f> to = {{5, 7}, {15, 7}, {15, 17}, {5, 17}};
    EXPECT_TRUE(capstanHomography({from.begin(), from.begin() + 3}, {to.begin(), to.begin() + 3}).empty());
    EXPECT_TRUE(capstanHomography({}, {}).empty());

    // The target points are the source shifted by (5, 7), so (3, 4) must land on (8, 11).
    const cv::Mat homography = capstanHomography(from, to);
    ASSERT_FALSE(homography.empty());
    std::vector<cv::Point2f> projected;
    cv::perspectiveTransform(std::vector<cv::Point2f>{{3, 4}}, projected, homography);
    EXPECT_NEAR(projected[0].x, 8, 1e-3);
    EXPECT_NEAR(projected[0].y, 11, 1e-3);
}

struct CapstanCase {
    cv::Size templateSize;
    std::vector<cv::Point2f> projectedCorners;
    int iP;
    cv::Point2f centre;
    cv::Size2f size;
    // Blue comes first in the pixel: 255 for iP 0 and 191 for iP 1, a drop of 64.
    cv::Vec3b colour;
};

// The expected centre is the mean of the projected corners moved by (10, 45). In the second case
// the mean is (1010 / 4, 1590 / 4) = (252.5, 397.5), which gives (262.5, 442.5).
TEST(DrawCapstanArea, UprightBoxBelowTheProjectedTemplateCentre) {
    const CapstanCase cases[] = {
        {{300, 400}, {{100, 200}, {400, 200}, {400, 600}, {100, 600}}, 0, {260, 445}, {280, 310}, {255, 0, 0}},
        // A turned and tilted projection: the area stays upright, only the
        // mean of the corners counts.
        {{300, 400}, {{100, 200}, {420, 210}, {400, 600}, {90, 580}}, 1, {262.5f, 442.5f}, {280, 310}, {191, 0, 0}},
    };
    for (const auto& c : cases) {
        const std::vector<cv::Point2f> corners = {
            {0, 0},
            {static_cast<float>(c.templateSize.width), 0},
            {static_cast<float>(c.templateSize.width), static_cast<float>(c.templateSize.height)},
            {0, static_cast<float>(c.templateSize.height)}};
        // Four pairs fix the homography exactly, so it reproduces the table's corners; both lists
        // must run in the same order, from the top left through the top right.
        const cv::Mat homography = cv::getPerspectiveTransform(corners, c.projectedCorners);
        cv::Mat picture(800, 800, CV_8UC3, cv::Scalar(0, 0, 0));
        const cv::RotatedRect area = drawCapstanArea(picture, homography, c.templateSize, c.iP);
        EXPECT_NEAR(area.center.x, c.centre.x, 1e-3);
        EXPECT_NEAR(area.center.y, c.centre.y, 1e-3);
        EXPECT_EQ(area.size, c.size);
        EXPECT_EQ(area.angle, 0.0f);
        // For the first case this is (260 - 140, 445 - 155) = (120, 290), a pixel that the outline
        // must cover.
        const cv::Point topLeft(cvRound(area.center.x - c.size.width / 2), cvRound(area.center.y - c.size.height / 2));
        EXPECT_EQ(picture.at<cv::Vec3b>(topLeft), c.colour);
    }
}

}  // namespace
