/*
 * Prepares the half-resolution search for the reading head, picks the head from the candidates of
 * two detection passes and derives the tape area from it. readingHeadSearch supplies the halved
 * template for createReadingHeadDetector and the region to search. bestCandidate reduces a pass's
 * candidates to one index and vote, and chooseReadingHead compares the votes of the two passes.
 * The chosen head's rectangle then fixes the tape's in drawTapeArea. The program-wide
 * areaFinderMessages selects the wording and whether there is a console line.
 */
#include "areas/reading_head.h"

#include <sstream>

#include <opencv2/imgproc.hpp>

#include "areas/shape_detection.h"
#include "config/program_state.h"

namespace {

// Log lines of the choice in vistrel, then in vistrel_areas, whose console
// lines are its log lines without the "READING HEAD: " prefix.
constexpr const char* POSITIVE_BEST_LOG = "READING HEAD: Positive angle is best, match number: ";
constexpr const char* NEGATIVE_BEST_LOG = "READING HEAD: Negative angle is best, match number: ";
constexpr const char* POSITIVE_ONLY_LOG = "READING HEAD: Positive angle is the only choice, match number: ";
constexpr const char* NEGATIVE_ONLY_LOG = "READING HEAD: Negative angle is the only choice, match number: ";
constexpr const char* FINDER_POSITIVE_BEST_LOG = "READING HEAD: Positive is best, match number: ";
constexpr const char* FINDER_NEGATIVE_BEST_LOG = "READING HEAD: Negative is best, match number: ";
constexpr const char* FINDER_POSITIVE_ONLY_LOG = "READING HEAD: Positive is the only choice, match number: ";
constexpr const char* FINDER_NEGATIVE_ONLY_LOG = "READING HEAD: Negative is the only choice, match number: ";
constexpr const char* FINDER_POSITIVE_BEST_CONSOLE = "Positive is best, match number: ";
constexpr const char* FINDER_NEGATIVE_BEST_CONSOLE = "Negative is best, match number: ";
constexpr const char* FINDER_POSITIVE_ONLY_CONSOLE = "Positive is the only choice, match number: ";
constexpr const char* FINDER_NEGATIVE_ONLY_CONSOLE = "Negative is the only choice, match number: ";

// The tape area in parts of the reading head's width (single precision): its
// centre lies TAPE_GAP_PARTS below the head's lower edge, its height is
// TAPE_HEIGHT_PARTS.
constexpr float HEAD_WIDTH_PARTS = 200;
constexpr float TAPE_GAP_PARTS = 20;
constexpr float TAPE_HEIGHT_PARTS = 50;

constexpr const char* CENTER_LINE = "  Center (x, y): (";
constexpr const char* SIZE_LINE = "  Size (w, h): (";
constexpr const char* ANGLE_LINE = "  Angle (deg): (";

}  // namespace

ReadingHeadSearch readingHeadSearch(const cv::Mat& greyFrame, const cv::Mat& headTemplate) {
    ReadingHeadSearch search;
    cv::Mat halfFrame;
    // Frame and template are halved alike, so the head keeps a scale near 1, within the detector's
    // range of 0.9 to 1.1. The explicit size rounds odd dimensions down, where pyrDown's default
    // rounds up.
    cv::pyrDown(greyFrame, halfFrame, cv::Size(greyFrame.cols / 2, greyFrame.rows / 2), cv::BORDER_DEFAULT);
    cv::pyrDown(headTemplate, search.halfTemplate, cv::Size(headTemplate.cols / 2, headTemplate.rows / 2),
                cv::BORDER_DEFAULT);
    const int W = halfFrame.cols, H = halfFrame.rows;
    search.offset = cv::Point(W / 4, H / 2);
    // A 1920 x 1080 frame halves to 960 x 540, giving offset (240, 270) and a region of 480 x 270.
    // A candidate at (100, 50) in it maps back to (680, 640) in the full frame. The region's
    // header keeps the halved pixels alive after halfFrame goes out of scope.
    search.searchImage = halfFrame(cv::Rect(search.offset.x, search.offset.y, W / 2, H / 2));
    return search;
}

int bestCandidate(const std::vector<cv::Vec4f>& positions, const cv::Mat& votes, int& bestVote) {
    bestVote = 0;
    int best = 0;
    for (size_t i = 0; i < positions.size(); ++i) {
        const int vote = votes.at<cv::Vec3i>(static_cast<int>(i))[0];
        // Votes 6, 9, 9 give index 2, because an equal vote replaces the earlier one.
        if (vote >= bestVote) {
            bestVote = vote;
            best = static_cast<int>(i);
        }
    }
    // Index 0 is also returned for an empty list, so bestVote has to be checked before the index
    // is used.
    return best;
}

bool chooseReadingHead(int bestP, int iP, int bestN, int iN, bool& positiveChosen, std::string& consoleLine,
                       std::string& logLine) {
    const char* logText;
    const char* consoleText;
    if (bestP > 0 && bestN > 0 && bestP > bestN) {
        positiveChosen = true;
        logText = areaFinderMessages ? FINDER_POSITIVE_BEST_LOG : POSITIVE_BEST_LOG;
        consoleText = FINDER_POSITIVE_BEST_CONSOLE;
    } else if (bestP > 0 && bestN > 0) {
        // Reached with both votes positive and bestP not greater than bestN, so 120 against 120
        // ends here.
        positiveChosen = false;
        logText = areaFinderMessages ? FINDER_NEGATIVE_BEST_LOG : NEGATIVE_BEST_LOG;
        consoleText = FINDER_NEGATIVE_BEST_CONSOLE;
    } else if (bestP > 0) {
        positiveChosen = true;
        logText = areaFinderMessages ? FINDER_POSITIVE_ONLY_LOG : POSITIVE_ONLY_LOG;
        consoleText = FINDER_POSITIVE_ONLY_CONSOLE;
    } else if (bestN > 0) {
        positiveChosen = false;
        logText = areaFinderMessages ? FINDER_NEGATIVE_ONLY_LOG : NEGATIVE_ONLY_LOG;
        consoleText = FINDER_NEGATIVE_ONLY_CONSOLE;
    } else {
        // The output arguments are left untouched on this path.
        return false;
    }
    const std::string number = std::to_string(positiveChosen ? iP : iN) + "\n";
    logLine = logText + number;
    consoleLine = areaFinderMessages ? consoleText + number : std::string();
    return true;
}

cv::RotatedRect drawTapeArea(cv::Mat picture, const cv::RotatedRect& readingHead, int iP) {
    const float cx = readingHead.center.x, cy = readingHead.center.y;
    const float w = readingHead.size.width, h = readingHead.size.height, a = readingHead.angle;
    // Written out step by step so that single precision rounds in this order.
    const float halfHeight = h / 2;
    // For a head 400 wide and 120 high centred at y = 500, a part is 2 pixels, so the gap is 40
    // and the tape's centre lies at 500 + 60 + 40 = 600. The tape is then 400 wide and 100 high.
    const float gap = (w / HEAD_WIDTH_PARTS) * TAPE_GAP_PARTS;
    const float y = cy + halfHeight + gap;
    // The shift is straight down the picture even when the head is tilted; the angle only turns
    // the tape area about its own centre.
    const cv::Vec4f candidate(cx, y, 1, a);
    // The head is already in full-frame pixels, hence offset 0 and factor 1. The casts cut
    // fractions off, so a width of 399.8 becomes 399.
    return drawShapes(picture, candidate, cv::Scalar(0, outlineShade(iP), 0), static_cast<int>(w),
                      static_cast<int>((w / HEAD_WIDTH_PARTS) * TAPE_HEIGHT_PARTS), 0, 0, 1);
}

// Numbers use the stream's default six significant digits, so 1234.567 is written as 1234.57.
std::string areaLogBlock(const char* heading, const cv::RotatedRect& area) {
    std::ostringstream text;
    text << heading << '\n';
    text << CENTER_LINE << area.center.x << ", " << area.center.y << ")\n";
    text << SIZE_LINE << area.size.width << ", " << area.size.height << ")\n";
    text << ANGLE_LINE << area.angle << ")\n";
    return text.str();
}

cv::Ptr<cv::GeneralizedHoughGuil> createReadingHeadDetector(const cv::Mat& halfTemplate, int minDistance,
                                                            int angleThreshold, int scaleThreshold,
                                                            int positionThreshold) {
    cv::Ptr<cv::GeneralizedHoughGuil> detector =
        createGuilDetector(static_cast<double>(minDistance), angleThreshold, scaleThreshold, positionThreshold);
    // Set last, because the detector extracts the template's edges at this call with the Canny
    // thresholds it then holds.
    detector->setTemplate(halfTemplate, TEMPLATE_CENTRE);
    return detector;
}
