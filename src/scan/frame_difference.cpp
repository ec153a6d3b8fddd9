/*
 * Decides whether the picture changed enough between two frames, within one of two rotated areas,
 * to count as an event. A decision cuts both crops of an area, counts the pixels that differ,
 * compares the count with a percentage of the area, and for the tape area also asks the brightness
 * and brand rules. Both entry points run the same decision and differ in where the crops come from
 * and which counting form is used. The decision reads and changes shared state (endTapeSaved,
 * firstBrand, mediaPrevFrame), so frame pairs must come in playing order, each once: the
 * brightness rule compares with the mean left by an earlier call.
 */
#include "scan/frame_difference.h"

#include <cmath>
#include <utility>

#include <opencv2/imgproc.hpp>

#include "config/program_state.h"
#include "util/processor_level.h"

namespace {

constexpr uchar UNCHANGED = 255;
constexpr uchar CHANGED = 0;

// Both frames are cut with one rotation and one size, so a pixel position in one crop is the same
// place in the other and the crops can be compared directly.
void cutOutBoth(const cv::Mat& prevFrame, const cv::Mat& currentFrame, const cv::RotatedRect& area, cv::Mat& prevCrop,
                cv::Mat& currentCrop) {
    const cv::Size cropSize = areaCropSize(area);
    const cv::Mat rotation = areaRotation(area);
    prevCrop = cutOutArea(prevFrame, area, rotation, cropSize);
    currentCrop = cutOutArea(currentFrame, area, rotation, cropSize);
}

// The counts through the difference image: the reference form.
int countChangedThroughDifference(cv::Mat& prevCrop, cv::Mat& currentCrop, long long& brightnessSum) {
    const cv::Mat changes = difference(prevCrop, currentCrop);
    // 64 bits: a large area of bright pixels would overflow a 32-bit sum.
    brightnessSum = 0;
    int changed = 0;
    for (int row = 0; row < currentCrop.rows; ++row) {
        const cv::Vec3b* pixels = currentCrop.ptr<cv::Vec3b>(row);
        const cv::Vec3b* marks = changes.ptr<cv::Vec3b>(row);
        for (int column = 0; column < currentCrop.cols; ++column) {
            brightnessSum += pixels[column][0] + pixels[column][1] + pixels[column][2];
            // Channel 0 alone carries the mark; the other two channels of the difference image
            // still hold picture values.
            if (marks[column][0] == CHANGED) ++changed;
        }
    }
    return changed;
}

using CountChanges = int (*)(cv::Mat& prevCrop, cv::Mat& currentCrop, long long& brightnessSum);

int countChangedFused(cv::Mat& prevCrop, cv::Mat& currentCrop, long long& brightnessSum) {
    return countChangedPixels(prevCrop, currentCrop, brightnessSum);
}

// Takes the capstan decision from the changed count alone. The measurement may be null, and is
// filled whether or not the limit is passed.
bool capstanTest(const AreaCrops& crops, CountChanges count, FrameMeasurement* measurement) {
    const int area = areaWholePixels(rectCapstan);
    const float limit = thresholdLimit(area, capstanThresholdPercentual);
    cv::Mat prevCrop, currentCrop;
    crops(prevCrop, currentCrop);
    long long unused = 0;
    const int changed = count(prevCrop, currentCrop, unused);
    if (measurement) measurement->capstanChangedPercent = changedShare(changed, area);
    return static_cast<float>(changed) > limit;
}

bool tapeTest(const AreaCrops& crops, CountChanges count, int msToEnd, FrameMeasurement* measurement) {
    const int area = areaWholePixels(rectTape);
    const float limit = thresholdLimit(area, tapeThresholdPercentual);
    cv::Mat prevCrop, currentCrop;
    crops(prevCrop, currentCrop);
    long long brightnessSum = 0;
    const int changed = count(prevCrop, currentCrop, brightnessSum);
    const float mean = areaMeanBrightness(brightnessSum, area);

    bool decision = false;
    const char* rule = "";
    // Strictly above: with a limit of 500 pixels, 500 changed pixels do not count and 501 do.
    if (static_cast<float>(changed) > limit) {
        if (brightnessRuleFires(mean)) {
            decision = true;
            rule = RULE_TAPE;
        }
        // Not an else branch: the brand rule is asked even when brightness has already fired,
        // because asking it uses up firstBrand. When both fire, the brand name replaces the tape
        // name.
        if (brandRuleFires(msToEnd)) {
            decision = true;
            rule = RULE_BRAND;
        }
    }
    if (measurement) {
        measurement->tapeChangedPercent = changedShare(changed, area);
        measurement->tapeMean = mean;
        measurement->brightnessJump = static_cast<double>(mean) - mediaPrevFrame;
        measurement->rule = rule;
    }
    // Stored last, since the brightness rule and the recorded jump above need the earlier mean. It
    // is stored even when too few pixels changed, so the next comparison is with this frame.
    mediaPrevFrame = mean;
    return decision;
}

bool decide(const AreaCrops& capstanCrops, const AreaCrops& tapeCrops, CountChanges count, int msToEnd,
            FrameMeasurement* measurement) {
    // The order of the conditions matters: once endTapeSaved is set, or too far from the end, the
    // capstan crops are not cut at all. When the capstan fires, the tape test is skipped, so
    // mediaPrevFrame and firstBrand stay as they were.
    if (!endTapeSaved && msToEnd < CAPSTAN_WINDOW_MS && capstanTest(capstanCrops, count, measurement)) {
        endTapeSaved = true;
        if (measurement) measurement->rule = RULE_CAPSTAN;
        return true;
    }
    return tapeTest(tapeCrops, count, msToEnd, measurement);
}

}  // namespace

// For example, 5000 whole pixels at 10 percent give a limit of 500.
float thresholdLimit(int wholePixels, float thresholdPercentual) {
    return static_cast<float>(wholePixels) * thresholdPercentual / 100.0f;
}

bool brightnessRuleFires(float mean) {
    return mediaPrevFrame > mean + BRIGHTNESS_JUMP || mean - BRIGHTNESS_JUMP > mediaPrevFrame;
}

// Fires at most once per setting of firstBrand, which it clears on success. It therefore changes
// state and must be called only where its answer is used.
bool brandRuleFires(int msToEnd) {
    if (!(brands && firstBrand && firstInstant - static_cast<float>(msToEnd) > BRAND_DELAY_MS)) return false;
    firstBrand = false;
    return true;
}

// The product is truncated, while the crop rounds each side: 10.5 by 10.5 gives 110 here but a
// crop of 10 by 10. A changed share can thus miss 100 percent, or pass it, when every pixel
// differs.
int areaWholePixels(const cv::RotatedRect& area) { return static_cast<int>(area.size.width * area.size.height); }

double changedShare(int changed, int wholePixels) { return wholePixels > 0 ? 100.0 * changed / wholePixels : 0.0; }

// The division is in integers before the conversion, so 1000 over 3 pixels gives 333. The sum
// covers three channels, so a white area has a mean near 765, not 255.
float areaMeanBrightness(long long brightnessSum, int wholePixels) {
    // Over the area's whole pixels, not over the crop, which the rounding of
    // its size can make slightly larger or smaller.
    return wholePixels != 0 ? static_cast<float>(brightnessSum / wholePixels) : 0.0f;
}

// Below -45 degrees the sides are swapped to match the quarter turn areaCropAngle adds: 100 by 40
// at -80 degrees becomes a 40 by 100 crop turned by 10. Both functions must keep the same bound.
// Halves round to even in the default rounding mode, so 40.5 gives 40.
cv::Size areaCropSize(const cv::RotatedRect& area) {
    cv::Size size(static_cast<int>(std::nearbyint(area.size.width)),
                  static_cast<int>(std::nearbyint(area.size.height)));
    if (area.angle < -45.0f) std::swap(size.width, size.height);
    return size;
}

float areaCropAngle(const cv::RotatedRect& area) { return area.angle < -45.0f ? area.angle + 90.0f : area.angle; }

cv::Mat areaRotation(const cv::RotatedRect& area) {
    return cv::getRotationMatrix2D(area.center, areaCropAngle(area), 1.0);
}

// The turn is about the area's centre, which therefore stays in place and can serve again as the
// centre of the upright cut.
cv::Mat cutOutArea(const cv::Mat& frame, const cv::RotatedRect& area, const cv::Mat& rotation,
                   const cv::Size& cropSize) {
    cv::Mat rotated;
    cv::warpAffine(frame, rotated, rotation, frame.size(), cv::INTER_CUBIC, cv::BORDER_CONSTANT, cv::Scalar::all(0));
    cv::Mat crop;
    cv::getRectSubPix(rotated, cropSize, area.center, crop);
    return crop;
}

// Works on a copy, so currentCrop keeps its pixels for the brightness sum. A pixel is unchanged
// only if all three channels are equal.
cv::Mat difference(cv::Mat& prevCrop, cv::Mat& currentCrop) {
    cv::Mat result = currentCrop.clone();
    for (int row = 0; row < currentCrop.rows; ++row) {
        const cv::Vec3b* previous = prevCrop.ptr<cv::Vec3b>(row);
        const cv::Vec3b* current = currentCrop.ptr<cv::Vec3b>(row);
        cv::Vec3b* out = result.ptr<cv::Vec3b>(row);
        for (int column = 0; column < currentCrop.cols; ++column)
            out[column][0] = previous[column] == current[column] ? UNCHANGED : CHANGED;
    }
    return result;
}

// Rows 0, 2, 4 go to rows 0, 1, 2 of evenField, and rows 1, 3 to rows 0, 1 of oddField. Both
// fields must already have the source's width and type and enough rows, since each copy writes
// through a header of an existing row.
void separateFrame(cv::Mat source, cv::Mat& oddField, cv::Mat& evenField) {
    for (int row = 0; row < source.rows; ++row) {
        cv::Mat& field = row % 2 == 1 ? oddField : evenField;
        source.row(row).copyTo(field.row(row / 2));
    }
}

namespace {

// The loop is the scan's own work on every frame: built plain and, on x86,
// for AVX2 (util/processor_level.h chooses); integer counts and sums, so both
// give the same numbers.
__attribute__((always_inline)) inline int countChangedLoop(const cv::Mat& prevCrop, const cv::Mat& currentCrop,
                                                           long long& brightnessSum) {
    long long sum = 0;
    int changed = 0;
    for (int row = 0; row < currentCrop.rows; ++row) {
        const uchar* previous = prevCrop.ptr<uchar>(row);
        const uchar* current = currentCrop.ptr<uchar>(row);
        long long rowSum = 0;
        for (int column = 0; column < 3 * currentCrop.cols; column += 3) {
            rowSum += current[column] + current[column + 1] + current[column + 2];
            // Joined with | rather than || so that there is no branch per channel, which suits
            // vector code; a pixel adds 1 however many channels differ.
            changed += (previous[column] != current[column]) | (previous[column + 1] != current[column + 1]) |
                       (previous[column + 2] != current[column + 2]);
        }
        sum += rowSum;
    }
    brightnessSum = sum;
    return changed;
}

int countChangedPlain(const cv::Mat& prevCrop, const cv::Mat& currentCrop, long long& brightnessSum) {
    return countChangedLoop(prevCrop, currentCrop, brightnessSum);
}

#if defined(__x86_64__) && defined(__GNUC__)
// The loop is forced inline so that it is compiled here with this function's AVX2 target; this
// must be called only after the processor check.
__attribute__((target("avx2"))) int countChangedAvx2(const cv::Mat& prevCrop, const cv::Mat& currentCrop,
                                                     long long& brightnessSum) {
    return countChangedLoop(prevCrop, currentCrop, brightnessSum);
}
#endif

}  // namespace

int countChangedPixels(const cv::Mat& prevCrop, const cv::Mat& currentCrop, long long& brightnessSum) {
    CV_Assert(prevCrop.type() == CV_8UC3 && currentCrop.type() == CV_8UC3 && prevCrop.size() == currentCrop.size());
#if defined(__x86_64__) && defined(__GNUC__)
    if (processorLevel() == ProcessorLevel::AVX2) return countChangedAvx2(prevCrop, currentCrop, brightnessSum);
#endif
    return countChangedPlain(prevCrop, currentCrop, brightnessSum);
}

// The crops are cut from whole frames only when a test asks for them. The lambdas refer to this
// call's parameters and must not outlive it.
bool frameDifference(cv::Mat prevFrame, cv::Mat currentFrame, int msToEnd, FrameMeasurement* measurement) {
    const AreaCrops capstanCrops = [&](cv::Mat& prevCrop, cv::Mat& currentCrop) {
        cutOutBoth(prevFrame, currentFrame, rectCapstan, prevCrop, currentCrop);
    };
    const AreaCrops tapeCrops = [&](cv::Mat& prevCrop, cv::Mat& currentCrop) {
        cutOutBoth(prevFrame, currentFrame, rectTape, prevCrop, currentCrop);
    };
    return decide(capstanCrops, tapeCrops, countChangedThroughDifference, msToEnd, measurement);
}

bool frameDifferenceOfCrops(const AreaCrops& capstanCrops, const AreaCrops& tapeCrops, int msToEnd,
                            FrameMeasurement* measurement) {
    return decide(capstanCrops, tapeCrops, countChangedFused, msToEnd, measurement);
}
