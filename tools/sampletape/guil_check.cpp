#include "guil_check.h"

#include <opencv2/imgproc.hpp>

#include "areas/reading_head.h"

namespace sampletape {

namespace {

struct Pass {
    std::vector<cv::Vec4f> positions;
    cv::Mat votes;
};

// One pass of the analyser's threshold stepping, run here rather than through
// detectShape so that the detector runs can be counted (the cost a set of
// thresholds gives the plain stepping): raise the position threshold until a
// single candidate is left; when a raise leaves none, step back to one below it
// once.
void runPass(const cv::Ptr<cv::GeneralizedHoughGuil>& guil, const cv::Mat& image, int initial, double minAngle,
             double maxAngle, Pass& pass, int& calls) {
    int previous = 0, increment = 0, highest = 0;
    guil->setMinAngle(minAngle);
    guil->setMaxAngle(maxAngle);
    for (;;) {
        guil->detect(image, pass.positions, pass.votes);
        ++calls;
        const int n = static_cast<int>(pass.positions.size());
        if (n == 1) return;
        if (n == 0) {
            if (previous > 0) {
                guil->setPosThresh(initial + increment - 1);
                guil->detect(image, pass.positions, pass.votes);
                ++calls;
            }
            return;
        }
        previous = n;
        for (int i = 0; i < n; ++i) highest = std::max(highest, pass.votes.at<cv::Vec3i>(0, i)[0]);
        if (n > 10)
            increment += 5;
        else if (highest - (initial + increment) > 100)
            increment += 100;
        else
            increment += 1;
        guil->setPosThresh(initial + increment);
    }
}

}  // namespace

GuilResult findHeadLikeTheSearch(const cv::Mat& frameBgr, const cv::Mat& headTemplate, const GuilSettings& settings) {
    cv::Mat grey, halved, templ;
    cv::cvtColor(frameBgr, grey, cv::COLOR_BGR2GRAY);
    cv::pyrDown(grey, halved, cv::Size(grey.cols / 2, grey.rows / 2));
    cv::pyrDown(headTemplate, templ, cv::Size(headTemplate.cols / 2, headTemplate.rows / 2));
    const int W = halved.cols, H = halved.rows;
    const cv::Mat image = halved(cv::Rect(W / 4, H / 2, W / 2, H / 2));

    // The analyser's own detector.
    const cv::Ptr<cv::GeneralizedHoughGuil> guil = createReadingHeadDetector(
        templ, settings.minDist, settings.angleThresh, settings.scaleThresh, settings.posThresh);

    GuilResult r;
    const int64_t start = cv::getTickCount();
    Pass positive, negative;
    runPass(guil, image, settings.posThresh, 0.0, 3.0, positive, r.detectCalls);
    runPass(guil, image, settings.posThresh, 357.0, 360.0, negative, r.detectCalls);
    r.milliseconds = (cv::getTickCount() - start) * 1000.0 / cv::getTickFrequency();

    const int iP = bestCandidate(positive.positions, positive.votes, r.bestPositive);
    const int iN = bestCandidate(negative.positions, negative.votes, r.bestNegative);
    r.positiveCandidates = static_cast<int>(positive.positions.size());
    r.negativeCandidates = static_cast<int>(negative.positions.size());
    if (r.bestPositive == 0 && r.bestNegative == 0) return r;
    r.found = true;
    r.positive = r.bestPositive > 0 && r.bestPositive > r.bestNegative;
    const cv::Vec4f c = r.positive ? positive.positions[iP] : negative.positions[iN];
    r.positionVotes = r.positive ? r.bestPositive : r.bestNegative;
    r.head = cv::RotatedRect(cv::Point2f((c[0] + W / 4) * 2.0f, (c[1] + H / 2) * 2.0f),
                             cv::Size2f(templ.cols * c[2] * 2.0f, templ.rows * c[2] * 2.0f), c[3]);
    return r;
}

}  // namespace sampletape
