#pragma once
// Matching a template against a grey image with the Guil generalised Hough
// detector, and drawing a found candidate as a rotated rectangle.
//
// A candidate is (x, y, scale, angle) as the detector returns it: x and y are
// the template centre in pixels of the searched image (origin top left, y
// down), scale is relative to the template, angle is in degrees. Votes are a
// 1 x n CV_32SC3 matrix, one column per candidate: position, scale and angle
// votes.

#include <functional>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

// The Guil detector with the reading-head search's fixed settings (360
// levels, an accumulator at half the image's resolution, a buffer of 1000,
// angles in steps of 1 degree, scales 0.9 to 1.1 in steps of 0.01, Canny
// thresholds 150 and 240) and the four given values: the minimum distance
// between candidates (pixels of the searched image) and the angle, scale and
// position vote thresholds. Template and angle range are left to the caller.
// The reference point that makes the detector use the template's centre.
inline const cv::Point TEMPLATE_CENTRE(-1, -1);

cv::Ptr<cv::GeneralizedHoughGuil> createGuilDetector(double minDistance, int angleThreshold, int scaleThreshold,
                                                     int positionThreshold);

// Runs the detector over searchImage in two passes, rotations 0..3 degrees into
// positionsPos/votesPos, then 357..360 degrees into positionsNeg/votesNeg. Each
// pass raises the position-vote threshold from initialThreshold until a single
// candidate remains; when a raise leaves nothing, the pass detects once more
// one below the failing threshold and keeps that result. The negative pass
// starts at the threshold the positive pass ended with.
//
// The caller creates and configures detector; this sets its template (centre
// as reference point), position threshold and angle range, and leaves them so.
// Detector errors (e.g. an empty template) are not caught. When
// areaFinderMessages is set, the passes are announced on standard output.
//
// Takes detectShapeFast, or detectShapePlain when plainPathsRequested()
// (VISTREL_PLAIN=1, util/plain_paths.h) or when guilFilteringReproduced() says
// the fast form does not hold for the OpenCV at hand; both give the same
// outputs and leave the detector in the same state.
void detectShape(cv::Ptr<cv::GeneralizedHoughGuil> detector, cv::Mat templ, int initialThreshold,
                 std::vector<cv::Vec4f>& positionsPos, cv::Mat& votesPos, std::vector<cv::Vec4f>& positionsNeg,
                 cv::Mat& votesNeg, cv::Mat searchImage);

// The reference form: one detect for every step of the threshold stepping.
void detectShapePlain(cv::Ptr<cv::GeneralizedHoughGuil> detector, cv::Mat templ, int initialThreshold,
                      std::vector<cv::Vec4f>& positionsPos, cv::Mat& votesPos, std::vector<cv::Vec4f>& positionsNeg,
                      cv::Mat& votesNeg, cv::Mat searchImage);

// Fills positions and votes with what a detect at threshold gives; the
// detector already holds that threshold and the pass's angle range.
using GuilDetectAt = std::function<void(int threshold, std::vector<cv::Vec4f>& positions, cv::Mat& votes)>;

// detectShapePlain with every detect made by detectAt, which runs the
// detector on the search image (and may count the runs, as a tool does to
// weigh the cost of a set of thresholds).
void detectShapeThrough(cv::Ptr<cv::GeneralizedHoughGuil> detector, cv::Mat templ, int initialThreshold,
                        std::vector<cv::Vec4f>& positionsPos, cv::Mat& votesPos, std::vector<cv::Vec4f>& positionsNeg,
                        cv::Mat& votesNeg, const GuilDetectAt& detectAt);

// The same stepping with one detect per pass. The Guil detector computes its
// votes without regard to the position threshold, which only selects the local
// maxima of the position histogram with votes strictly above it; so one detect
// at the lowest threshold a pass can use (initialThreshold), with the
// minimum-distance filter off, lists every candidate of every step, and each
// step's result is taken from that list by guilDetectionsAbove. The detector's
// minimum distance is set to 1 for those detects and put back after each.
// The negative pass's detect runs on a thread of its own, on a copy of
// detector (copyGuilDetector), while the positive pass runs here; its errors
// are raised where the negative pass begins, as in the plain form.
void detectShapeFast(cv::Ptr<cv::GeneralizedHoughGuil> detector, cv::Mat templ, int initialThreshold,
                     std::vector<cv::Vec4f>& positionsPos, cv::Mat& votesPos, std::vector<cv::Vec4f>& positionsNeg,
                     cv::Mat& votesNeg, cv::Mat searchImage);

// A new Guil detector with every setting of detector and templ as template,
// its centre as reference point.
cv::Ptr<cv::GeneralizedHoughGuil> copyGuilDetector(const cv::Ptr<cv::GeneralizedHoughGuil>& detector,
                                                   const cv::Mat& templ);

// What the Guil detector's detect gives at position threshold `threshold` with
// minimum distance minDistance on an image of imageSize, taken from maxima and
// maximaVotes (1 x n CV_32SC3), the output of a detect at maximaThreshold with
// minimum distance 1 on the same image, template and settings otherwise. The
// candidates with position votes strictly above threshold, in the detector's
// order (angle, scale, row, column); when minDistance is above 1, sorted by
// position vote, highest first, as the detector sorts them, and each kept
// unless closer than minDistance to one kept before it. Written to positions and
// votes as detect writes them (votes released when nothing passes). Returns
// false, leaving the outputs alone, when the result cannot be derived: a
// threshold below maximaThreshold, or a candidate outside imageSize.
bool guilDetectionsAbove(const std::vector<cv::Vec4f>& maxima, const cv::Mat& maximaVotes, int maximaThreshold,
                         int threshold, double minDistance, cv::Size imageSize, std::vector<cv::Vec4f>& positions,
                         cv::Mat& votes);

// True when the OpenCV at hand works as detectShapeFast relies on: on a small
// fixed scene with many equal votes, detects at a few thresholds and minimum
// distances give exactly what guilDetectionsAbove derives from one detect at
// the lowest (the order of equal votes left by the detector's sort included).
// Runs four detects on a 128 x 32 image, a few milliseconds.
bool guilFilteringReproduced();

// The brightness of an outline's colour channel for match number iP (the
// positive pass's): 255, 64 darker for each number.
inline int outlineShade(int iP) { return 255 - 64 * iP; }

// The rotated rectangle of candidate in the coordinates of picture: centre
// ((x + offsetX) * factor, (y + offsetY) * factor), size template size times
// scale times factor, the candidate's angle. Its outline (thickness 2) is drawn
// into picture, which shares the caller's pixels. factor is 2 for a candidate
// found in a halved image, 1 otherwise; the offsets are the top-left corner of
// the cut-out that was searched.
cv::RotatedRect drawShapes(cv::Mat picture, const cv::Vec4f& candidate, const cv::Scalar& colour, int templateWidth,
                           int templateHeight, int offsetX, int offsetY, float factor);

// The rotated rectangle drawShapes gives, without drawing it.
cv::RotatedRect candidateArea(const cv::Vec4f& candidate, int templateWidth, int templateHeight, int offsetX,
                              int offsetY, float factor);

// Draws the outline of area into picture (thickness 2), as drawShapes does.
void drawOutline(cv::Mat picture, const cv::RotatedRect& area, const cv::Scalar& colour);
