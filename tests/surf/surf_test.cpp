// Behaviour of detectAndComputeSurf: results, thresholds, sizes, errors and
// determinism.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/features2d.hpp>

#include "surf/own_surf.h"
#include "surf/surf.h"
#include "surf/surf_hessian.h"
#include "surf/surf_integral.h"
#include "surf_test_images.h"

namespace {

struct SurfResult {
    std::vector<cv::KeyPoint> keyPoints;
    cv::Mat descriptors;
};

SurfResult runSurf(const cv::Mat& grey, double threshold = 100, int octaves = 4, int layers = 3, bool extended = false,
                   bool upright = false) {
    SurfResult result;
    detectAndComputeSurf(grey, result.keyPoints, result.descriptors, threshold, octaves, layers, extended, upright);
    return result;
}

// The project's own SURF, for what depends on its conventions (size is the
// filter side, class_id the Laplacian's sign, order by octave).
SurfResult runOwnSurf(const cv::Mat& grey, double threshold = 100, int octaves = 4, int layers = 3) {
    SurfResult result;
    detectAndComputeOwnSurf(grey, result.keyPoints, result.descriptors, threshold, octaves, layers, false, false);
    return result;
}

bool sameKeyPoint(const cv::KeyPoint& a, const cv::KeyPoint& b) {
    return a.pt == b.pt && a.size == b.size && a.angle == b.angle && a.response == b.response && a.octave == b.octave &&
           a.class_id == b.class_id;
}

// Empty string when equal, else where the two results first differ.
std::string firstDifference(const SurfResult& a, const SurfResult& b) {
    if (a.keyPoints.size() != b.keyPoints.size()) {
        return std::to_string(a.keyPoints.size()) + " key points against " + std::to_string(b.keyPoints.size());
    }
    for (size_t k = 0; k < a.keyPoints.size(); ++k) {
        if (!sameKeyPoint(a.keyPoints[k], b.keyPoints[k])) {
            return "key point " + std::to_string(k) + " differs";
        }
    }
    if (a.descriptors.size() != b.descriptors.size() || a.descriptors.type() != b.descriptors.type()) {
        return "descriptor matrices differ in size or type";
    }
    for (int r = 0; r < a.descriptors.rows; ++r) {
        if (std::memcmp(a.descriptors.ptr(r), b.descriptors.ptr(r), a.descriptors.cols * a.descriptors.elemSize()) !=
            0) {
            return "descriptor " + std::to_string(r) + " differs";
        }
    }
    return "";
}

const cv::Mat& texture() {
    static const cv::Mat picture = surfTexture(cv::Size(480, 320), 11);
    return picture;
}

}  // namespace

TEST(Surf, KeyPointsAndDescriptorsHaveTheDocumentedForm) {
    for (const bool extended : {false, true}) {
        for (const bool upright : {false, true}) {
            SCOPED_TRACE(std::string(extended ? "extended" : "basic") + (upright ? ", upright" : ", rotating"));
            const SurfResult result = runSurf(texture(), 100, 4, 3, extended, upright);
            ASSERT_GT(result.keyPoints.size(), 50u);
            ASSERT_EQ(result.descriptors.type(), CV_32F);
            ASSERT_EQ(result.descriptors.rows, static_cast<int>(result.keyPoints.size()));
            ASSERT_EQ(result.descriptors.cols, extended ? 128 : 64);
            int turned = 0;
            for (size_t k = 0; k < result.keyPoints.size(); ++k) {
                const cv::KeyPoint& p = result.keyPoints[k];
                ASSERT_TRUE(p.pt.x >= 0 && p.pt.y >= 0 && p.pt.x < texture().cols && p.pt.y < texture().rows)
                    << "key point " << k << " at (" << p.pt.x << ", " << p.pt.y << ")";
                ASSERT_GE(p.size, 9.0f) << "key point " << k;
                ASSERT_GT(p.response, 100.0f) << "key point " << k;
                ASSERT_TRUE(p.angle >= 0.0f && p.angle < 360.0f) << "key point " << k << " angle " << p.angle;
                if (upright) {
                    ASSERT_EQ(p.angle, 0.0f) << "key point " << k;
                }
                turned += p.angle != 0.0f ? 1 : 0;
                ASSERT_NEAR(cv::norm(result.descriptors.row(static_cast<int>(k))), 1.0, 1e-5)
                    << "descriptor " << k << " is not of unit length";
            }
            if (!upright) {
                EXPECT_GT(turned, static_cast<int>(result.keyPoints.size()) * 9 / 10)
                    << "only " << turned << " of " << result.keyPoints.size() << " key points got an orientation";
            }
        }
    }
}

TEST(Surf, SameResultEveryRunAndAtEveryThreadCount) {
    const int threadsBefore = cv::getNumThreads();
    cv::setNumThreads(1);
    const SurfResult reference = runSurf(texture());
    for (const int threads : {1, 2, 3, 7, cv::getNumberOfCPUs()}) {
        cv::setNumThreads(threads);
        EXPECT_EQ(firstDifference(reference, runSurf(texture())), "") << "with " << threads << " threads";
    }
    cv::setNumThreads(threadsBefore);
}

TEST(Surf, AnImageViewGivesTheSameAsItsCopy) {
    // A view into a larger picture has rows farther apart than its width.
    const cv::Mat view = texture()(cv::Rect(37, 21, 301, 233));
    ASSERT_FALSE(view.isContinuous());
    EXPECT_EQ(firstDifference(runSurf(view.clone()), runSurf(view)), "");
}

TEST(Surf, HigherThresholdKeepsAStrictSubsetOfKeyPoints) {
    // The threshold only decides which extrema count, so every key point kept
    // at a threshold is also found, unchanged, at every lower one.
    const double thresholds[] = {10, 25, 100, 400, 1000};
    SurfResult lower = runSurf(texture(), thresholds[0]);
    for (size_t t = 1; t < std::size(thresholds); ++t) {
        const SurfResult higher = runSurf(texture(), thresholds[t]);
        EXPECT_LT(higher.keyPoints.size(), lower.keyPoints.size())
            << "threshold " << thresholds[t] << " against " << thresholds[t - 1];
        size_t found = 0;
        for (const cv::KeyPoint& p : higher.keyPoints) {
            for (const cv::KeyPoint& q : lower.keyPoints) {
                if (sameKeyPoint(p, q)) {
                    ++found;
                    break;
                }
            }
        }
        EXPECT_EQ(found, higher.keyPoints.size())
            << "of the key points at threshold " << thresholds[t] << ", only " << found << " of "
            << higher.keyPoints.size() << " are among those at " << thresholds[t - 1];
        lower = higher;
    }
    EXPECT_GT(lower.keyPoints.size(), 0u) << "the highest threshold left no key point to compare";
}

TEST(Surf, MoreOctavesAddKeyPointsAfterTheSameFirstOnes) {
    // A low threshold, so that the few large structures of the picture count.
    SurfResult fewer = runOwnSurf(texture(), 25, 1);
    for (int octaves = 2; octaves <= 4; ++octaves) {
        const SurfResult more = runOwnSurf(texture(), 25, octaves);
        ASSERT_GT(more.keyPoints.size(), fewer.keyPoints.size()) << octaves << " octaves against " << octaves - 1;
        for (size_t k = 0; k < fewer.keyPoints.size(); ++k) {
            ASSERT_TRUE(sameKeyPoint(fewer.keyPoints[k], more.keyPoints[k]))
                << "key point " << k << " with " << octaves << " octaves";
        }
        EXPECT_EQ(more.keyPoints.back().octave, octaves - 1);
        fewer = more;
    }
    // More layers per octave search more scales.
    EXPECT_GT(runSurf(texture(), 25, 4, 4).keyPoints.size(), runSurf(texture(), 25, 4, 2).keyPoints.size());
}

TEST(Surf, ImageTooSmallForTheOctavesGivesFewerKeyPoints) {
    // 120 pixels hold the filters of the first two octaves only (the third
    // needs 2 * 76 + 1 with its search margin).
    const cv::Mat small = surfTexture(cv::Size(120, 120), 5);
    const SurfResult fitting = runSurf(small, 100, 2);
    const SurfResult asked = runSurf(small, 100, 4);
    ASSERT_GT(fitting.keyPoints.size(), 0u);
    EXPECT_EQ(firstDifference(fitting, asked), "") << "octaves that do not fit must add nothing";
    const cv::Mat large = surfTexture(cv::Size(480, 480), 5);
    EXPECT_LT(asked.keyPoints.size(), runSurf(large, 100, 4).keyPoints.size());

    // Absurd counts cost nothing beyond the filters that fit (a map per asked
    // layer would need 58 GB here).
    EXPECT_EQ(firstDifference(asked, runSurf(small, 100, 1000)), "");
    const SurfResult manyLayers = runSurf(small, 100, 4, 1000000);
    EXPECT_GE(manyLayers.keyPoints.size(), asked.keyPoints.size());

    // Down to a single pixel: no key points, an empty descriptor matrix of the right form.
    for (const cv::Size size :
         {cv::Size(1, 1), cv::Size(9, 9), cv::Size(30, 30), cv::Size(1000, 3), cv::Size(3, 700)}) {
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
        cv::Mat tiny = surfTexture(cv::Size(std::max(size.width, 64), std::max(size.height, 64)), 3);
        tiny = tiny(cv::Rect(cv::Point(0, 0), size)).clone();
        const SurfResult none = runSurf(tiny);
        EXPECT_TRUE(none.keyPoints.empty());
        EXPECT_EQ(none.descriptors.rows, 0);
        EXPECT_EQ(none.descriptors.cols, 64);
        EXPECT_EQ(none.descriptors.type(), CV_32F);
    }
}

TEST(Surf, HessianHasTheScaleOfFiltersNormalisedLobeByLobe) {
    // Each lobe is a mean, so on a picture a x^2 + a y^2 around the centre the
    // box filters of lobe l give exactly the second derivative times l^2:
    // Dxx = Dyy = 2 a l^2 (the outer lobes' means, minus twice the middle's);
    // on c x y, Dxy = c (l + 1)^2 (the four quadrant boxes' means). The
    // threshold of the capstan search (100) is meant on this scale: dividing
    // every sum by the filter's area instead makes the determinant 23 to 29
    // times smaller. Coefficients keep the filter's window within 0..255.
    struct Case {
        int side;
        int curvature;  // a
        int twist;      // c
    };
    const Case cases[] = {{9, 7, 7}, {15, 2, 2}, {21, 1, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE("side " + std::to_string(c.side));
        const int lobe = c.side / 3;
        const int centre = 20;
        cv::Mat bowl(41, 41, CV_8UC1);
        cv::Mat saddle(41, 41, CV_8UC1);
        for (int y = 0; y < bowl.rows; ++y) {
            for (int x = 0; x < bowl.cols; ++x) {
                const int dx = x - centre;
                const int dy = y - centre;
                bowl.at<uchar>(y, x) = cv::saturate_cast<uchar>(c.curvature * (dx * dx + dy * dy));
                saddle.at<uchar>(y, x) = cv::saturate_cast<uchar>(128 + c.twist * dx * dy);
            }
        }
        const double straight = 2.0 * c.curvature * lobe * lobe;
        float trace = 0.0f;
        const float bowlDeterminant = surfHessianPlain(surfIntegral(bowl), centre, centre, c.side, &trace);
        EXPECT_NEAR(trace, 2.0 * straight, 1e-4 * straight);
        EXPECT_NEAR(bowlDeterminant, straight * straight, 1e-4 * straight * straight);
        const double mixed = static_cast<double>(c.twist) * (lobe + 1) * (lobe + 1);
        const float saddleDeterminant = surfHessianPlain(surfIntegral(saddle), centre, centre, c.side, &trace);
        EXPECT_NEAR(trace, 0.0, 1e-4);
        EXPECT_NEAR(saddleDeterminant, -0.81 * mixed * mixed, 1e-4 * mixed * mixed);
    }
}

TEST(Surf, FindsABlobAtItsPlaceAndScale) {
    // The lobe-normalised box-filter determinant of a Gaussian blob of sigma
    // peaks where the filter side is about 5.05 sigma: with G(a) the integral of
    // the unit Gaussian over [-a, a], the continuous filters give
    // ((G(1.5 l) - 3 G(0.5 l)) G(l - 0.5))^2 / (l (2 l - 1))^2, largest at lobe
    // l = 1.69 sigma. The sigmas put that peak within half a layer of a
    // sampled side (a peak midway between two is, rightly, found in neither).
    struct Case {
        double sigma;
        bool bright;
        cv::Point2f centre;
    };
    const Case cases[] = {{4.2, true, {60.3f, 70.6f}},
                          {6.0, false, {100.8f, 95.4f}},
                          {12.0, true, {120.2f, 119.7f}},
                          {20.0, false, {150.6f, 149.5f}}};
    for (const Case& c : cases) {
        SCOPED_TRACE("sigma " + std::to_string(c.sigma) + (c.bright ? " bright" : " dark"));
        const cv::Mat picture = gaussianBlob(cv::Size(300, 300), c.centre, c.sigma, c.bright);
        const SurfResult result = runOwnSurf(picture);
        ASSERT_FALSE(result.keyPoints.empty());
        const cv::KeyPoint* strongest = &result.keyPoints.front();
        for (const cv::KeyPoint& p : result.keyPoints) {
            strongest = p.response > strongest->response ? &p : strongest;
        }
        const double expectedSize = 5.05 * c.sigma;
        EXPECT_LT(cv::norm(strongest->pt - c.centre), 0.3)
            << "found at (" << strongest->pt.x << ", " << strongest->pt.y << ")";
        EXPECT_NEAR(strongest->size, expectedSize, 0.12 * expectedSize);
        EXPECT_EQ(strongest->class_id, c.bright ? -1 : 1) << "sign of the Laplacian";
    }
}

TEST(Surf, AnImageMatchedAgainstItselfKeepsEveryKeyPoint) {
    // Two key points alike in place, size and descriptor (one octave finding
    // what the next finds again) would fail the ratio test against each other.
    const cv::Mat pictures[] = {texture(), surfTexture(cv::Size(640, 360), 21), surfTexture(cv::Size(181, 245), 4)};
    for (const cv::Mat& picture : pictures) {
        SCOPED_TRACE(std::to_string(picture.cols) + "x" + std::to_string(picture.rows));
        const SurfResult result = runSurf(picture);
        ASSERT_GT(result.keyPoints.size(), 50u);
        std::vector<std::vector<cv::DMatch>> pairs;
        cv::BFMatcher(cv::NORM_L2).knnMatch(result.descriptors, result.descriptors, pairs, 2);
        int kept = 0;
        for (const auto& pair : pairs) {
            ASSERT_EQ(pair.size(), 2u);
            const bool passes = pair[0].distance < 0.75f * pair[1].distance;
            EXPECT_TRUE(passes && pair[0].trainIdx == pair[0].queryIdx)
                << "key point " << pair[0].queryIdx << " at (" << result.keyPoints[pair[0].queryIdx].pt.x << ", "
                << result.keyPoints[pair[0].queryIdx].pt.y << "): nearest " << pair[0].trainIdx << " at "
                << pair[0].distance << ", second at " << pair[1].distance;
            kept += passes && pair[0].trainIdx == pair[0].queryIdx;
        }
        EXPECT_EQ(kept, static_cast<int>(result.keyPoints.size()));
    }
}

TEST(Surf, ATurnBy90Or180DegreesKeepsEveryOrientation) {
    // 8k + 1 pixels each way: the sample grid of every octave maps onto
    // itself, so every key point is found again at its turned place and its
    // orientation must turn with it (within 10 degrees: rounding may tip a
    // near tie between neighbouring windows). Wavelets placed half a pixel off
    // the key point would see a different neighbourhood after the turn.
    const cv::Mat picture = surfTexture(cv::Size(481, 329), 12);
    const SurfResult before = runSurf(picture);
    ASSERT_GT(before.keyPoints.size(), 200u);
    for (const int quarterTurns : {1, 2}) {
        SCOPED_TRACE(std::to_string(90 * quarterTurns) + " degrees");
        cv::Mat turned;
        cv::rotate(picture, turned, quarterTurns == 1 ? cv::ROTATE_90_COUNTERCLOCKWISE : cv::ROTATE_180);
        const SurfResult after = runSurf(turned);
        EXPECT_EQ(after.keyPoints.size(), before.keyPoints.size());
        int compared = 0;
        for (const cv::KeyPoint& p : before.keyPoints) {
            const cv::Point2f target = quarterTurns == 1
                                           ? cv::Point2f(p.pt.y, picture.cols - 1 - p.pt.x)
                                           : cv::Point2f(picture.cols - 1 - p.pt.x, picture.rows - 1 - p.pt.y);
            const cv::KeyPoint* found = nullptr;
            for (const cv::KeyPoint& q : after.keyPoints) {
                if (cv::norm(q.pt - target) < 0.01 && std::abs(q.size - p.size) < 0.01f) {
                    found = &q;
                    break;
                }
            }
            ASSERT_NE(found, nullptr) << "key point at (" << p.pt.x << ", " << p.pt.y << ") not found again";
            // Turning the picture counter-clockwise turns every direction by
            // -90 degrees in the clockwise convention of the angles.
            double difference = std::fmod(found->angle - (p.angle - 90.0 * quarterTurns) + 720.0, 360.0);
            difference = std::min(difference, 360.0 - difference);
            EXPECT_LE(difference, 10.0) << "key point at (" << p.pt.x << ", " << p.pt.y << "), octave " << p.octave
                                        << ": " << p.angle << " became " << found->angle;
            ++compared;
        }
        EXPECT_EQ(compared, static_cast<int>(before.keyPoints.size()));
    }
}

TEST(Surf, RejectsAnEmptyOrNonGreyImageAndBadParameters) {
    struct Case {
        const char* what;
        cv::Mat image;
        int octaves;
        int layers;
        const char* message;
    };
    const Case cases[] = {
        {"empty", cv::Mat(), 4, 3, "empty"},
        {"colour", cv::Mat(64, 64, CV_8UC3, cv::Scalar::all(9)), 4, 3, "8-bit grey"},
        {"float", cv::Mat(64, 64, CV_32F, cv::Scalar(9)), 4, 3, "8-bit grey"},
        {"16-bit", cv::Mat(64, 64, CV_16U, cv::Scalar(9)), 4, 3, "8-bit grey"},
        {"no octave", cv::Mat(64, 64, CV_8U, cv::Scalar(9)), 0, 3, "octaves and layers"},
        {"no layer", cv::Mat(64, 64, CV_8U, cv::Scalar(9)), 4, 0, "octaves and layers"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<cv::KeyPoint> keyPoints;
        cv::Mat descriptors;
        try {
            detectAndComputeSurf(c.image, keyPoints, descriptors, 100, c.octaves, c.layers, false, false);
            ADD_FAILURE() << "no error";
        } catch (const cv::Exception& error) {
            EXPECT_NE(error.msg.find(c.message), std::string::npos) << error.msg;
            EXPECT_NE(error.msg.find("SURF"), std::string::npos) << error.msg;
        }
    }
}
