#pragma once
// Frame differencing: does a pair of consecutive frames show an irregularity on
// the tape? Frames are 8-bit BGR images (three channels) of the same size, as
// the decoder delivers them; nothing here writes into the frames it is given.
// Areas are cv::RotatedRect in pixels of the full-resolution frame (origin top
// left, y down), angles in degrees.

#include <functional>

#include <opencv2/core.hpp>

#include "util/frame_measurements.h"

// --- Cutting a processing area out of a frame ---------------------------------
// The area is turned upright by rotating the whole frame about the area's centre
// (bicubic, black outside the frame) and the crop is taken around that centre.

// Crop size: width and height rounded to the nearest integer (halves to even),
// exchanged when the area's angle is below -45 degrees.
cv::Size areaCropSize(const cv::RotatedRect& area);

// Rotation angle in degrees: the area's angle, plus 90 when it is below -45
// (exactly -45 stays).
float areaCropAngle(const cv::RotatedRect& area);

// The 2x3 rotation about the area's centre by areaCropAngle, scale 1.
cv::Mat areaRotation(const cv::RotatedRect& area);

// Warps the whole frame with rotation (frame size, cv::INTER_CUBIC, constant
// black border) and returns the cropSize patch centred on area.center, with the
// depth of the frame. This is the reference form of the cut-out.
cv::Mat cutOutArea(const cv::Mat& frame, const cv::RotatedRect& area, const cv::Mat& rotation,
                   const cv::Size& cropSize);

// --- The comparison --------------------------------------------------------------

// Only the last minute of the video is looked at for the end of the tape.
inline constexpr int CAPSTAN_WINDOW_MS = 60000;
// Mean brightness jump (sum of three channels) that marks a tape irregularity;
// its value lives with the measurements file, whose readers state the rule.
inline constexpr float BRIGHTNESS_JUMP = BRIGHTNESS_JUMP_LIMIT;
// The brand rule waits this long after the first frame of the scan.
inline constexpr float BRAND_DELAY_MS = 5000.0f;

// A test's limit: wholePixels times thresholdPercentual over 100, single precision.
float thresholdLimit(int wholePixels, float thresholdPercentual);
// The brightness rule: mean moved by more than BRIGHTNESS_JUMP, up or down,
// from mediaPrevFrame.
bool brightnessRuleFires(float mean);
// The brand rule: with brands, before it has fired, more than BRAND_DELAY_MS
// after the first frame (firstInstant - msToEnd). Sets firstBrand to false
// when it fires.
bool brandRuleFires(int msToEnd);

// A copy of currentCrop whose channel 0 is 255 where the two crops are equal in
// all three channels and 0 where they differ by any amount (a changed pixel);
// channels 1 and 2 keep currentCrop's values. The crops have the same size.
cv::Mat difference(cv::Mat& prevCrop, cv::Mat& currentCrop);

// The counts that the tests take from the two crops of an area, without
// building the difference image: the number of changed pixels (as difference
// marks them) and the sum over currentCrop of the three channels of every pixel.
int countChangedPixels(const cv::Mat& prevCrop, const cv::Mat& currentCrop, long long& brightnessSum);

// Whole pixels of an area, the base of its threshold: width times height in
// single precision, truncated.
int areaWholePixels(const cv::RotatedRect& area);

// Percent of an area's wholePixels that changed; 0 for an area below one pixel.
double changedShare(int changed, int wholePixels);

// Mean brightness of a crop whose brightness sum is brightnessSum: the integer
// quotient by the area's wholePixels (not the crop's pixels), 0 for an area
// below one pixel.
float areaMeanBrightness(long long brightnessSum, int wholePixels);

// Copies row 2k+1 of source into row k of oddField and row 2k into row k of
// evenField. The caller creates both fields: 8-bit, three channels, source's
// width, at least rows/2 (odd) and (rows+1)/2 (even) rows. Rows beyond those
// filled are left as they are.
void separateFrame(cv::Mat source, cv::Mat& oddField, cv::Mat& evenField);

// True when the pair shows an irregularity. msToEnd: milliseconds from
// currentFrame to the computed end of the video (negative past that end).
//
// Capstan test, only while endTapeSaved is false and msToEnd < 60000: more than
// capstanThresholdPercentual percent of rectCapstan's pixels changed -> sets
// endTapeSaved and returns true at once.
// Tape test otherwise: more than tapeThresholdPercentual percent of rectTape's
// pixels changed, and either the mean brightness (sum of the three channels,
// integer mean over the area's whole pixels) moved by more than 7 from
// mediaPrevFrame, or, with brands, this is the first such change more than
// 5000 ms after the first frame (firstBrand then becomes false). mediaPrevFrame
// takes the mean brightness in every call that reaches the tape test.
// A tape area below one pixel gives a mean brightness of 0.
//
// measurement, when given, receives what the tests saw: the share of changed
// pixels of each area that was compared (percent of its whole pixels, the base
// of its threshold), the tape's mean brightness and its move from
// mediaPrevFrame, and the rule that fired. Its frame and ms are left alone.
bool frameDifference(cv::Mat prevFrame, cv::Mat currentFrame, int msToEnd, FrameMeasurement* measurement = nullptr);

// Supplies the crops of one area for the pair being compared: prevCrop from the
// previous frame, currentCrop from the current one (headers; the supplier keeps
// the pixels alive until the call returns).
using AreaCrops = std::function<void(cv::Mat& prevCrop, cv::Mat& currentCrop)>;

// The same decision and state changes as frameDifference, from crops that the
// caller cuts (and may keep from one frame to the next). capstanCrops is asked
// only when the capstan test runs, tapeCrops only when the tape test runs;
// counts are taken by countChangedPixels.
bool frameDifferenceOfCrops(const AreaCrops& capstanCrops, const AreaCrops& tapeCrops, int msToEnd,
                            FrameMeasurement* measurement = nullptr);
