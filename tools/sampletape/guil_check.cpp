#include "guil_check.h"

#include <opencv2/imgproc.hpp>

namespace sampletape {

namespace {

struct Pass {
    std::vector<cv::Vec4f> positions;
    cv::Mat votes;
};

// One pass: raise the position threshold until a single candidate is left; when
// a raise leaves none, step back to one below it once.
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

void best(const Pass& pass, int& vote, int& index) {
    vote = 0;
    index = 0;
    for (int i = 0; i < static_cast<int>(pass.positions.size()); ++i) {
        const int v = pass.votes.at<cv::Vec3i>(0, i)[0];
        if (v >= vote) {
            vote = v;
            index = i;
        }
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

    auto guil = cv::createGeneralizedHoughGuil();
    guil->setMinDist(settings.minDist);
    guil->setLevels(360);
    guil->setDp(2.0);
    guil->setMaxBufferSize(1000);
    guil->setAngleStep(1.0);
    guil->setAngleThresh(settings.angleThresh);
    guil->setMinScale(0.9);
    guil->setMaxScale(1.1);
    guil->setScaleStep(0.01);
    guil->setScaleThresh(settings.scaleThresh);
    guil->setPosThresh(settings.posThresh);
    guil->setCannyLowThresh(150);
    guil->setCannyHighThresh(240);
    guil->setTemplate(templ, cv::Point(-1, -1));

    GuilResult r;
    const int64_t start = cv::getTickCount();
    Pass positive, negative;
    guil->setPosThresh(settings.posThresh);
    guil->setTemplate(templ, cv::Point(-1, -1));
    runPass(guil, image, settings.posThresh, 0.0, 3.0, positive, r.detectCalls);
    runPass(guil, image, settings.posThresh, 357.0, 360.0, negative, r.detectCalls);
    r.milliseconds = (cv::getTickCount() - start) * 1000.0 / cv::getTickFrequency();

    int iP = 0, iN = 0;
    best(positive, r.bestPositive, iP);
    best(negative, r.bestNegative, iN);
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
