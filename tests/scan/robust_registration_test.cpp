// The registration with the reference's spectrum kept against its plain form
// (cv::phaseCorrelate), on textured pictures moved by shifts of known size, at
// sizes the transform takes as they are and at sizes it pads; an odd size
// keeps no spectrum.

#include <cmath>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "scan/robust_difference.h"

namespace {

// A side x side cut from the middle of a blurred random texture (grey levels
// about 40..210, float) whose content is moved by shift (bilinear): what a
// patch's window sees of a deck the camera moved.
cv::Mat texture(int side, cv::Point2d shift, unsigned seed) {
    cv::Mat noise(cv::Size(3 * side, 3 * side), CV_32F);
    cv::RNG(seed).fill(noise, cv::RNG::NORMAL, 0.0, 1.0);
    cv::GaussianBlur(noise, noise, cv::Size(0, 0), 1.5);
    cv::normalize(noise, noise, 40, 210, cv::NORM_MINMAX);
    const cv::Mat by = (cv::Mat_<double>(2, 3) << 1, 0, shift.x, 0, 1, shift.y);
    cv::Mat out;
    cv::warpAffine(noise, out, by, noise.size(), cv::INTER_LINEAR, cv::BORDER_REFLECT);
    return out(cv::Rect(side, side, side, side)).clone();
}

// The shift of one patch alone against the shift put in: the window and the
// 5x5 centroid of the peak pull it by up to about a pixel (the scan takes the
// median of its patches).
constexpr double ONE_PATCH = 1.0;

TEST(RobustRegistration, KeptSpectrumGivesThePlainShift) {
    // The same steps in the same order on the same values: equal to the bit.
    // 64 and 48: the transform's own sizes (64: the scan's patches at 1080p and
    // 360 rows); 50 and 37 padded with zeros to 50 and 40 by its size rule.
    for (const int side : {64, 50, 37, 48}) {
        const cv::Mat reference = texture(side, {0, 0}, 11);
        cv::Mat hanning;
        cv::createHanningWindow(hanning, reference.size(), CV_32F);
        const cv::Mat spectrum = registrationSpectrum(reference, hanning);
        EXPECT_EQ(spectrum.rows, cv::getOptimalDFTSize(side));
        for (const cv::Point2d truth :
             {cv::Point2d(0, 0), cv::Point2d(1.3, -0.7), cv::Point2d(-2.6, 3.1), cv::Point2d(0.25, 0.5),
              cv::Point2d(-5.0, -4.0), cv::Point2d(7.4, 0), cv::Point2d(3, -2), cv::Point2d(0, 6)}) {
            const cv::Mat current = texture(side, truth, 11);
            const cv::Point2d plain = registrationShiftPlain(reference, current, hanning);
            const cv::Point2d kept = registrationShift(spectrum, current, hanning);
            EXPECT_EQ(kept.x, plain.x) << side << " " << truth;
            EXPECT_EQ(kept.y, plain.y) << side << " " << truth;
            // And it is the shift put in.
            EXPECT_NEAR(kept.x, truth.x, ONE_PATCH) << side << " " << truth;
            EXPECT_NEAR(kept.y, truth.y, ONE_PATCH) << side << " " << truth;
        }
        // Another picture altogether gives no shift of the reference's content
        // that the plain form would not give too.
        const cv::Mat other = texture(side, {0, 0}, 12);
        const cv::Point2d plain = registrationShiftPlain(reference, other, hanning);
        const cv::Point2d kept = registrationShift(spectrum, other, hanning);
        EXPECT_EQ(kept.x, plain.x) << side;
        EXPECT_EQ(kept.y, plain.y) << side;
    }
}

TEST(RobustRegistration, KeptSpectrumGivesThePlainShiftOnNoisyPatchesUnderOtherLight) {
    // What the scan sees: the reference patch, and the same deck moved,
    // brighter or darker, with the sensor's noise on it, many times over.
    for (const int side : {64, 48, 50}) {
        for (unsigned seed = 0; seed < 40; ++seed) {
            cv::RNG rng(seed);
            const cv::Mat reference = texture(side, {0, 0}, 100 + seed);
            const cv::Point2d truth(rng.uniform(-6.0, 6.0), rng.uniform(-6.0, 6.0));
            cv::Mat current, noise(side, side, CV_32F);
            texture(side, truth, 100 + seed).convertTo(current, CV_32F, rng.uniform(0.8, 1.2));
            rng.fill(noise, cv::RNG::NORMAL, 0.0, rng.uniform(0.5, 8.0));
            current += noise;
            cv::Mat hanning;
            cv::createHanningWindow(hanning, reference.size(), CV_32F);
            const cv::Point2d plain = registrationShiftPlain(reference, current, hanning);
            const cv::Point2d kept = registrationShift(registrationSpectrum(reference, hanning), current, hanning);
            EXPECT_EQ(kept.x, plain.x) << side << " " << seed;
            EXPECT_EQ(kept.y, plain.y) << side << " " << seed;
        }
    }
    // A patch gone black (a hand over the deck) has no peak: the plain form's
    // answer all the same.
    cv::Mat hanning;
    cv::createHanningWindow(hanning, cv::Size(64, 64), CV_32F);
    const cv::Mat reference = texture(64, {0, 0}, 7), black(64, 64, CV_32F, cv::Scalar(0));
    const cv::Point2d plain = registrationShiftPlain(reference, black, hanning);
    const cv::Point2d kept = registrationShift(registrationSpectrum(reference, hanning), black, hanning);
    EXPECT_EQ(kept.x, plain.x);
    EXPECT_EQ(kept.y, plain.y);
}

TEST(RobustRegistration, KeptSpectrumMeasuresThePatchAsThePlainForm) {
    const cv::Mat reference = texture(64, {0, 0}, 21);
    cv::Mat current;
    texture(64, {1.6, -2.2}, 21).convertTo(current, CV_32F, 1.05);
    cv::Mat hanning;
    cv::createHanningWindow(hanning, reference.size(), CV_32F);
    const int margin = 16;
    const PatchMeasure plain = measurePatch(reference, current, reference, current, hanning, margin);
    const PatchMeasure kept = measurePatchKept(reference, registrationSpectrum(reference, hanning), current, reference,
                                               current, hanning, margin);
    EXPECT_TRUE(plain.usable && kept.usable);
    EXPECT_EQ(kept.shift.x, plain.shift.x);
    EXPECT_EQ(kept.shift.y, plain.shift.y);
    EXPECT_EQ(kept.gain, plain.gain);
    EXPECT_EQ(kept.noise, plain.noise);
    EXPECT_NEAR(kept.gain, 1.05, 0.01);
}

TEST(RobustRegistration, OddTransformSizeKeepsNoSpectrum) {
    // 45 stays 45: the packed transform's layout and the plain form's centre
    // (half a pixel off there) are not those the kept form follows.
    cv::Mat hanning;
    cv::createHanningWindow(hanning, cv::Size(45, 45), CV_32F);
    EXPECT_TRUE(registrationSpectrum(texture(45, {0, 0}, 31), hanning).empty());
    cv::createHanningWindow(hanning, cv::Size(64, 64), CV_32F);
    EXPECT_FALSE(registrationSpectrum(texture(64, {0, 0}, 31), hanning).empty());
}

}  // namespace
