#pragma once
// Choosing the reading head among the candidates of the two detection passes,
// and the tape area derived from it. Positions and sizes in pixels of the
// full-resolution frame, angles in degrees.

#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

// The Guil detector of the reading head (createGuilDetector, shape_detection.h)
// with the four detector values (the run's minDist, angleThresh, scaleThresh
// and posThresh) and halfTemplate (the template halved like the searched frame)
// set, its centre as reference point. The angle range is left to detectShape.
cv::Ptr<cv::GeneralizedHoughGuil> createReadingHeadDetector(const cv::Mat& halfTemplate, int minDistance,
                                                            int angleThreshold, int scaleThreshold,
                                                            int positionThreshold);

// The reading head is searched at half resolution: the grey frame and the
// template halved with cv::pyrDown (to width / 2 x height / 2), and in the
// halved frame the middle half of its lower half, whose top-left corner is
// offset (pixels of the halved frame). A candidate found there is carried back
// to the full frame by offset and factor (drawShapes).
struct ReadingHeadSearch {
    cv::Mat halfTemplate;
    cv::Mat searchImage;  // shares the pixels of the halved frame
    cv::Point offset;
    float factor = 2;
};
ReadingHeadSearch readingHeadSearch(const cv::Mat& greyFrame, const cv::Mat& headTemplate);

// Index of the candidate with the greatest position vote in votes (1 x n
// CV_32SC3, one column per entry of positions); ties go to the later one. The
// vote is returned in bestVote; both are 0 for an empty list.
int bestCandidate(const std::vector<cv::Vec4f>& positions, const cv::Mat& votes, int& bestVote);

// Chooses between the positive pass (best vote bestP at match number iP) and
// the negative pass (bestN at iN); a pass with a best vote of 0 found nothing,
// and equal votes choose the negative head. Returns false when neither pass
// found anything. Otherwise sets positiveChosen, the line for log.txt and the
// line for standard output (empty unless areaFinderMessages is set), both with
// the match number and a line feed.
bool chooseReadingHead(int bestP, int iP, int bestN, int iN, bool& positiveChosen, std::string& consoleLine,
                       std::string& logLine);

// The tape area below readingHead: as wide as the head, a quarter of that tall,
// turned like it, its centre straight below the head's centre by half the head's
// height plus a tenth of its width. Its outline is drawn into picture in green
// shaded by iP, the positive pass's match number.
cv::RotatedRect drawTapeArea(cv::Mat picture, const cv::RotatedRect& readingHead, int iP);

// The log block of an area: heading line, then its centre, size and angle.
std::string areaLogBlock(const char* heading, const cv::RotatedRect& area);
