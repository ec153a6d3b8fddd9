// What the capstan search relies on: key points found again after turning and
// scaling, and matches that give the homography to within a pixel.

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>

#include "areas/capstan.h"
#include "surf_test_images.h"

namespace {

struct Features {
    std::vector<cv::KeyPoint> keyPoints;
    cv::Mat descriptors;
};

// The settings of the capstan search.
Features features(const cv::Mat& grey) {
    Features f;
    detectCapstanFeatures(grey, f.keyPoints, f.descriptors);
    return f;
}

cv::Point2d mapped(const cv::Matx33d& h, cv::Point2d p) {
    const cv::Vec3d q = h * cv::Vec3d(p.x, p.y, 1.0);
    return {q[0] / q[2], q[1] / q[2]};
}

cv::Matx33d homogeneous(const cv::Mat& affine) {
    return {affine.at<double>(0, 0),
            affine.at<double>(0, 1),
            affine.at<double>(0, 2),
            affine.at<double>(1, 0),
            affine.at<double>(1, 1),
            affine.at<double>(1, 2),
            0.0,
            0.0,
            1.0};
}

bool inside(cv::Point2d p, const cv::Mat& image, double margin) {
    return p.x >= margin && p.y >= margin && p.x <= image.cols - 1 - margin && p.y <= image.rows - 1 - margin;
}

// As the capstan search does it: FLANN two nearest neighbours, the ratio test,
// RANSAC homography from query to train positions. Empty when too few matches.
cv::Mat matchHomography(const Features& query, const Features& train, size_t& kept) {
    std::vector<std::vector<cv::DMatch>> pairs;
    cv::DescriptorMatcher::create(cv::DescriptorMatcher::FLANNBASED)
        ->knnMatch(query.descriptors, train.descriptors, pairs, 2);
    std::vector<cv::Point2f> from;
    std::vector<cv::Point2f> to;
    for (const cv::DMatch& match : ratioTestMatches(pairs)) {
        from.push_back(query.keyPoints[static_cast<size_t>(match.queryIdx)].pt);
        to.push_back(train.keyPoints[static_cast<size_t>(match.trainIdx)].pt);
    }
    kept = from.size();
    return capstanHomography(from, to);
}

// Largest distance between the corners of a w x h picture mapped by the
// estimated and by the true homography.
double cornerError(const cv::Mat& estimated, const cv::Matx33d& truth, int w, int h) {
    const cv::Matx33d found(estimated);
    double worst = 0.0;
    for (const cv::Point2d corner : {cv::Point2d(0, 0), cv::Point2d(w, 0), cv::Point2d(w, h), cv::Point2d(0, h)}) {
        worst = std::max(worst, cv::norm(mapped(found, corner) - mapped(truth, corner)));
    }
    return worst;
}

const cv::Mat& texture() {
    static const cv::Mat picture = surfTexture(cv::Size(640, 480), 7);
    return picture;
}

// The original and its copy turned by degrees (counter-clockwise on screen) and
// scaled about the centre, of the same size; affine receives the mapping.
cv::Mat turnedCopy(const cv::Mat& original, double degrees, double scale, cv::Mat& affine) {
    const cv::Point2f centre((original.cols - 1) * 0.5f, (original.rows - 1) * 0.5f);
    affine = cv::getRotationMatrix2D(centre, degrees, scale);
    cv::Mat changed;
    cv::warpAffine(original, changed, affine, original.size(), cv::INTER_CUBIC);
    return changed;
}

// A capstan with its pinch roller on their plate, drawn into frame with the
// plate's top-left corner at origin: a dark knurled rubber roller with a shiny
// hub and three screws, a bright steel shaft, a label and four rivets.
constexpr int PLATE_WIDTH = 180;
constexpr int PLATE_HEIGHT = 240;

void drawCapstan(cv::Mat& frame, cv::Point origin) {
    cv::Mat plate = frame(cv::Rect(origin, cv::Size(PLATE_WIDTH, PLATE_HEIGHT)));
    for (int y = 0; y < plate.rows; ++y) {
        for (int x = 0; x < plate.cols; ++x) {
            plate.at<uchar>(y, x) = cv::saturate_cast<uchar>(140 + 20 * std::sin(x * 0.13 + y * 0.02) + 0.15 * y);
        }
    }
    auto at = [&](cv::Point centre, int radius, double angle) {
        return centre +
               cv::Point(static_cast<int>(radius * std::cos(angle)), static_cast<int>(radius * std::sin(angle)));
    };
    const cv::Point roller = origin + cv::Point(80, 140);
    const cv::Point shaft = origin + cv::Point(150, 60);
    cv::circle(frame, roller, 62, cv::Scalar(30), -1, cv::LINE_AA);
    for (int k = 0; k < 36; ++k) {
        cv::line(frame, at(roller, 56, k * CV_PI / 18), at(roller, 62, k * CV_PI / 18), cv::Scalar(70), 2, cv::LINE_AA);
    }
    cv::circle(frame, roller, 24, cv::Scalar(190), -1, cv::LINE_AA);
    cv::circle(frame, roller, 9, cv::Scalar(50), -1, cv::LINE_AA);
    for (int k = 0; k < 3; ++k) {
        const cv::Point screw = at(roller, 40, k * 2 * CV_PI / 3 + 0.4);
        cv::circle(frame, screw, 5, cv::Scalar(160), -1, cv::LINE_AA);
        cv::circle(frame, screw, 2, cv::Scalar(40), -1, cv::LINE_AA);
    }
    cv::circle(frame, shaft, 13, cv::Scalar(235), -1, cv::LINE_AA);
    cv::circle(frame, shaft, 13, cv::Scalar(100), 2, cv::LINE_AA);
    cv::circle(frame, shaft + cv::Point(-4, -4), 3, cv::Scalar(255), -1, cv::LINE_AA);
    cv::rectangle(frame, cv::Rect(origin + cv::Point(14, 12), cv::Size(86, 24)), cv::Scalar(60), -1);
    cv::putText(frame, "CAPSTAN", origin + cv::Point(18, 30), cv::FONT_HERSHEY_SIMPLEX, 0.5, cv::Scalar(225), 1,
                cv::LINE_AA);
    for (int k = 0; k < 4; ++k) {
        cv::circle(frame, origin + cv::Point(12 + k * 52, 226), 4, cv::Scalar(90), -1, cv::LINE_AA);
    }
}

}  // namespace

TEST(SurfQuality, KeyPointsAreFoundAgainAfterTurningAndScaling) {
    // A key point counts as found again when the turned or scaled picture has
    // one within 2.5 pixels of its mapped place and within 30% of its mapped
    // size. Only key points whose neighbourhood lies inside both pictures count,
    // and whose mapped size the detector can find at all: the first searched
    // layer (side 15) reaches down to half a layer below it, side 12.
    constexpr double SMALLEST_SIZE = 12.0;
    struct Case {
        double degrees;
        double scale;
    };
    const Case cases[] = {{5, 1.0}, {15, 1.0}, {30, 1.0}, {90, 1.0}, {0, 0.8}, {0, 1.25}};
    const cv::Mat& original = texture();
    const Features before = features(original);
    ASSERT_GT(before.keyPoints.size(), 500u);
    std::ostringstream table;
    for (const Case& c : cases) {
        cv::Mat affine;
        const cv::Mat changed = turnedCopy(original, c.degrees, c.scale, affine);
        const Features after = features(changed);
        const cv::Matx33d truth = homogeneous(affine);
        int counted = 0;
        int found = 0;
        for (const cv::KeyPoint& p : before.keyPoints) {
            const cv::Point2d target = mapped(truth, p.pt);
            const double size = p.size * c.scale;
            if (!inside(p.pt, original, std::max(20.0, double(p.size))) ||
                !inside(target, changed, std::max(20.0, size)) || size < SMALLEST_SIZE) {
                continue;
            }
            ++counted;
            for (const cv::KeyPoint& q : after.keyPoints) {
                if (cv::norm(cv::Point2d(q.pt) - target) <= 2.5 && std::abs(q.size / size - 1.0) <= 0.3) {
                    ++found;
                    break;
                }
            }
        }
        const double percent = counted > 0 ? 100.0 * found / counted : 0.0;
        table << "  turned " << c.degrees << " deg, scaled " << c.scale << ": " << percent << "% (" << found << " of "
              << counted << ")\n";
        EXPECT_GT(counted, 100) << "too few key points to judge, turned " << c.degrees << " scaled " << c.scale;
        EXPECT_GE(percent, 60.0) << "turned " << c.degrees << " deg, scaled " << c.scale << ": only " << found << " of "
                                 << counted << " key points found again";
    }
    std::cout << "repeatability:\n" << table.str();
}

TEST(SurfQuality, MatchesGiveTheHomographyOfATurnedAndScaledCopy) {
    struct Case {
        double degrees;
        double scale;
    };
    // The box filters answer a little differently to a turned picture, which
    // moves key points by a few tenths of a pixel (more for large ones); the
    // corners, farthest from the centre, show the sum of it.
    const Case cases[] = {{20, 0.9}, {10, 1.1}, {-30, 1.0}, {90, 1.0}};
    const cv::Mat& original = texture();
    const Features before = features(original);
    for (const Case& c : cases) {
        cv::Mat affine;
        const cv::Mat changed = turnedCopy(original, c.degrees, c.scale, affine);
        size_t kept = 0;
        const cv::Mat estimated = matchHomography(before, features(changed), kept);
        ASSERT_FALSE(estimated.empty()) << "turned " << c.degrees << " scaled " << c.scale << ": only " << kept
                                        << " matches passed the ratio test";
        const double error = cornerError(estimated, homogeneous(affine), original.cols, original.rows);
        EXPECT_LT(error, 1.0) << "turned " << c.degrees << " deg, scaled " << c.scale << ": corners off by up to "
                              << error << " px (" << kept << " matches)";
        std::cout << "turned " << c.degrees << " deg, scaled " << c.scale << ": corners within " << error << " px, "
                  << kept << " matches\n";
    }
}

TEST(SurfQuality, LocatesACapstanTemplateInALargerNoisyFrame) {
    // As in the capstan search: the template is cut from a clean picture of the
    // deck, the frame is another, noisy, picture of it. The capstan area is
    // placed from the mean of the template's projected corners.
    struct Case {
        cv::Point origin;  // the plate's top-left corner in the frame
        double noise;      // standard deviation of the frame's noise, grey levels
        int seed;
    };
    const Case cases[] = {{{389, 93}, 4.0, 21}, {{37, 111}, 6.0, 22}, {{233, 17}, 8.0, 23}};
    for (const Case& c : cases) {
        cv::Mat scene = surfTexture(cv::Size(640, 360), c.seed);
        drawCapstan(scene, c.origin);
        cv::GaussianBlur(scene, scene, cv::Size(0, 0), 0.7);
        const cv::Mat capstan = scene(cv::Rect(c.origin, cv::Size(PLATE_WIDTH, PLATE_HEIGHT))).clone();
        cv::Mat noise(scene.size(), CV_16S);
        cv::RNG(static_cast<uint64_t>(c.seed)).fill(noise, cv::RNG::NORMAL, 0.0, c.noise);
        cv::Mat noisy;
        scene.convertTo(noisy, CV_16S);
        noisy += noise;
        cv::Mat frame;
        noisy.convertTo(frame, CV_8U);

        const Features templateFeatures = features(capstan);
        size_t kept = 0;
        const cv::Mat estimated = matchHomography(templateFeatures, features(frame), kept);
        ASSERT_FALSE(estimated.empty()) << "only " << kept << " matches passed the ratio test";
        const std::vector<cv::Point2f> corners = {
            {0, 0}, {PLATE_WIDTH, 0}, {PLATE_WIDTH, PLATE_HEIGHT}, {0, PLATE_HEIGHT}};
        std::vector<cv::Point2f> projected;
        cv::perspectiveTransform(corners, projected, estimated);
        const cv::Point2f centre = (projected[0] + projected[1] + projected[2] + projected[3]) * 0.25f;
        const cv::Point2f truth(c.origin.x + PLATE_WIDTH * 0.5f, c.origin.y + PLATE_HEIGHT * 0.5f);
        const double error = cv::norm(centre - truth);
        const double cornersOff =
            cornerError(estimated, cv::Matx33d(1, 0, c.origin.x, 0, 1, c.origin.y, 0, 0, 1), PLATE_WIDTH, PLATE_HEIGHT);
        EXPECT_LT(error, 1.0) << "template at (" << c.origin.x << ", " << c.origin.y << "), noise " << c.noise
                              << ": found at (" << centre.x << ", " << centre.y << "), " << error << " px off (" << kept
                              << " matches)";
        std::cout << "template at (" << c.origin.x << ", " << c.origin.y << "), noise " << c.noise << ": centre "
                  << error << " px off, corners within " << cornersOff << " px, " << kept << " matches of "
                  << templateFeatures.keyPoints.size() << " template key points\n";
    }
}
