#pragma once
// The robust comparison (vistrel --robust): the frame differencing made for
// real cameras. It takes the same two tests as frameDifference, in the same
// order and with the same program-wide state and thresholds, but
//   - light: the camera's gain is measured in every frame on still, textured
//     patches of the deck outside the tape's path and the capstan (chosen
//     once, from the middle frame) and divided out before comparing;
//   - noise: the same patches give the noise of the frame against its
//     reference; a pixel of the capstan test counts as changed only beyond a
//     tolerance of NOISE_TOLERANCE_FACTOR times that noise;
//   - brightness: the tape test compares trimmed means (TRIM_SHARE of the
//     pixels cut at each end, per channel, of the area's middle rows with
//     small spots taken out) instead of the mean, and also
//     their colour (against the tape two tests back), so that glints do not
//     move it and a splice of the tape's brightness in another hue is seen;
//   - motion: the patches are registered to their reference by phase
//     correlation (sub-pixel), which gives the camera's shift; the tape area
//     is moved back by it before its statistics are taken; the capstan
//     area is compared with a reference crop taken at the start of the
//     capstan test, shifted by the camera's motion since, so that neither
//     drift nor shake walk it away; both pictures are blurred first, so that a
//     key frame's recoding of every block stays within the noise.
// Once the capstan test has fired the tape has left the machine: the tape test
// goes on (its state as in the standard test) but reports nothing, as what the
// tape area then shows is the deck behind it.
// The tape test's count of changed pixels stays the standard one: a moving
// tape changes nearly every pixel from one frame to the next, and its
// threshold only keeps a tape that stands still quiet.
//
// Frames are 8-bit BGR. Coordinates are full-resolution frame pixels, origin
// top left, y down. Grey levels are those of cv::COLOR_BGR2GRAY (0..255);
// brightness is the sum of the three channels (0..765), as in the standard
// tests.

#include <vector>

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>

#include "scan/frame_difference.h"
#include "util/frame_measurements.h"

// Share of the pixels cut at each end of the tape area's values, per channel.
inline constexpr double TRIM_SHARE = 0.3;
// The tape test's colour rule: the sum over the three channels of the change
// of each channel's trimmed mean beyond the change of their mean (the hue,
// without the brightness) above this fires, as the brightness rule does
// above BRIGHTNESS_JUMP.
inline constexpr double COLOUR_JUMP = 7.0;
// The two rules' limits follow the tape: each is at least its fixed value
// (BRIGHTNESS_JUMP, COLOUR_JUMP) and at least JUMP_SPREAD_FACTOR times the
// spread (1.4826 times the median of the absolute values) of that rule's last
// JUMP_HISTORY quantities at tape tests that did not fire, once there are
// MIN_JUMP_HISTORY of them: a plain tape whose texture, grain and light move
// the statistics by a few units from frame to frame raises them, events (by
// tens to hundreds) pass them.
inline constexpr double JUMP_SPREAD_FACTOR = 6.0;
inline constexpr size_t JUMP_HISTORY = 250;
inline constexpr size_t MIN_JUMP_HISTORY = 25;
// A pixel of the capstan test is changed beyond this many times the noise.
inline constexpr double NOISE_TOLERANCE_FACTOR = 3.0;
// ... and never at less than this many grey levels.
inline constexpr double TOLERANCE_FLOOR = 4.0;
// The pictures of the light, noise and motion measures are made at this many
// rows: a larger frame is reduced first (by area), so that the measures cost
// the same at every size and the reduction takes noise out.
inline constexpr int ANALYSIS_ROWS = 360;
// Blur of both pictures before a pixel-wise comparison, in pixels at
// ANALYSIS_ROWS (less for a smaller frame).
inline constexpr double COMPARISON_BLUR = 4.0 / 3.0;
// Still patches: at most this many, this size at ANALYSIS_ROWS (scaled with
// the frame, at least MIN_PATCH_SIDE), textured at least this much (mean of
// the smaller of the horizontal and vertical Sobel magnitudes, grey levels per
// pixel).
inline constexpr int MAX_STILL_PATCHES = 4;
inline constexpr int PATCH_SIDE = 32;
inline constexpr int MIN_PATCH_SIDE = 32;
inline constexpr double MIN_PATCH_TEXTURE = 3.0;

// --- Choosing the still patches ---------------------------------------------

// Square patches of frame (the middle frame) on a grid, away from the frame's
// edge, outside the tape's path (every row within one tape-area height of the
// tape area, across the whole width) and outside the capstan area widened by
// half its size on each side; neither too dark nor too bright to measure a
// gain; textured in both directions (for the registration). The most textured
// first, at most MAX_STILL_PATCHES, none within two patch sides of one chosen
// before (so that they spread over the deck). Each patch's margin
// (patchMargin) lies in the frame.
std::vector<cv::Rect> chooseStillPatches(const cv::Mat& frame, const cv::RotatedRect& tapeArea,
                                         const cv::RotatedRect& capstanArea);

// The patches a scan takes: chosen on patchSource (the middle frame), or on
// firstFrame when patchSource is empty or of another size.
std::vector<cv::Rect> scanStillPatches(const cv::Mat& patchSource, const cv::Mat& firstFrame,
                                       const cv::RotatedRect& tapeArea, const cv::RotatedRect& capstanArea);

// Pixels around a patch that the registration may look at: the largest shift
// it measures from the reference.
int patchMargin(const cv::Rect& patch);

// The patch with its margin: what must be read of a frame to measure it.
cv::Rect patchWindow(const cv::Rect& patch);

// --- Light, noise and motion, per frame --------------------------------------

// The picture a pixel-wise comparison sees of an 8-bit BGR (or grey) image:
// reduced by scale (by area, before anything else; 1: as it is), grey, float,
// blurred by blurSigma pixels of the reduced picture.
cv::Mat comparisonPicture(const cv::Mat& image, double blurSigma, double scale = 1.0);

// blurSigma and scale (frame pixels per analysis pixel) for frames of this
// height.
double comparisonBlur(int frameRows);
double analysisScale(int frameRows);

// How a frame's camera stands against the reference frame.
struct CameraState {
    double gain = 1.0;    // the frame's light over the reference's
    cv::Point2d shift;    // where the reference's content lies in this frame, relative, pixels
    double noise = 0.0;   // robust standard deviation of a still pixel's difference from the reference, grey levels
    int patchesUsed = 0;  // patches that gave a measure
};

// The patches as the reference saw them. The scan owns one; only the functions
// below change it.
struct StillReference {
    std::vector<cv::Rect> patches;
    std::vector<cv::Mat> pictures;  // comparisonPicture of each patchWindow in the reference frame
    std::vector<cv::Mat> sharp;     // the same without the blur, for the registration
    cv::Mat hanning;                // window of the phase correlation, per patch size (all patches share one size)
    std::vector<cv::Mat> spectra;   // registrationSpectrum of each sharp picture, kept for every frame's registration
    double blurSigma = 0.0;
    double scale = 1.0;  // frame pixels per pixel of the pictures
    // The reference frame's own state against the first reference: the chain
    // of references when it is taken again (the camera moved too far).
    CameraState base;
};

// Takes frame's patches as the reference, base its state against the first
// reference (default: the first reference itself).
void takeStillReference(StillReference& reference, const std::vector<cv::Rect>& patches, const cv::Mat& frame,
                        double blurSigma, double scale = 1.0, const CameraState& base = {});

// One patch against its reference picture: the shift (phase correlation,
// sub-pixel, of the sharp pictures: on blurred ones it falls short of the
// shift), the gain (ratio of the means of the sharp patch, registered), and,
// when currentPicture (blurred) is given, the noise (1.4826 times the median
// absolute difference of the registered blurred patch, gain undone, from the
// reference; 0 otherwise). Pixels and margin are those
// of the pictures. Plain form, for each patch.
struct PatchMeasure {
    cv::Point2d shift;
    double gain = 1.0, noise = 0.0;
    bool usable = false;  // the reference patch is not black
};
PatchMeasure measurePatch(const cv::Mat& referenceSharp, const cv::Mat& currentSharp, const cv::Mat& referencePicture,
                          const cv::Mat& currentPicture, const cv::Mat& hanning, int margin);
// The same with the reference's spectrum kept (registrationShift, to the bit):
// the scan's form where the spectrum is not empty.
PatchMeasure measurePatchKept(const cv::Mat& referenceSharp, const cv::Mat& referenceSpectrum,
                              const cv::Mat& currentSharp, const cv::Mat& referencePicture,
                              const cv::Mat& currentPicture, const cv::Mat& hanning, int margin);

// The registration of two sharp pictures of one size (CV_32F), hanning their
// window: where the reference's content lies in current, sub-pixel. Plain
// form: cv::phaseCorrelate.
cv::Point2d registrationShiftPlain(const cv::Mat& referenceSharp, const cv::Mat& currentSharp, const cv::Mat& hanning);
// The reference's half of it, which stays the same from frame to frame: the
// picture times the window, padded with zeros to the transform's size, its
// real transform (packed). Empty where that size is odd (the scan's windows
// are about 64 pixels): the plain form serves there.
cv::Mat registrationSpectrum(const cv::Mat& picture, const cv::Mat& hanning);
// The same shift as registrationShiftPlain (to the bit: the same steps on
// the same values) from the reference's spectrum (not empty): one transform a
// frame instead of two.
cv::Point2d registrationShift(const cv::Mat& referenceSpectrum, const cv::Mat& currentSharp, const cv::Mat& hanning);

// The frame's camera state against the first reference: the median of the
// patches' gains and shifts and the median noise, composed with the
// reference's base. When the shift passes three quarters of a patch margin,
// the frame becomes the reference (so that the patches never leave their
// windows); a camera that only sways never gets there.
// withNoise false: the noise is not measured (0), which saves the blur.
// Registers with the kept spectra, or the plain way when plainPathsRequested()
// or a patch kept none.
CameraState measureCamera(StillReference& reference, const cv::Mat& frame, bool withNoise = true);

// --- The tape test's statistics ------------------------------------------------

// An 8-bit crop reduced by scale (by area; 1 or less: as it is): the tape's
// statistics are taken at ANALYSIS_ROWS, so that glints and noise weigh the
// same at every frame size.
cv::Mat reducedCrop(const cv::Mat& crop, double scale);

// The crop of an area moved back by the camera's shift (pixels of the crop,
// turned into the crop's upright axes by the area's cut-out angle): bilinear, edges
// replicated. A shift below a hundredth of a pixel leaves the crop as it is.
cv::Mat registeredCrop(const cv::Mat& crop, const cv::RotatedRect& area, cv::Point2d shift);

// Rows of the tape area left out of its statistics at the top and the bottom,
// as a share of its height: there lie the head's edge and the tape's edges,
// which a camera's sway moves in and out.
inline constexpr double EDGE_ROWS_SHARE = 0.15;
// Side of the median filter that takes glints out, as a share of the area's
// height.
inline constexpr double GLINT_SHARE = 1.0 / 6.0;

// What the tape test's statistics are taken of: the middle rows of a
// registered crop (EDGE_ROWS_SHARE left out at each end), with spots smaller
// than about half a square of GLINT_SHARE of the crop's height taken out by a
// median filter of that side (odd, 3 or 5 pixels: the filter's largest on
// 8-bit colour). Splices and leaders are much larger and stay; the noise
// falls.
cv::Mat tapeStatisticsPicture(const cv::Mat& registeredCrop);

// Per channel (B, G, R) the mean of the values left when TRIM_SHARE of the
// pixels is cut at each end, divided by gain. Plain form: sorted values.
cv::Vec3d trimmedChannelMeansPlain(const cv::Mat& crop, double gain);
// The same from per-channel histograms (the scan's form).
cv::Vec3d trimmedChannelMeans(const cv::Mat& crop, double gain);

// The brightness of such means: their sum (0..765).
double robustBrightness(const cv::Vec3d& means);
// The colour distance of two such means: the sum over the channels of the
// change of each beyond a third of the change of their sum.
double colourDistance(const cv::Vec3d& before, const cv::Vec3d& after);

// --- The capstan test's comparison ---------------------------------------------

// Percent of the reference's pixels whose value differs from current (a
// comparisonPicture of the same size) by more than tolerance, after current
// is moved back by shift (bilinear, edges replicated) and divided by gain.
double changedBeyondTolerance(const cv::Mat& reference, const cv::Mat& current, cv::Point2d shift, double gain,
                              double tolerance);

// tolerance for a frame of this noise.
double noiseTolerance(double noise);

// --- The decision --------------------------------------------------------------

// The last quantities of a rule at tape tests that did not fire, oldest
// first overwritten.
struct JumpHistory {
    std::vector<double> values;
    size_t next = 0;
};
// The rule's limit now (see JUMP_SPREAD_FACTOR).
double jumpLimit(const JumpHistory& history, double fixedLimit);
// Adds the absolute value of a quantity that did not fire.
void rememberJump(JumpHistory& history, double value);

// What the robust comparison carries through a scan.
struct RobustScan {
    StillReference still;
    CameraState camera;  // of the current frame, once measured
    // The capstan test's reference crop (comparisonPicture) and the camera's
    // state when it was taken.
    cv::Mat capstanReference;
    CameraState capstanReferenceCamera;
    bool capstanReferenceTaken = false;
    // Trimmed means of the tape at the last tape test (the brightness part is
    // mediaPrevFrame, as in the standard test).
    cv::Vec3d previousTapeMeans;
    bool tapeMeansTaken = false;
    // The colour rule's reference: the means two tape tests back, or of the
    // last test that fired when that came later.
    cv::Vec3d colourReferenceMeans;
    JumpHistory brightnessJumps, colourJumps;
    // Over the scan, for the run record.
    std::vector<double> gains, noises, brightnessLimits;
};

// Starts a scan: chooses the patches on patchSource (the middle frame, or the
// first frame when there is none of the first frame's size), takes them of
// firstFrame as the reference.
void startRobustScan(RobustScan& scan, const cv::Mat& patchSource, const cv::Mat& firstFrame,
                     const cv::RotatedRect& tapeArea, const cv::RotatedRect& capstanArea);

// The rectangles of a frame the robust comparison reads beside the areas.
std::vector<cv::Rect> robustWindows(const RobustScan& scan);

// Measures the camera in currentFrame (call for every frame compared, in
// order), then takes frameDifferenceOfCrops's decision the robust way.
bool robustFrameDifference(RobustScan& scan, const cv::Mat& currentFrame, const AreaCrops& capstanCrops,
                           const AreaCrops& tapeCrops, int msToEnd, FrameMeasurement* measurement = nullptr);

// What the run record says of the scan: the patches used, the gain (lowest,
// median, highest) and the noise (median, highest, grey levels, over the frames
// the capstan test compared: it is measured for that test only), and the
// capstan test's tolerance at the median noise, the brightness rule's limit
// (median, highest).
struct RobustSummary {
    int patches = 0;
    double gainLow = 1, gainMedian = 1, gainHigh = 1;
    double noiseMedian = 0, noiseHigh = 0;
    double toleranceMedian = 0;
    double brightnessLimitMedian = BRIGHTNESS_JUMP, brightnessLimitHigh = BRIGHTNESS_JUMP;
};
RobustSummary robustSummary(const RobustScan& scan);

// The run record's key for it, and its value: {"Patches", "Gain": {"Low",
// "Median", "High"}, "NoiseGreyLevels": {"Median", "High"},
// "ToleranceGreyLevels", "BrightnessJumpLimit": {"Median", "High"}}, numbers
// to four decimals.
inline constexpr const char* ROBUST_RECORD_KEY = "Robust";
nlohmann::json robustRecord(const RobustSummary& summary);
