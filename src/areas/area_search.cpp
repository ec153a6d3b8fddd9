/*
 * Finds the reading head, tape area and capstan in myFrame, or takes them from a station file, and
 * leaves them in rect, rectTape and rectCapstan. In the search the tape area is derived from the
 * chosen head, while the capstan is matched separately against the whole grey frame. Both entries
 * work on program-wide state, so myFrame, outputPath, fileName and logFilePath must be set before
 * either is called. Outlines are drawn into myFrame itself, which is then saved as the areas
 * picture. A failed write of the area file or the picture does not change the outcome.
 */
#include "areas/area_search.h"

#include <iostream>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "areas/area_file.h"
#include "areas/capstan.h"
#include "areas/reading_head.h"
#include "areas/shape_detection.h"
#include "areas/station_file.h"
#include "areas/template_picture.h"
#include "config/program_state.h"
#include "util/atomic_file.h"
#include "util/console_colours.h"
#include "util/picture_file.h"
#include "util/printed_warnings.h"

namespace {

constexpr const char* READING_HEAD_HEADING = "Reading head";
constexpr const char* CAPSTAN_HEADING = "Capstan";
constexpr const char* READING_HEAD_TIME = "Reading head detection time: ";
constexpr const char* CAPSTAN_TIME = "Capstan detection time: ";
constexpr const char* MILLISECONDS = " ms";

constexpr const char* TAPE_AREA_LOG_HEADING = "Tape area:";
// Stands over the tape area's block, not the head's, in spite of its wording.
constexpr const char* FINDER_TAPE_AREA_LOG_HEADING = ">>Reading head ROI:";
constexpr const char* CAPSTAN_LOG_HEADING = "Capstan ROI:";
constexpr const char* FINDER_CAPSTAN_LOG_HEADING = ">>Capstan ROI:";

// Outline colours of the station's areas: those of a first-candidate search.
const cv::Scalar STATION_HEAD_COLOUR(0, 0, 255);
// Channels run blue, green, red, so the head above is red and the capstan below blue.
const cv::Scalar STATION_TAPE_COLOUR(0, 255, 0);
const cv::Scalar STATION_CAPSTAN_COLOUR(255, 0, 0);

constexpr const char* EMPTY_FRAME_ERROR = "The middle frame of the video could not be read.";
constexpr const char* CAPSTAN_NOT_LOCATED_ERROR = "Capstan could not be located; matches kept: ";

// vistrel_areas shows the heading in bold.
void printHeading(const char* heading) {
    std::cout << (areaFinderMessages ? BOLD_DARK_CYAN : DARK_CYAN) << heading << END << '\n';
}

void writeLog(const std::string& text) { appendToFile(logFilePath, text); }

void saveAreasPicture() {
    const std::string picturePath = outputPath.string() + "/" + AREAS_PICTURE_FILE;
    bool pictureWritten = false;
    // An OpenCV exception and a false return end alike, in the warning, so a picture that cannot
    // be written never undoes areas already found.
    try {
        pictureWritten = writePictureFile(picturePath, myFrame);
    } catch (const cv::Exception&) {
    }
    if (!pictureWritten) warnUnwritableOnce(picturePath);
}

}  // namespace

bool findProcessingAreas(nlohmann::json) {
    if (myFrame.empty()) {
        printWarning(std::cerr, std::string(RED) + EMPTY_FRAME_ERROR + END + "\n");
        return false;
    }

    // Reading head, searched at half resolution in the middle half of the
    // lower half of the frame.
    cv::Mat greyFrame;
    // Taken before any outline is drawn: the capstan is matched on this copy later, when myFrame
    // already carries the head and tape outlines.
    cv::cvtColor(myFrame, greyFrame, cv::COLOR_BGR2GRAY);
    const cv::Mat headTemplate = readTemplatePicture(readingHeadTemplatePath().string(), myFrame.size());
    // Up to here no area, log or file has been touched.
    if (headTemplate.empty()) return false;

    const ReadingHeadSearch search = readingHeadSearch(greyFrame, headTemplate);
    const cv::Mat& halfTemplate = search.halfTemplate;

    const cv::Ptr<cv::GeneralizedHoughGuil> detector =
        createReadingHeadDetector(halfTemplate, minDist, angleThresh, scaleThresh, posThresh);

    printHeading(READING_HEAD_HEADING);
    cv::TickMeter meter;
    meter.start();
    std::vector<cv::Vec4f> positionsPos, positionsNeg;
    cv::Mat votesPos, votesNeg;
    // The measured time covers both angle passes and any self-check detectShape makes before
    // choosing its path.
    detectShape(detector, halfTemplate, posThresh, positionsPos, votesPos, positionsNeg, votesNeg, search.searchImage);
    meter.stop();
    std::cout << READING_HEAD_TIME << meter.getTimeMilli() << MILLISECONDS << '\n';

    int bestP = 0, bestN = 0;
    const int iP = bestCandidate(positionsPos, votesPos, bestP);
    const int iN = bestCandidate(positionsNeg, votesNeg, bestN);

    cv::RotatedRect headPos, headNeg;
    // An empty list also gives index 0, hence the check before indexing. A candidate at x = 100
    // with offset 160 and factor 2 gets its centre at (100 + 160) * 2 = 520 in the full frame.
    // Both passes' best candidates are outlined, also the one not chosen.
    if (!positionsPos.empty())
        headPos = drawShapes(myFrame, positionsPos[iP], cv::Scalar(0, 0, outlineShade(iP)), halfTemplate.cols,
                             halfTemplate.rows, search.offset.x, search.offset.y, search.factor);
    if (!positionsNeg.empty())
        headNeg = drawShapes(myFrame, positionsNeg[iN], cv::Scalar(128, 128, outlineShade(iN)), halfTemplate.cols,
                             halfTemplate.rows, search.offset.x, search.offset.y, search.factor);

    // The log is opened here (created when missing), also when no line follows.
    writeLog("");

    bool positiveChosen = false;
    std::string consoleLine, logLine;
    // On failure rect keeps its earlier value.
    if (!chooseReadingHead(bestP, iP, bestN, iN, positiveChosen, consoleLine, logLine)) return false;
    std::cout << consoleLine;
    writeLog(logLine);
    std::cout << '\n';
    rect = positiveChosen ? headPos : headNeg;

    // Tape area, and the area file that records it.
    rectTape = drawTapeArea(myFrame, rect, iP);
    writeLog(areaLogBlock(areaFinderMessages ? FINDER_TAPE_AREA_LOG_HEADING : TAPE_AREA_LOG_HEADING, rectTape));
    writeAreaFile(fileName, rectTape);

    // Capstan, matched at full resolution.
    const cv::Mat capstanTemplate = readTemplatePicture(capstanTemplatePath().string(), myFrame.size());
    // From here on a false return leaves rect, rectTape and the area file already set by this run.
    if (capstanTemplate.empty()) return false;
    printHeading(CAPSTAN_HEADING);

    std::vector<cv::Point2f> templatePoints, framePoints;
    double capstanMs = 0;
    matchCapstanFeatures(capstanTemplate, greyFrame, templatePoints, framePoints, capstanMs);
    std::cout << CAPSTAN_TIME << capstanMs << MILLISECONDS << '\n';

    const cv::Mat homography = capstanHomography(templatePoints, framePoints);
    if (homography.empty()) {
        // With three matches kept, for example, no homography is possible and the message ends in
        // 3.
        printWarning(std::cerr, RED + (CAPSTAN_NOT_LOCATED_ERROR + std::to_string(templatePoints.size())) + END + "\n");
        return false;
    }
    // iP is the positive pass's number even when the negative head was chosen, and 0 when that
    // pass found nothing.
    rectCapstan = drawCapstanArea(myFrame, homography, capstanTemplate.size(), iP);
    writeLog(areaLogBlock(areaFinderMessages ? FINDER_CAPSTAN_LOG_HEADING : CAPSTAN_LOG_HEADING, rectCapstan));
    std::cout << '\n';
    // Reached only when all three areas are found, so a failed search saves no picture.
    saveAreasPicture();
    return true;
}

void placeStationAreas(const StationAreas& station) {
    rect = station.readingHead;
    rectTape = station.tapeArea;
    rectCapstan = station.capstanArea;
    // The outlines must be in myFrame before saveAreasPicture writes it.
    drawOutline(myFrame, rect, STATION_HEAD_COLOUR);
    drawOutline(myFrame, rectTape, STATION_TAPE_COLOUR);
    drawOutline(myFrame, rectCapstan, STATION_CAPSTAN_COLOUR);
    writeLog(STATION_AREAS_TAKEN + stationPath.string() + "\n");
    writeLog(areaLogBlock(TAPE_AREA_LOG_HEADING, rectTape));
    writeLog(areaLogBlock(CAPSTAN_LOG_HEADING, rectCapstan));
    writeAreaFile(fileName, rectTape);
    saveAreasPicture();
}
