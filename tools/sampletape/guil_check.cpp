/*
 * Runs the reading-head search on a single frame and records what it finds and what it costs. The
 * frame is turned grey and reduced with the template to a search image, the two passes collect
 * candidates with their votes, and the winner is carried back to full-frame pixels. The result is
 * filled in along the way, so a search without a winner still reports its candidates, votes,
 * detector runs and time.
 */
#include "guil_check.h"

#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "areas/reading_head.h"
#include "areas/shape_detection.h"

namespace sampletape {

GuilResult findHeadLikeTheSearch(const cv::Mat& frameBgr, const cv::Mat& headTemplate, const GuilSettings& settings) {
    cv::Mat grey;
    cv::cvtColor(frameBgr, grey, cv::COLOR_BGR2GRAY);
    const ReadingHeadSearch search = readingHeadSearch(grey, headTemplate);
    const cv::Ptr<cv::GeneralizedHoughGuil> guil = createReadingHeadDetector(
        search.halfTemplate, settings.minDist, settings.angleThresh, settings.scaleThresh, settings.posThresh);

    // The analyser's plain threshold stepping, with its detects counted: the
    // cost a set of thresholds gives it.
    GuilResult r;
    std::vector<cv::Vec4f> positive, negative;
    cv::Mat positiveVotes, negativeVotes;
    const int64_t start = cv::getTickCount();
    // The stepping reaches the detector through this callback, which is what lets the runs be
    // counted.
    detectShapeThrough(guil, search.halfTemplate, settings.posThresh, positive, positiveVotes, negative, negativeVotes,
                       [&](int, std::vector<cv::Vec4f>& positions, cv::Mat& votes) {
                           guil->detect(search.searchImage, positions, votes);
                           ++r.detectCalls;
                       });
    r.milliseconds = (cv::getTickCount() - start) * 1000.0 / cv::getTickFrequency();

    const int iP = bestCandidate(positive, positiveVotes, r.bestPositive);
    const int iN = bestCandidate(negative, negativeVotes, r.bestNegative);
    r.positiveCandidates = static_cast<int>(positive.size());
    r.negativeCandidates = static_cast<int>(negative.size());
    std::string consoleLine, logLine;
    // The candidate indices are used only after this check, as a pass may have left no candidates.
    if (!chooseReadingHead(r.bestPositive, iP, r.bestNegative, iN, r.positive, consoleLine, logLine)) return r;
    r.found = true;
    r.positionVotes = r.positive ? r.bestPositive : r.bestNegative;
    r.head = candidateArea(r.positive ? positive[iP] : negative[iN], search.halfTemplate.cols, search.halfTemplate.rows,
                           search.offset.x, search.offset.y, search.factor);
    return r;
}

}  // namespace sampletape
