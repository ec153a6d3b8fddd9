/*
 * Decides frame by frame whether the capstan or tape area has really changed, allowing for camera
 * sway, changes of light and picture noise. startRobustScan picks textured patches away from both
 * areas and keeps their pictures and spectra; robustFrameDifference then measures the frame's
 * shift, gain and noise against them. The capstan test and, if it does not fire, the tape test use
 * those measurements to bring their crops back to the earlier position and light. RobustScan
 * carries references and jump histories from frame to frame, and the tests also share the globals
 * endTapeSaved and mediaPrevFrame, so frames must come in order after startRobustScan.
 * robustSummary and robustRecord condense the collected values into a JSON record.
 */
#include "scan/robust_difference.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "config/program_state.h"
#include "scan/area_reduction.h"
#include "scan/median_filter.h"
#include "util/plain_paths.h"

namespace {

// 1.4826 times the median absolute deviation is the standard deviation of a
// normal distribution.
constexpr double MAD_TO_SIGMA = 1.4826;
// Grey levels a patch's mean must lie within to measure a gain (not black,
// not clipped).
constexpr double PATCH_DARKEST = 24.0, PATCH_BRIGHTEST = 232.0;

// Takes its values by copy because nth_element reorders them. An empty list gives 0, so callers
// for whom 0 would mislead must check first. An even count gives the mean of the two middle
// values: 4, 1, 3, 2 gives (2 + 3) / 2 = 2.5.
double median(std::vector<double> values) {
    if (values.empty()) return 0.0;
    const size_t middle = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + static_cast<long>(middle), values.end());
    double upper = values[middle];
    if (values.size() % 2 == 1) return upper;
    // nth_element leaves nothing larger than upper before the middle, so the largest value there
    // is the lower of the two middle ones.
    const double lower = *std::max_element(values.begin(), values.begin() + static_cast<long>(middle));
    return (lower + upper) / 2.0;
}

// Grows with the frame by the same factor that later reduces the pictures, so a patch keeps
// roughly the same number of pixels once reduced.
int patchSide(int frameRows) {
    return std::max(MIN_PATCH_SIDE, static_cast<int>(std::lround(PATCH_SIDE * analysisScale(frameRows))));
}

// Keeps the centre and does not clip: the result can reach outside the frame, so whoever cuts
// pixels with it must check that first.
cv::Rect widened(const cv::Rect& r, int byX, int byY) {
    return cv::Rect(r.x - byX, r.y - byY, r.width + 2 * byX, r.height + 2 * byY);
}

// Size(0, 0) lets OpenCV derive the kernel from blurSigma, which must therefore be above zero;
// comparisonPicture checks this itself, takeStillReference relies on its caller.
cv::Mat blurred(const cv::Mat& picture, double blurSigma) {
    cv::Mat out;
    cv::GaussianBlur(picture, out, cv::Size(0, 0), blurSigma, blurSigma, cv::BORDER_REPLICATE);
    return out;
}

// Reads single-channel CV_32F. The deviations are taken from zero, not from the median of the
// differences, so an offset left over between two pictures counts as noise.
double medianAbsolute(const cv::Mat& difference) {
    std::vector<double> values;
    values.reserve(difference.total());
    for (int row = 0; row < difference.rows; ++row) {
        const float* p = difference.ptr<float>(row);
        for (int column = 0; column < difference.cols; ++column) values.push_back(std::abs(p[column]));
    }
    return median(std::move(values));
}

// The phase of the cross-power spectrum of two packed real transforms of one
// even size: reference times the conjugate of current, divided by its
// magnitude, value by value as cv::mulSpectrums (conjugate), the magnitudes and
// cv::divSpectrums compute it, at each step's precision (the products and the
// magnitudes from double precision, the division down the first and last
// columns in double precision, along the rows from single-precision sums). The
// first and last columns hold real values at their ends and pairs down the rows,
// the others pairs along the row. The products are stored before their
// magnitudes are taken: in one pass the compiler's vectoriser leaves out their
// rounding to single precision.
cv::Mat crossPowerPhase(const cv::Mat& reference, const cv::Mat& current) {
    // The even sizes matter: only then does the packed layout have real-only values in both its
    // first and its last column, as the loops below assume.
    CV_Assert(reference.type() == CV_32F && current.type() == CV_32F && reference.size() == current.size() &&
              reference.rows >= 2 && reference.cols >= 2 && reference.rows % 2 == 0 && reference.cols % 2 == 0);
    const int rows = reference.rows, cols = reference.cols;
    const auto productRe = [](float ar, float ai, float br, float bi) {
        return static_cast<float>(static_cast<double>(ar) * br + static_cast<double>(ai) * bi);
    };
    const auto productIm = [](float ar, float ai, float br, float bi) {
        return static_cast<float>(static_cast<double>(ai) * br - static_cast<double>(ar) * bi);
    };
    const auto magnitude = [](float re, float im) {
        return static_cast<float>(std::sqrt(static_cast<double>(re) * re + static_cast<double>(im) * im));
    };
    // eps keeps the divisions defined where a product is zero; the phase there comes out as 0 and
    // adds nothing to the correlation.
    const float eps = FLT_EPSILON, zero = 0.f;  // zero: the magnitude's imaginary part
    cv::Mat product(reference.size(), CV_32F);
    for (int row = 0; row < rows; ++row) {
        const float *a = reference.ptr<float>(row), *b = current.ptr<float>(row);
        float* p = product.ptr<float>(row);
        // Real and imaginary parts sit side by side from column 1 on: with 8 columns the pairs are
        // (1, 2), (3, 4) and (5, 6), leaving columns 0 and 7 for the loop below.
        for (int j = 1; j < cols - 1; j += 2) {
            p[j] = productRe(a[j], a[j + 1], b[j], b[j + 1]);
            p[j + 1] = productIm(a[j], a[j + 1], b[j], b[j + 1]);
        }
    }
    // The four corners are purely real, so a plain product does. Between them the real part lies
    // in an odd row and its imaginary part in the row below.
    for (const int column : {0, cols - 1}) {
        for (const int row : {0, rows - 1})
            product.at<float>(row, column) = reference.at<float>(row, column) * current.at<float>(row, column);
        for (int row = 1; row < rows - 1; row += 2) {
            const float ar = reference.at<float>(row, column), ai = reference.at<float>(row + 1, column);
            const float br = current.at<float>(row, column), bi = current.at<float>(row + 1, column);
            product.at<float>(row, column) = productRe(ar, ai, br, bi);
            product.at<float>(row + 1, column) = productIm(ar, ai, br, bi);
        }
    }
    cv::Mat phase(reference.size(), CV_32F);
    for (int row = 0; row < rows; ++row) {
        const float* p = product.ptr<float>(row);
        float* c = phase.ptr<float>(row);
        for (int j = 1; j < cols - 1; j += 2) {
            const float re = p[j], im = p[j + 1], m = magnitude(re, im);
            // Multiplying by m and dividing by m * m leaves a value of length about 1: 3 + 4i has
            // m = 5 and becomes 15/25 + 20/25 i, that is 0.6 + 0.8i. The sum is formed in float
            // before it is widened; widening earlier would change the last bits.
            const double denom = static_cast<double>(m * m + zero * zero + eps);
            c[j] = static_cast<float>(static_cast<double>(re * m + im * zero) / denom);
            c[j + 1] = static_cast<float>(static_cast<double>(im * m - re * zero) / denom);
        }
    }
    for (const int column : {0, cols - 1}) {
        for (const int row : {0, rows - 1}) {
            // A real value has no phase but its sign: the result is close to 1 or -1, or 0 for a
            // zero product.
            const float value = product.at<float>(row, column);
            phase.at<float>(row, column) = value / (std::abs(value) + eps);
        }
        for (int row = 1; row < rows - 1; row += 2) {
            const float re = product.at<float>(row, column), im = product.at<float>(row + 1, column);
            const float m = magnitude(re, im);
            const double denom =
                static_cast<double>(m) * m + static_cast<double>(zero) * zero + static_cast<double>(eps);
            phase.at<float>(row, column) =
                static_cast<float>((static_cast<double>(re) * m + static_cast<double>(im) * zero) / denom);
            phase.at<float>(row + 1, column) =
                static_cast<float>((static_cast<double>(im) * m - static_cast<double>(re) * zero) / denom);
        }
    }
    return phase;
}

// The peak of a correlation (even size) with its quadrants exchanged, so that
// no shift lies at the middle, as cv::minMaxLoc finds it there (the first
// highest value, row by row), and the weighted mean position of the 5x5 values
// around it (cut at the exchanged picture's edges): read in place, without the
// exchange.
cv::Point2d exchangedPeakCentroid(const cv::Mat& correlation) {
    const int rows = correlation.rows, cols = correlation.cols, cx = cols / 2, cy = rows / 2;
    // Maps a position in the exchanged picture to the stored one. With even sizes, moving by half
    // the size is the same in both directions, so one formula serves.
    const auto at = [&](int x, int y) { return correlation.at<float>((y + cy) % rows, (x + cx) % cols); };
    cv::Point peak;
    // Starts from the value at peak's initial position (0, 0); together with the strict comparison
    // below, this keeps the first of several equal maxima.
    float highest = at(0, 0);
    for (int y = 0; y < rows; ++y) {
        // Row y exchanged: the row half the height on (wrapping), its right
        // half first, then its left half.
        const float* p = correlation.ptr<float>((y + cy) % rows);
        for (int x = 0; x < cols; ++x) {
            // The wrap without a division: with 8 columns, x = 3 reads column 7 and x = 4 reads
            // column 0.
            const float value = p[x < cols - cx ? x + cx : x + cx - cols];
            if (value > highest) {
                highest = value;
                peak = cv::Point(x, y);
            }
        }
    }
    // Near an edge the window shrinks instead of wrapping: a peak at x = 1 uses columns 0 to 3.
    const int top = std::max(0, peak.y - 2), bottom = std::min(rows - 1, peak.y + 2);
    const int left = std::max(0, peak.x - 2), right = std::min(cols - 1, peak.x + 2);
    cv::Point2d centroid;
    double sum = 0.0;
    for (int y = top; y <= bottom; ++y)
        for (int x = left; x <= right; ++x) {
            const float value = at(x, y);
            centroid.x += static_cast<double>(x) * value;
            centroid.y += static_cast<double>(y) * value;
            sum += static_cast<double>(value);
        }
    // Keeps the division defined when the values around the peak add up to exactly zero.
    sum += DBL_EPSILON;
    return centroid / sum;
}

// Declared ahead because measurePatch and measurePatchKept call it before its definition further
// down.
PatchMeasure measureRegistered(cv::Point2d shift, const cv::Mat& referenceSharp, const cv::Mat& currentSharp,
                               const cv::Mat& referencePicture, const cv::Mat& currentPicture, int margin);

}  // namespace

// Patches are square, so the width serves for both directions. This is also the largest shift, in
// full-frame pixels, that measuring can report against one reference.
int patchMargin(const cv::Rect& patch) { return patch.width / 2; }

// The patch with room to move on each side: a patch of side 64 has margin 32 and a window of 128
// by 128. Registration looks at the whole window, gain and noise at its inner part.
cv::Rect patchWindow(const cv::Rect& patch) {
    const int margin = patchMargin(patch);
    return widened(patch, margin, margin);
}

// Lays a grid of squares over the frame, drops those near moving parts, too dark, too bright or
// too plain, then takes the most textured ones that are not close together. The result holds
// patches without their margins, in frame coordinates, and may be empty; measureCamera then keeps
// returning the reference's base state.
std::vector<cv::Rect> chooseStillPatches(const cv::Mat& frame, const cv::RotatedRect& tapeArea,
                                         const cv::RotatedRect& capstanArea) {
    std::vector<cv::Rect> chosen;
    if (frame.empty()) return chosen;
    const int side = patchSide(frame.rows);
    const cv::Rect inside(0, 0, frame.cols, frame.rows);
    const cv::Rect tape = tapeArea.boundingRect();
    // The strip spans the whole width and one tape height above and below: a tape box at y = 100
    // with height 20 rules out rows 80 to 139.
    const cv::Rect tapePath(0, tape.y - tape.height, frame.cols, 3 * tape.height);
    const cv::Rect capstanBox = capstanArea.boundingRect();
    // Half the box's size is added on each side, so the excluded area is twice as wide and twice
    // as high as the capstan's box.
    const cv::Rect capstan = widened(capstanBox, capstanBox.width / 2, capstanBox.height / 2);
    cv::Mat grey;
    if (frame.channels() == 3)
        cv::cvtColor(frame, grey, cv::COLOR_BGR2GRAY);
    else
        grey = frame;
    cv::Mat gx, gy;
    // Float output keeps negative slopes, which an 8-bit result would cut to 0.
    cv::Sobel(grey, gx, CV_32F, 1, 0);
    cv::Sobel(grey, gy, CV_32F, 0, 1);
    struct Candidate {
        cv::Rect rect;
        double texture;
    };
    std::vector<Candidate> candidates;
    const int margin = patchMargin(cv::Rect(0, 0, side, side));
    // The frame's edge: room for the margin and for a camera that sways.
    const int edge = 2 * margin;
    for (int y = edge; y + side + edge <= frame.rows; y += side) {
        for (int x = edge; x + side + edge <= frame.cols; x += side) {
            const cv::Rect patch(x, y, side, side);
            const cv::Rect window = patchWindow(patch);
            // The window is tested, not just the patch: something moving in the margin would
            // disturb the registration just as much.
            if ((window & inside) != window || (window & tapePath).area() > 0 || (window & capstan).area() > 0)
                continue;
            const double level = cv::mean(grey(patch))[0];
            if (level < PATCH_DARKEST || level > PATCH_BRIGHTEST) continue;
            // The weaker direction counts, since a patch with only vertical edges says nothing
            // about vertical movement. The Sobel weights on one side add up to 4, so the division
            // gives the grey-level difference between the two neighbours: a slope of 5 per pixel
            // gives 40, then 10.
            const double texture = std::min(cv::mean(cv::abs(gx(patch)))[0], cv::mean(cv::abs(gy(patch)))[0]) / 4.0;
            if (texture >= MIN_PATCH_TEXTURE) candidates.push_back({patch, texture});
        }
    }
    // Stable, so that patches of equal texture keep their grid order and the same frame gives the
    // same choice.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.texture > b.texture; });
    for (const Candidate& c : candidates) {
        if (static_cast<int>(chosen.size()) == MAX_STILL_PATCHES) break;
        // Close means less than two sides apart in both directions. With side 64, a patch at (192,
        // 192) is too close to one at (128, 128), while (256, 128) is not. This spreads the
        // patches, so that one local disturbance does not reach most of them.
        const bool near = std::any_of(chosen.begin(), chosen.end(), [&](const cv::Rect& other) {
            return std::abs(other.x - c.rect.x) < 2 * side && std::abs(other.y - c.rect.y) < 2 * side;
        });
        if (!near) chosen.push_back(c.rect);
    }
    return chosen;
}

// Patches are rectangles in the first frame's coordinates, so patchSource serves only if it has
// the same size; otherwise the first frame itself is searched.
std::vector<cv::Rect> scanStillPatches(const cv::Mat& patchSource, const cv::Mat& firstFrame,
                                       const cv::RotatedRect& tapeArea, const cv::RotatedRect& capstanArea) {
    const cv::Mat& source = !patchSource.empty() && patchSource.size() == firstFrame.size() ? patchSource : firstFrame;
    return chooseStillPatches(source, tapeArea, capstanArea);
}

// Works together with analysisScale: a frame of half ANALYSIS_ROWS gets half the blur and scale 1,
// one of twice ANALYSIS_ROWS gets the full blur and scale 2. The blur thus stays in proportion to
// the picture content.
double comparisonBlur(int frameRows) {
    return COMPARISON_BLUR * std::min(1.0, frameRows / static_cast<double>(ANALYSIS_ROWS));
}

double analysisScale(int frameRows) { return std::max(1.0, frameRows / static_cast<double>(ANALYSIS_ROWS)); }

// Reduces before blurring, so blurSigma is in reduced pixels. At scale 1 the reduced crop still
// shares the frame's pixels; convertTo writes to a new matrix, which is why the blur in place
// leaves the frame untouched. A blurSigma of 0 gives the sharp picture.
cv::Mat comparisonPicture(const cv::Mat& image, double blurSigma, double scale) {
    const cv::Mat reduced = reducedCrop(image, scale);
    cv::Mat grey;
    if (reduced.channels() == 3)
        cv::cvtColor(reduced, grey, cv::COLOR_BGR2GRAY);
    else
        grey = reduced;
    cv::Mat picture;
    grey.convertTo(picture, CV_32F);
    if (blurSigma > 0) cv::GaussianBlur(picture, picture, cv::Size(0, 0), blurSigma, blurSigma, cv::BORDER_REPLICATE);
    return picture;
}

// Fills sharp, pictures and spectra in the order of patches; measureCamera relies on the shared
// index. The windows must lie inside frame. base is the camera state of frame itself, to which
// later measurements are added.
void takeStillReference(StillReference& reference, const std::vector<cv::Rect>& patches, const cv::Mat& frame,
                        double blurSigma, double scale, const CameraState& base) {
    // measureCamera passes reference.patches itself here, so this list must not be cleared before
    // it is read, unlike the others.
    reference.patches = patches;
    reference.blurSigma = blurSigma;
    reference.scale = scale;
    reference.base = base;
    reference.pictures.clear();
    reference.sharp.clear();
    for (const cv::Rect& patch : patches) {
        reference.sharp.push_back(comparisonPicture(frame(patchWindow(patch)), 0.0, scale));
        reference.pictures.push_back(blurred(reference.sharp.back(), blurSigma));
    }
    reference.spectra.clear();
    // One window serves all patches because they have the same side and so the same reduced size.
    if (!patches.empty()) cv::createHanningWindow(reference.hanning, reference.sharp[0].size(), CV_32F);
    for (const cv::Mat& sharp : reference.sharp)
        reference.spectra.push_back(registrationSpectrum(sharp, reference.hanning));
}

// The reference goes first, so the result says how far the content has moved since then;
// measureRegistered adds it to the centre when reading the current picture.
cv::Point2d registrationShiftPlain(const cv::Mat& referenceSharp, const cv::Mat& currentSharp, const cv::Mat& hanning) {
    // Copies: where the pictures already have a size the transform likes, the
    // phase correlation multiplies them by the window in place.
    return cv::phaseCorrelate(referenceSharp.clone(), currentSharp.clone(), hanning);
}

// Gives the packed spectrum of the windowed picture, padded with zeros at the right and bottom to
// a size the transform likes. An odd padded size gives an empty matrix, since crossPowerPhase
// needs even ones: a side of 130 is padded to 135. measureCamera then takes the plain path.
cv::Mat registrationSpectrum(const cv::Mat& picture, const cv::Mat& hanning) {
    CV_Assert(picture.type() == CV_32F && hanning.type() == CV_32F && picture.size() == hanning.size());
    const int rows = cv::getOptimalDFTSize(picture.rows), cols = cv::getOptimalDFTSize(picture.cols);
    if (rows % 2 == 1 || cols % 2 == 1) return cv::Mat();
    cv::Mat windowed;
    // Writes to a matrix of its own: the sharp picture is needed unweighted afterwards for the
    // gain.
    cv::multiply(hanning, picture, windowed);
    if (rows != picture.rows || cols != picture.cols)
        cv::copyMakeBorder(windowed, windowed, 0, rows - picture.rows, 0, cols - picture.cols, cv::BORDER_CONSTANT,
                           cv::Scalar::all(0));
    cv::Mat spectrum;
    cv::dft(windowed, spectrum, cv::DFT_REAL_OUTPUT);
    return spectrum;
}

// Same measurement as registrationShiftPlain, but the reference's transform is not repeated for
// each frame. Both pictures must have been given the same hanning window.
cv::Point2d registrationShift(const cv::Mat& referenceSpectrum, const cv::Mat& currentSharp, const cv::Mat& hanning) {
    const cv::Mat currentSpectrum = registrationSpectrum(currentSharp, hanning);
    CV_Assert(!referenceSpectrum.empty() && referenceSpectrum.size() == currentSpectrum.size() &&
              referenceSpectrum.type() == CV_32F);
    cv::Mat phase = crossPowerPhase(referenceSpectrum, currentSpectrum);
    // Left unscaled: a common factor changes neither the position of the peak nor the weighted
    // mean around it.
    cv::idft(phase, phase);
    const cv::Point2d centre(phase.cols / 2.0, phase.rows / 2.0);
    // The product with the conjugate of current puts the peak opposite to the movement: content
    // moved 3 pixels to the right peaks 3 left of the centre, and the subtraction turns this into
    // +3.
    return centre - exchangedPeakCentroid(phase);
}

PatchMeasure measurePatch(const cv::Mat& referenceSharp, const cv::Mat& currentSharp, const cv::Mat& referencePicture,
                          const cv::Mat& currentPicture, const cv::Mat& hanning, int margin) {
    return measureRegistered(registrationShiftPlain(referenceSharp, currentSharp, hanning), referenceSharp,
                             currentSharp, referencePicture, currentPicture, margin);
}

// Differs from measurePatch only in how the shift is found; gain and noise come from the same
// code.
PatchMeasure measurePatchKept(const cv::Mat& referenceSharp, const cv::Mat& referenceSpectrum,
                              const cv::Mat& currentSharp, const cv::Mat& referencePicture,
                              const cv::Mat& currentPicture, const cv::Mat& hanning, int margin) {
    return measureRegistered(registrationShift(referenceSpectrum, currentSharp, hanning), referenceSharp, currentSharp,
                             referencePicture, currentPicture, margin);
}

namespace {

// Gain comes from the sharp pictures, noise from the blurred ones, both over the inner part with
// the current picture read at the shifted place. shift and margin are in reduced pixels.
PatchMeasure measureRegistered(cv::Point2d shift, const cv::Mat& referenceSharp, const cv::Mat& currentSharp,
                               const cv::Mat& referencePicture, const cv::Mat& currentPicture, int margin) {
    PatchMeasure m;
    // A shift beyond the margin is no registration.
    m.shift =
        cv::Point2d(std::clamp(shift.x, -1.0 * margin, 1.0 * margin), std::clamp(shift.y, -1.0 * margin, 1.0 * margin));
    // Leaves a margin on each side, so the moved patch still falls within the window: of 128
    // pixels with margin 32 the inner 64 remain, and a shift of 32 reads about 64 to 128.
    const cv::Size inner(referenceSharp.cols - 2 * margin, referenceSharp.rows - 2 * margin);
    const cv::Point2f centre(referenceSharp.cols / 2.0f, referenceSharp.rows / 2.0f);
    const cv::Point2f moved = centre + cv::Point2f(static_cast<float>(m.shift.x), static_cast<float>(m.shift.y));
    cv::Mat before, after;
    // The reference is read by the same interpolation even though it does not move. Otherwise the
    // smoothing of half-pixel positions would affect only one of the pictures and show up as
    // noise.
    cv::getRectSubPix(referenceSharp, inner, centre, before);
    cv::getRectSubPix(currentSharp, inner, moved, after);
    const double meanBefore = cv::mean(before)[0], meanAfter = cv::mean(after)[0];
    // A nearly black reference would make the ratio meaningless; returning before usable is set
    // makes measureCamera skip the patch.
    if (meanBefore < 1.0) return m;
    m.usable = true;
    m.gain = meanAfter / meanBefore;
    // measureCamera passes an empty picture when no noise is wanted.
    if (currentPicture.empty()) return m;
    cv::getRectSubPix(referencePicture, inner, centre, before);
    cv::getRectSubPix(currentPicture, inner, moved, after);
    // Undoing the gain first keeps a change of light out of the noise: with gain 1.1, a pixel
    // going from 100 to 112 differs by 101.8 - 100 = 1.8, not by 12.
    m.noise = MAD_TO_SIGMA * medianAbsolute(after / m.gain - before);
    return m;
}

}  // namespace

// Measures each patch against the reference and takes medians, so that a few disturbed patches do
// not decide. The result is relative to the start of the scan, with the shift in full-frame
// pixels, since the reference's base is added in. If no patch is usable, it returns that base
// unchanged. It can replace the reference, so frames must be measured in order.
CameraState measureCamera(StillReference& reference, const cv::Mat& frame, bool withNoise) {
    std::vector<double> gains, xs, ys;
    std::vector<PatchMeasure> measures;
    const bool plain = plainPathsRequested();
    for (size_t i = 0; i < reference.patches.size(); ++i) {
        const cv::Mat sharp = comparisonPicture(frame(patchWindow(reference.patches[i])), 0.0, reference.scale);
        const cv::Mat current = withNoise ? blurred(sharp, reference.blurSigma) : cv::Mat();
        // The margin in reduced pixels, rounded down so that it does not exceed the room there is:
        // 45 at scale 2 gives 22.
        const int margin = static_cast<int>(std::floor(patchMargin(reference.patches[i]) / reference.scale));
        const PatchMeasure m =
            plain || reference.spectra[i].empty()
                ? measurePatch(reference.sharp[i], sharp, reference.pictures[i], current, reference.hanning, margin)
                : measurePatchKept(reference.sharp[i], reference.spectra[i], sharp, reference.pictures[i], current,
                                   reference.hanning, margin);
        // Unusable patches are kept as well; the noise loop below skips them by their flag.
        measures.push_back(m);
        if (!m.usable) continue;
        gains.push_back(m.gain);
        xs.push_back(m.shift.x * reference.scale);
        ys.push_back(m.shift.y * reference.scale);
    }
    CameraState relative;
    relative.patchesUsed = static_cast<int>(gains.size());
    if (gains.empty()) return reference.base;
    relative.gain = median(gains);
    relative.shift = cv::Point2d(median(xs), median(ys));
    // The noise of each patch with the common gain undone: a patch that is not
    // still after all stands out, and the median leaves it.
    std::vector<double> noises;
    // Each noise was measured after dividing by the patch's own gain. Noise 2 from a patch with
    // gain 1.2 becomes 2.4 when the common gain is 1.0.
    for (size_t i = 0; i < measures.size(); ++i)
        if (measures[i].usable) noises.push_back(measures[i].noise * measures[i].gain / relative.gain);
    relative.noise = median(noises);

    CameraState now;
    // Gains multiply and shifts add: a base of 1.1 and a relative gain of 0.9 give 0.99.
    now.gain = reference.base.gain * relative.gain;
    now.shift = reference.base.shift + relative.shift;
    now.noise = relative.noise;
    now.patchesUsed = relative.patchesUsed;
    const int margin = reference.patches.empty() ? 0 : patchMargin(reference.patches[0]);
    // Takes a new reference before the shift reaches the margin, where measureRegistered would cut
    // it off: with margin 32, beyond 24 pixels. Passing now as the new base keeps later results
    // relative to the start of the scan, so it has to be complete by this point.
    if (std::max(std::abs(relative.shift.x), std::abs(relative.shift.y)) > 0.75 * margin)
        takeStillReference(reference, reference.patches, frame, reference.blurSigma, reference.scale, now);
    return now;
}

// At scale 1 or below the result shares the crop's pixels, so callers must not write to it.
// Otherwise sides are rounded, halves upwards, and kept at 1 or more: 301 columns at scale 2
// become 151.
cv::Mat reducedCrop(const cv::Mat& crop, double scale) {
    if (scale <= 1.0) return crop;
    return areaReduced(crop, cv::Size(std::max(1, static_cast<int>(std::lround(crop.cols / scale))),
                                      std::max(1, static_cast<int>(std::lround(crop.rows / scale)))));
}

// Moves the crop's content back by the camera's shift. shift is in frame directions but in the
// crop's pixels, so a reduced crop needs a shift divided by the same scale.
cv::Mat registeredCrop(const cv::Mat& crop, const cv::RotatedRect& area, cv::Point2d shift) {
    // Skips shifts too small to matter, which also spares the crop the slight softening of
    // interpolation.
    if (std::abs(shift.x) < 0.01 && std::abs(shift.y) < 0.01) return crop;
    const cv::Mat turn = areaRotation(area);
    // Turns the shift into the crop's own axes. The matrix's third column is left out because a
    // shift is a difference between two points, which a translation does not change.
    const double dx = turn.at<double>(0, 0) * shift.x + turn.at<double>(0, 1) * shift.y;
    const double dy = turn.at<double>(1, 0) * shift.x + turn.at<double>(1, 1) * shift.y;
    const cv::Mat back = (cv::Mat_<double>(2, 3) << 1, 0, -dx, 0, 1, -dy);
    cv::Mat moved;
    cv::warpAffine(crop, moved, back, crop.size(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    return moved;
}

// Drops the rows at both long edges, where neighbouring content can slip in, and then removes
// small glints with a median filter.
cv::Mat tapeStatisticsPicture(const cv::Mat& registeredCrop) {
    const int edge = static_cast<int>(std::floor(registeredCrop.rows * EDGE_ROWS_SHARE));
    const cv::Mat middle = registeredCrop.rowRange(edge, registeredCrop.rows - edge);
    // 2k + 1 is odd, as a centred filter needs, and so are both limits: k = 0 becomes 3, k = 1
    // gives 3, k = 2 gives 5 and k = 3 is cut from 7 to 5.
    const int side = std::clamp(2 * static_cast<int>(std::lround(registeredCrop.rows * GLINT_SHARE / 2.0)) + 1, 3, 5);
    return medianFiltered(middle, side);
}

// Sorts each channel and averages what remains after dropping cut values at both ends: of 100
// values with cut 10, the middle 80. The sums are whole numbers, held exactly in a double, so it
// agrees with the histogram form below.
cv::Vec3d trimmedChannelMeansPlain(const cv::Mat& crop, double gain) {
    CV_Assert(crop.type() == CV_8UC3);
    cv::Vec3d means;
    const size_t n = crop.total();
    const size_t cut = static_cast<size_t>(std::floor(n * TRIM_SHARE));
    for (int channel = 0; channel < 3; ++channel) {
        std::vector<int> values;
        values.reserve(n);
        for (int row = 0; row < crop.rows; ++row) {
            const cv::Vec3b* p = crop.ptr<cv::Vec3b>(row);
            for (int column = 0; column < crop.cols; ++column) values.push_back(p[column][channel]);
        }
        std::sort(values.begin(), values.end());
        double sum = 0;
        for (size_t i = cut; i < n - cut; ++i) sum += values[i];
        means[channel] = n > 2 * cut ? sum / static_cast<double>(n - 2 * cut) / gain : 0.0;
    }
    return means;
}

// Gets the same means from one pass over the pixels and 256 counts per channel, without sorting.
// Dividing by gain brings them back to the light at the start of the scan. An empty crop gives
// zeros.
cv::Vec3d trimmedChannelMeans(const cv::Mat& crop, double gain) {
    CV_Assert(crop.type() == CV_8UC3);
    std::array<std::array<long, 256>, 3> histogram{};
    for (int row = 0; row < crop.rows; ++row) {
        const uchar* p = crop.ptr<uchar>(row);
        for (int column = 0; column < 3 * crop.cols; column += 3) {
            ++histogram[0][p[column]];
            ++histogram[1][p[column + 1]];
            ++histogram[2][p[column + 2]];
        }
    }
    const long n = static_cast<long>(crop.total());
    const long cut = static_cast<long>(std::floor(n * TRIM_SHARE));
    cv::Vec3d means;
    for (int channel = 0; channel < 3; ++channel) {
        // The values ranked cut .. n - cut - 1, taken from the histogram.
        long rank = 0;
        double sum = 0;
        for (int value = 0; value < 256; ++value) {
            const long count = histogram[channel][value];
            // Each grey value covers the ranks rank to rank + count - 1, cut here to the part that
            // is kept. With n = 10 and cut = 2, four pixels starting at rank 1 count as three,
            // ranks 2 to 4.
            const long from = std::max(rank, cut), to = std::min(rank + count, n - cut);
            if (to > from) sum += static_cast<double>(value) * (to - from);
            rank += count;
        }
        means[channel] = n > 2 * cut ? sum / static_cast<double>(n - 2 * cut) / gain : 0.0;
    }
    return means;
}

// A sum, not a mean: a grey step of 2 in all channels counts as 6, and limits on brightness jumps
// have to be set on that scale.
double robustBrightness(const cv::Vec3d& means) { return means[0] + means[1] + means[2]; }

// Removes the change common to all channels, so plain brightening does not count: (10, 10, 10)
// gives 0, while (12, 0, 0) has a common part of 4 and gives 8 + 4 + 4 = 16.
double colourDistance(const cv::Vec3d& before, const cv::Vec3d& after) {
    const cv::Vec3d change = after - before;
    const double common = (change[0] + change[1] + change[2]) / 3.0;
    return std::abs(change[0] - common) + std::abs(change[1] - common) + std::abs(change[2] - common);
}

// Gives the percentage, 0 to 100, of pixels that still differ by more than tolerance once shift
// and gain are undone. Both are relative to the moment reference was taken, with shift in the
// pixels of these pictures.
double changedBeyondTolerance(const cv::Mat& reference, const cv::Mat& current, cv::Point2d shift, double gain,
                              double tolerance) {
    CV_Assert(reference.type() == CV_32F && current.type() == CV_32F && reference.size() == current.size());
    if (reference.empty()) return 0.0;
    // Moved back by shift: the reference's content where the reference had it.
    const cv::Mat back = (cv::Mat_<double>(2, 3) << 1, 0, -shift.x, 0, 1, -shift.y);
    cv::Mat moved;
    cv::warpAffine(current, moved, back, current.size(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    const cv::Mat difference = cv::abs(moved / gain - reference);
    return 100.0 * cv::countNonZero(difference > tolerance) / static_cast<double>(reference.total());
}

// The floor keeps a very quiet picture, or a noise of 0, from making tiny differences count as
// change.
double noiseTolerance(double noise) { return std::max(TOLERANCE_FLOOR, NOISE_TOLERANCE_FACTOR * noise); }

// The history can raise the limit but not lower it below fixedLimit: a restless tape needs a
// bigger jump to fire. Until there are enough values, the fixed limit stands alone.
double jumpLimit(const JumpHistory& history, double fixedLimit) {
    if (history.values.size() < MIN_JUMP_HISTORY) return fixedLimit;
    return std::max(fixedLimit, JUMP_SPREAD_FACTOR * MAD_TO_SIGMA * median(history.values));
}

// Keeps the last JUMP_HISTORY sizes in a ring. next also advances while the list fills, so it is
// back at 0, the oldest entry, when overwriting starts. Signs are dropped because jumpLimit takes
// the median as a spread.
void rememberJump(JumpHistory& history, double value) {
    if (history.values.size() < JUMP_HISTORY)
        history.values.push_back(std::abs(value));
    else
        history.values[history.next] = std::abs(value);
    history.next = (history.next + 1) % JUMP_HISTORY;
}

// Clears everything left from an earlier scan. Even when the patches are chosen on patchSource,
// their reference pictures come from firstFrame, which becomes the zero point for gain and shift.
void startRobustScan(RobustScan& scan, const cv::Mat& patchSource, const cv::Mat& firstFrame,
                     const cv::RotatedRect& tapeArea, const cv::RotatedRect& capstanArea) {
    scan = RobustScan();
    takeStillReference(scan.still, scanStillPatches(patchSource, firstFrame, tapeArea, capstanArea), firstFrame,
                       comparisonBlur(firstFrame.rows), analysisScale(firstFrame.rows));
}

// The frame regions measureCamera reads. They hold for the whole scan, because a renewed reference
// keeps the same patches.
std::vector<cv::Rect> robustWindows(const RobustScan& scan) {
    std::vector<cv::Rect> windows;
    for (const cv::Rect& patch : scan.still.patches) windows.push_back(patchWindow(patch));
    return windows;
}

namespace {

// Compares the capstan area with how it looked when this test first ran, not with the previous
// frame, so a slow change adds up until it passes the threshold.
bool robustCapstanTest(RobustScan& scan, const AreaCrops& crops, FrameMeasurement* measurement) {
    cv::Mat prevCrop, currentCrop;
    crops(prevCrop, currentCrop);
    const cv::Mat picture = comparisonPicture(currentCrop, scan.still.blurSigma, scan.still.scale);
    if (!scan.capstanReferenceTaken) {
        // The reference: this frame, the first the test looks at.
        scan.capstanReference = picture;
        // The camera state is kept with the picture, since later frames must be corrected by the
        // movement and gain since this moment, not since the start of the scan. On this first
        // frame the picture is compared with itself and the share is 0.
        scan.capstanReferenceCamera = scan.camera;
        scan.capstanReferenceTaken = true;
    }
    const CameraState& then = scan.capstanReferenceCamera;
    const double share =
        changedBeyondTolerance(scan.capstanReference, picture, (scan.camera.shift - then.shift) / scan.still.scale,
                               scan.camera.gain / then.gain, noiseTolerance(scan.camera.noise));
    if (measurement) measurement->capstanChangedPercent = share;
    return share > capstanThresholdPercentual;
}

// Fires when enough pixels changed and either brightness or colour jumped beyond its limit, or the
// brand rule applies. Whatever the outcome, it stores this frame's means for the next test, so it
// must run once per frame in order.
bool robustTapeTest(RobustScan& scan, const AreaCrops& crops, int msToEnd, FrameMeasurement* measurement) {
    const int area = areaWholePixels(rectTape);
    const float limit = thresholdLimit(area, tapeThresholdPercentual);
    cv::Mat prevCrop, currentCrop;
    crops(prevCrop, currentCrop);
    long long unused = 0;
    const int changed = countChangedPixels(prevCrop, currentCrop, unused);
    // The order matters: the crop is reduced first, so the shift is divided by the same scale, and
    // edges and glints are removed before averaging.
    const cv::Vec3d means =
        trimmedChannelMeans(tapeStatisticsPicture(registeredCrop(reducedCrop(currentCrop, scan.still.scale), rectTape,
                                                                 scan.camera.shift / scan.still.scale)),
                            scan.camera.gain);
    const float brightness = static_cast<float>(robustBrightness(means));

    bool decision = false;
    const char* rule = "";
    // Nothing to compare with before the first tape test (the standard test
    // compares with 0 there).
    const double jump = static_cast<double>(brightness) - mediaPrevFrame;
    // At speed a splice's edge takes about two frames to cross the tape area, so
    // its colour change is split between two tests, each half of it within the
    // noise of a dark, grainy tape: the colour is compared with the tape two
    // tests back (or since the last firing, which the minimum gap follows).
    const double colour = scan.tapeMeansTaken ? colourDistance(scan.colourReferenceMeans, means) : 0.0;
    // Worked out before this jump is remembered, so that a jump cannot raise the limit it is
    // judged by.
    const double brightnessLimit = jumpLimit(scan.brightnessJumps, BRIGHTNESS_JUMP);
    if (scan.tapeMeansTaken && !endTapeSaved && static_cast<float>(changed) > limit) {
        if (std::abs(jump) > brightnessLimit || colour > jumpLimit(scan.colourJumps, COLOUR_JUMP)) {
            decision = true;
            rule = RULE_TAPE;
        }
        // Checked whether or not a jump was found, and its name replaces RULE_TAPE when both
        // apply.
        if (brandRuleFires(msToEnd)) {
            decision = true;
            rule = RULE_BRAND;
        }
    }
    // Jumps that fired are left out: they are real changes and would raise the limits meant to
    // describe ordinary variation.
    if (scan.tapeMeansTaken && !decision) {
        rememberJump(scan.brightnessJumps, jump);
        rememberJump(scan.colourJumps, colour);
    }
    scan.brightnessLimits.push_back(brightnessLimit);
    if (measurement) {
        measurement->tapeChangedPercent = changedShare(changed, area);
        measurement->tapeMean = brightness;
        measurement->brightnessJump = jump;
        measurement->rule = rule;
    }
    mediaPrevFrame = brightness;
    // Must come before previousTapeMeans is overwritten. Tests A, B, C without a firing: A stores
    // itself, B is compared with A and keeps A as the reference, so C is compared with A too, two
    // tests back. A firing makes its own frame the new reference.
    scan.colourReferenceMeans = decision || !scan.tapeMeansTaken ? means : scan.previousTapeMeans;
    scan.previousTapeMeans = means;
    scan.tapeMeansTaken = true;
    return decision;
}

}  // namespace

// Measures the camera first because both tests correct their crops with it. A capstan firing sets
// endTapeSaved, which stops further capstan tests and tape firings, and returns before the tape
// test, leaving mediaPrevFrame and the tape means as they were.
bool robustFrameDifference(RobustScan& scan, const cv::Mat& currentFrame, const AreaCrops& capstanCrops,
                           const AreaCrops& tapeCrops, int msToEnd, FrameMeasurement* measurement) {
    // The noise is for the capstan test only.
    const bool capstanTest = !endTapeSaved && msToEnd < CAPSTAN_WINDOW_MS;
    scan.camera = measureCamera(scan.still, currentFrame, capstanTest);
    scan.gains.push_back(scan.camera.gain);
    if (capstanTest) scan.noises.push_back(scan.camera.noise);
    if (capstanTest && robustCapstanTest(scan, capstanCrops, measurement)) {
        endTapeSaved = true;
        if (measurement) measurement->rule = RULE_CAPSTAN;
        return true;
    }
    return robustTapeTest(scan, tapeCrops, msToEnd, measurement);
}

// Each group of values is filled in only if the scan collected some: noises stay empty when the
// capstan test never ran. Without any measured frame, only the number of patches is set.
RobustSummary robustSummary(const RobustScan& scan) {
    RobustSummary summary;
    summary.patches = static_cast<int>(scan.still.patches.size());
    if (scan.gains.empty()) return summary;
    summary.gainLow = *std::min_element(scan.gains.begin(), scan.gains.end());
    summary.gainHigh = *std::max_element(scan.gains.begin(), scan.gains.end());
    summary.gainMedian = median(scan.gains);
    if (!scan.noises.empty()) {
        summary.noiseMedian = median(scan.noises);
        summary.noiseHigh = *std::max_element(scan.noises.begin(), scan.noises.end());
    }
    summary.toleranceMedian = noiseTolerance(summary.noiseMedian);
    if (!scan.brightnessLimits.empty()) {
        summary.brightnessLimitMedian = median(scan.brightnessLimits);
        summary.brightnessLimitHigh = *std::max_element(scan.brightnessLimits.begin(), scan.brightnessLimits.end());
    }
    return summary;
}

nlohmann::json robustRecord(const RobustSummary& summary) {
    // Rounds to four decimals to keep the record readable: 1.234567 becomes 1.2346.
    const auto rounded = [](double value) { return std::round(value * 10000.0) / 10000.0; };
    return {{"Patches", summary.patches},
            {"Gain",
             {{"Low", rounded(summary.gainLow)},
              {"Median", rounded(summary.gainMedian)},
              {"High", rounded(summary.gainHigh)}}},
            {"NoiseGreyLevels", {{"Median", rounded(summary.noiseMedian)}, {"High", rounded(summary.noiseHigh)}}},
            {"ToleranceGreyLevels", rounded(summary.toleranceMedian)},
            {"BrightnessJumpLimit",
             {{"Median", rounded(summary.brightnessLimitMedian)}, {"High", rounded(summary.brightnessLimitHigh)}}}};
}
