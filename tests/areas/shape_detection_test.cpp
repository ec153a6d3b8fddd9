#include "areas/shape_detection.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "config/program_state.h"
#include "sample_tape.h"

namespace {

// Position votes of the candidates a detect returns at a given threshold.
using Script = std::function<std::vector<int>(int threshold)>;

// A stand-in for the Guil detector: detect returns the candidates its script
// gives for the current angle range and position threshold, and records each
// call as "P<threshold>" (angles 0..3) or "N<threshold>" (angles 357..360).
// A candidate holds the threshold it was found at as its y, so the caller's
// outputs show which detect they came from.
class ScriptedGuil : public cv::GeneralizedHoughGuil {
public:
    ScriptedGuil(Script positive, Script negative) : positive_(std::move(positive)), negative_(std::move(negative)) {}

    std::vector<std::string> calls;
    int templateSets = 0;
    int thresholdAtTemplate = 0;
    cv::Point templateCentre;
    cv::Size templateSize;

    void setTemplate(cv::InputArray templ, cv::Point centre) override {
        ++templateSets;
        thresholdAtTemplate = posThresh_;
        templateCentre = centre;
        templateSize = templ.size();
    }
    void setTemplate(cv::InputArray, cv::InputArray, cv::InputArray, cv::Point) override { ADD_FAILURE(); }

    void detect(cv::InputArray, cv::OutputArray positions, cv::OutputArray votes) override {
        std::string pass = "?";
        if (minAngle_ == 0.0 && maxAngle_ == 3.0) pass = "P";
        if (minAngle_ == 357.0 && maxAngle_ == 360.0) pass = "N";
        calls.push_back(pass + std::to_string(posThresh_));
        const std::vector<int> found = (pass == "N" ? negative_ : positive_)(posThresh_);
        if (found.empty()) {
            // What the real detector does when nothing passes the thresholds.
            positions.release();
            votes.release();
            return;
        }
        cv::Mat candidates(1, static_cast<int>(found.size()), CV_32FC4);
        cv::Mat voteMatrix(1, static_cast<int>(found.size()), CV_32SC3);
        for (size_t i = 0; i < found.size(); ++i) {
            candidates.at<cv::Vec4f>(static_cast<int>(i)) =
                cv::Vec4f(10.0f * i, static_cast<float>(posThresh_), 1, static_cast<float>(minAngle_));
            voteMatrix.at<cv::Vec3i>(static_cast<int>(i)) = cv::Vec3i(found[i], 7, 8);
        }
        candidates.copyTo(positions);
        voteMatrix.copyTo(votes);
    }
    void detect(cv::InputArray, cv::InputArray, cv::InputArray, cv::OutputArray, cv::OutputArray) override {
        ADD_FAILURE();
    }

    void setPosThresh(int value) override { posThresh_ = value; }
    int getPosThresh() const override { return posThresh_; }
    void setMinAngle(double value) override { minAngle_ = value; }
    double getMinAngle() const override { return minAngle_; }
    void setMaxAngle(double value) override { maxAngle_ = value; }
    double getMaxAngle() const override { return maxAngle_; }

    // Settings detectShape must leave alone.
    void setXi(double) override { ADD_FAILURE(); }
    double getXi() const override { return 0; }
    void setLevels(int) override { ADD_FAILURE(); }
    int getLevels() const override { return 0; }
    void setAngleEpsilon(double) override { ADD_FAILURE(); }
    double getAngleEpsilon() const override { return 0; }
    void setAngleStep(double) override { ADD_FAILURE(); }
    double getAngleStep() const override { return 0; }
    void setAngleThresh(int) override { ADD_FAILURE(); }
    int getAngleThresh() const override { return 0; }
    void setMinScale(double) override { ADD_FAILURE(); }
    double getMinScale() const override { return 0; }
    void setMaxScale(double) override { ADD_FAILURE(); }
    double getMaxScale() const override { return 0; }
    void setScaleStep(double) override { ADD_FAILURE(); }
    double getScaleStep() const override { return 0; }
    void setScaleThresh(int) override { ADD_FAILURE(); }
    int getScaleThresh() const override { return 0; }
    void setCannyLowThresh(int) override { ADD_FAILURE(); }
    int getCannyLowThresh() const override { return 0; }
    void setCannyHighThresh(int) override { ADD_FAILURE(); }
    int getCannyHighThresh() const override { return 0; }
    void setMinDist(double) override { ADD_FAILURE(); }
    double getMinDist() const override { return 0; }
    void setDp(double) override { ADD_FAILURE(); }
    double getDp() const override { return 0; }
    void setMaxBufferSize(int) override { ADD_FAILURE(); }
    int getMaxBufferSize() const override { return 0; }

private:
    Script positive_, negative_;
    int posThresh_ = -12345;
    double minAngle_ = -1, maxAngle_ = -1;
};

// Candidates whose vote reaches the threshold, in the given order.
Script atLeast(std::vector<int> votes) {
    return [votes](int threshold) {
        std::vector<int> found;
        for (int v : votes)
            if (v >= threshold) found.push_back(v);
        return found;
    };
}

// Exactly the listed results; nothing at any other threshold.
Script exactly(std::map<int, std::vector<int>> results) {
    return [results](int threshold) {
        const auto it = results.find(threshold);
        return it == results.end() ? std::vector<int>{} : it->second;
    };
}

std::vector<int> range(int first, int last) {
    std::vector<int> values;
    for (int v = first; v <= last; ++v) values.push_back(v);
    return values;
}

std::vector<std::string> calls(const std::string& pass, std::vector<int> thresholds) {
    std::vector<std::string> names;
    for (int t : thresholds) names.push_back(pass + std::to_string(t));
    return names;
}

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const std::string POSITIVE = "Processing positive angles...\n";
const std::string POSITIVE_NONE = "\e[0;31mNot found for positive angles.\e[0m\n";
const std::string NEGATIVE = "Processing negative angles...\n";
const std::string NEGATIVE_NONE = "\e[0;31mNot found for negative angles.\e[0m\n";

struct DetectCase {
    const char* name;
    Script positive, negative;
    std::vector<std::string> expectedCalls;  // initial threshold 100 throughout
    std::vector<int> expectedPositiveVotes, expectedNegativeVotes;
    std::string finderMessages;
};

// One case to a line keeps the table readable.
// clang-format off
const DetectCase CASES[] = {
    {"OneAtOnce", atLeast({150, 90}), atLeast({130}), {"P100", "N100"}, {150}, {130}, POSITIVE + NEGATIVE},
    {"NoneAtOnceTriesNoLowerThreshold", atLeast({99}), atLeast({120}), {"P100", "N100"}, {}, {120},
     POSITIVE + POSITIVE_NONE + NEGATIVE},
    {"SeveralThenNoneStepsBackToOneBelow", exactly({{100, {105, 104, 103}}}), atLeast({}),
     {"P100", "P101", "P100", "N100"}, {105, 104, 103}, {}, POSITIVE + NEGATIVE + NEGATIVE_NONE},
    {"StepBackKeepsSeveral", exactly({{100, {300, 150, 120}}, {199, {300, 250}}}), atLeast({}),
     {"P100", "P200", "P199", "N199"}, {300, 250}, {}, POSITIVE + NEGATIVE + NEGATIVE_NONE},
    {"StepBackMayFindNothing", exactly({{100, {400, 101}}, {200, {150, 160, 170}}}), atLeast({}),
     // The highest vote seen (400) still drives the second raise.
     {"P100", "P200", "P300", "P299", "N299"}, {}, {}, POSITIVE + NEGATIVE + NEGATIVE_NONE},
    {"ElevenCandidatesRaiseByFive", atLeast(range(100, 110)), atLeast({}),
     calls("P", {100, 105, 106, 107, 108, 109, 110}) + calls("N", {110}), {110}, {},
     POSITIVE + NEGATIVE + NEGATIVE_NONE},
    {"TenCandidatesRaiseByOne", atLeast(range(100, 109)), atLeast({}), calls("P", range(100, 109)) + calls("N", {109}),
     {109}, {}, POSITIVE + NEGATIVE + NEGATIVE_NONE},
    {"BestVoteMoreThan100AboveRaisesBy100", atLeast({450, 300, 120}), atLeast({}),
     calls("P", {100, 200, 300, 400}) + calls("N", {400}), {450}, {}, POSITIVE + NEGATIVE + NEGATIVE_NONE},
    {"BestVoteExactly100AboveRaisesByOne", atLeast({200, 150}), atLeast({}),
     calls("P", range(100, 151)) + calls("N", {151}), {200}, {}, POSITIVE + NEGATIVE + NEGATIVE_NONE},
    {"NegativeStartsWherePositiveEnded", atLeast({350, 120}), atLeast({150}), {"P100", "P200", "N200"}, {350}, {},
     POSITIVE + NEGATIVE + NEGATIVE_NONE},
    {"NegativeRaisesFromInitialThreshold", atLeast({350, 120}), atLeast({205, 204}),
     calls("P", {100, 200}) + calls("N", {200, 200, 201, 202, 203, 204, 205}), {350}, {205}, POSITIVE + NEGATIVE},
};
// clang-format on

void PrintTo(const DetectCase& c, std::ostream* os) { *os << c.name; }

class DetectShapeTest : public ::testing::TestWithParam<DetectCase> {};

std::vector<int> positionVotes(const cv::Mat& votes, size_t count) {
    std::vector<int> result;
    for (size_t i = 0; i < count; ++i) result.push_back(votes.at<cv::Vec3i>(static_cast<int>(i))[0]);
    return result;
}

// The threshold of the last call of a pass, which the pass's outputs come from.
int lastThreshold(const std::vector<std::string>& allCalls, char pass) {
    int threshold = -1;
    for (const auto& c : allCalls)
        if (c[0] == pass) threshold = std::stoi(c.substr(1));
    return threshold;
}

TEST_P(DetectShapeTest, StepsThresholdsAndKeepsLastResult) {
    const DetectCase& c = GetParam();
    for (bool finder : {false, true}) {
        SCOPED_TRACE(finder ? "vistrel_areas messages" : "vistrel messages");
        areaFinderMessages = finder;
        const auto detector = cv::makePtr<ScriptedGuil>(c.positive, c.negative);
        std::vector<cv::Vec4f> positionsPos{{1, 1, 1, 1}}, positionsNeg{{2, 2, 2, 2}};
        cv::Mat votesPos, votesNeg;
        const cv::Mat templ(6, 8, CV_8UC1, cv::Scalar(0));
        ::testing::internal::CaptureStdout();
        detectShapePlain(detector, templ, 100, positionsPos, votesPos, positionsNeg, votesNeg,
                         cv::Mat(30, 40, CV_8UC1));
        const std::string out = ::testing::internal::GetCapturedStdout();
        areaFinderMessages = false;

        EXPECT_EQ(detector->calls, c.expectedCalls);
        EXPECT_EQ(out, finder ? c.finderMessages : "");
        EXPECT_EQ(detector->templateSets, 1);
        EXPECT_EQ(detector->thresholdAtTemplate, 100);
        EXPECT_EQ(detector->templateCentre, cv::Point(-1, -1));
        EXPECT_EQ(detector->templateSize, templ.size());
        // The detector is left with the last threshold and the negative range.
        EXPECT_EQ(detector->getPosThresh(), lastThreshold(c.expectedCalls, 'N'));
        EXPECT_EQ(detector->getMinAngle(), 357.0);
        EXPECT_EQ(detector->getMaxAngle(), 360.0);

        ASSERT_EQ(positionsPos.size(), c.expectedPositiveVotes.size());
        ASSERT_EQ(positionsNeg.size(), c.expectedNegativeVotes.size());
        EXPECT_EQ(positionVotes(votesPos, positionsPos.size()), c.expectedPositiveVotes);
        EXPECT_EQ(positionVotes(votesNeg, positionsNeg.size()), c.expectedNegativeVotes);
        for (const auto& p : positionsPos) {
            EXPECT_EQ(p[1], lastThreshold(c.expectedCalls, 'P'));
            EXPECT_EQ(p[3], 0.0f);
        }
        for (const auto& p : positionsNeg) {
            EXPECT_EQ(p[1], lastThreshold(c.expectedCalls, 'N'));
            EXPECT_EQ(p[3], 357.0f);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, DetectShapeTest, ::testing::ValuesIn(CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// A real Guil detector behind a wrapper that logs every detect with the
// threshold, minimum distance and angle range it ran with.
class LoggingGuil : public cv::GeneralizedHoughGuil {
public:
    explicit LoggingGuil(cv::Ptr<cv::GeneralizedHoughGuil> inner) : inner_(std::move(inner)) {}

    struct Call {
        char pass;  // 'P' (0..3 degrees), 'N' (357..360) or '?'
        int threshold;
        double minDist;
    };
    std::vector<Call> calls;

    void detect(cv::InputArray image, cv::OutputArray positions, cv::OutputArray votes) override {
        char pass = '?';
        if (getMinAngle() == 0.0 && getMaxAngle() == 3.0) pass = 'P';
        if (getMinAngle() == 357.0 && getMaxAngle() == 360.0) pass = 'N';
        calls.push_back({pass, getPosThresh(), getMinDist()});
        inner_->detect(image, positions, votes);
    }
    void detect(cv::InputArray, cv::InputArray, cv::InputArray, cv::OutputArray, cv::OutputArray) override {
        ADD_FAILURE();
    }
    void setTemplate(cv::InputArray templ, cv::Point centre) override { inner_->setTemplate(templ, centre); }
    void setTemplate(cv::InputArray, cv::InputArray, cv::InputArray, cv::Point) override { ADD_FAILURE(); }

#define FORWARD(Name, Type)                                           \
    void set##Name(Type value) override { inner_->set##Name(value); } \
    Type get##Name() const override { return inner_->get##Name(); }
    FORWARD(PosThresh, int)
    FORWARD(MinAngle, double)
    FORWARD(MaxAngle, double)
    FORWARD(MinDist, double)
    FORWARD(Xi, double)
    FORWARD(Levels, int)
    FORWARD(AngleEpsilon, double)
    FORWARD(AngleStep, double)
    FORWARD(AngleThresh, int)
    FORWARD(MinScale, double)
    FORWARD(MaxScale, double)
    FORWARD(ScaleStep, double)
    FORWARD(ScaleThresh, int)
    FORWARD(CannyLowThresh, int)
    FORWARD(CannyHighThresh, int)
    FORWARD(Dp, double)
    FORWARD(MaxBufferSize, int)
#undef FORWARD

private:
    cv::Ptr<cv::GeneralizedHoughGuil> inner_;
};

// Every setting of a detector, to compare the state two runs leave behind.
std::vector<double> settingsOf(const cv::Ptr<cv::GeneralizedHoughGuil>& d) {
    return {double(d->getPosThresh()),
            d->getMinAngle(),
            d->getMaxAngle(),
            d->getMinDist(),
            d->getXi(),
            double(d->getLevels()),
            d->getAngleEpsilon(),
            d->getAngleStep(),
            double(d->getAngleThresh()),
            d->getMinScale(),
            d->getMaxScale(),
            d->getScaleStep(),
            double(d->getScaleThresh()),
            double(d->getCannyLowThresh()),
            double(d->getCannyHighThresh()),
            d->getDp(),
            double(d->getMaxBufferSize())};
}

// The search image and halved head template of sample scenes, cut as the
// area search cuts them: one scene per head angle, side by side. Scenes of
// the same angle give candidates of exactly equal votes.
struct SampleScene {
    cv::Mat searchImage, halfTemplate;
};

SampleScene sampleScene(const std::vector<double>& angles, int width, int height) {
    SampleScene scene;
    for (const double angle : angles) {
        sampletape::SampleTapeOptions options;
        options.width = width;
        options.height = height;
        options.headAngleDeg = angle;
        cv::Mat grey, half;
        cv::cvtColor(sampletape::renderFrame(options, 12), grey, cv::COLOR_BGR2GRAY);
        cv::pyrDown(grey, half, cv::Size(grey.cols / 2, grey.rows / 2));
        const int W = half.cols, H = half.rows;
        const cv::Mat search = half(cv::Rect(W / 4, H / 2, W / 2, H / 2));
        if (scene.searchImage.empty())
            scene.searchImage = search;
        else
            cv::hconcat(scene.searchImage, search, scene.searchImage);
        // The template is cut from the upright head whatever the angle.
        const cv::Mat templ = sampletape::headTemplate(options);
        cv::pyrDown(templ, scene.halfTemplate, cv::Size(templ.cols / 2, templ.rows / 2));
    }
    return scene;
}

// Configured as the area search configures its detector.
cv::Ptr<LoggingGuil> sceneDetector(const SampleScene& scene, double minDistance, int angleVotes, int scaleVotes,
                                   int positionVotes) {
    auto detector = cv::makePtr<LoggingGuil>(createGuilDetector(minDistance, angleVotes, scaleVotes, positionVotes));
    detector->setTemplate(scene.halfTemplate, cv::Point(-1, -1));
    return detector;
}

std::vector<cv::Vec3i> voteList(const cv::Mat& votes) {
    std::vector<cv::Vec3i> list;
    for (int i = 0; i < votes.cols; ++i) list.push_back(votes.at<cv::Vec3i>(i));
    return list;
}

// Same candidates, votes (values, shape and type) in the same order.
void expectSameDetections(const std::vector<cv::Vec4f>& positionsA, const cv::Mat& votesA,
                          const std::vector<cv::Vec4f>& positionsB, const cv::Mat& votesB) {
    EXPECT_EQ(positionsA, positionsB);
    EXPECT_EQ(votesA.empty(), votesB.empty());
    EXPECT_EQ(votesA.size(), votesB.size());
    EXPECT_EQ(votesA.type(), votesB.type());
    EXPECT_EQ(voteList(votesA), voteList(votesB));
}

// Neighbours in a list with equal position votes: where the order that
// std::sort, which is not stable, gives equal votes shows.
int equalNeighbours(const cv::Mat& votes) {
    int count = 0;
    for (int i = 1; i < votes.cols; ++i) count += votes.at<cv::Vec3i>(i)[0] == votes.at<cv::Vec3i>(i - 1)[0];
    return count;
}

// The highest position vote one detect finds in the positive pass.
int highestPositiveVote(const SampleScene& scene, int angleVotes, int scaleVotes) {
    const auto detector = sceneDetector(scene, 1.0, angleVotes, scaleVotes, 1);
    detector->setMinAngle(0.0);
    detector->setMaxAngle(3.0);
    std::vector<cv::Vec4f> positions;
    cv::Mat votes;
    detector->detect(scene.searchImage, positions, votes);
    int highest = 0;
    for (const auto& v : voteList(votes)) highest = std::max(highest, v[0]);
    return highest;
}

// What the plain stepping did in one run, read from its detects.
enum Stepping {
    raisedBy1 = 1,
    raisedBy5 = 2,
    raisedBy100 = 4,
    steppedBack = 8,         // the last detect of a pass one below the one before
    negativeWentLower = 16,  // the negative pass's second threshold below its first
    keptSeveral = 32,        // a pass ended with more than one candidate
    endedEmpty = 64,         // a pass ended with none
};

int steppingOf(const std::vector<LoggingGuil::Call>& calls, size_t positiveCount, size_t negativeCount) {
    int seen = 0;
    for (const char pass : {'P', 'N'}) {
        std::vector<int> t;
        for (const auto& call : calls)
            if (call.pass == pass) t.push_back(call.threshold);
        for (size_t i = 1; i < t.size(); ++i) {
            const int step = t[i] - t[i - 1];
            if (i + 1 == t.size() && step == -1) seen |= steppedBack;
            if (pass == 'N' && i == 1) {
                if (step < 0) seen |= negativeWentLower;
                continue;
            }
            if (step == 1) seen |= raisedBy1;
            if (step == 5) seen |= raisedBy5;
            if (step == 100) seen |= raisedBy100;
        }
    }
    if (positiveCount > 1 || negativeCount > 1) seen |= keptSeveral;
    if (positiveCount == 0 || negativeCount == 0) seen |= endedEmpty;
    return seen;
}

struct SceneCase {
    const char* name;
    std::vector<double> angles;  // head angle of each scene, side by side
    int width, height;
    int angleVotes, scaleVotes;  // the detector's angle and scale thresholds
    double minDistance;
    // Initial thresholds; one below 0 stands for the highest vote of the
    // positive pass plus that value, so that stepping near it stays short.
    std::vector<int> initialThresholds;
    int expectedStepping;  // what the plain stepping must have done at least once
};

// Few candidates: the settings the area search tests use at this size. Many:
// low angle and scale thresholds and a short minimum distance.
const SceneCase SCENE_CASES[] = {
    {"UprightFew", {0}, 960, 540, 300, 50, 50, {5, 20, 100}, raisedBy100},
    {"UprightMany", {0}, 960, 540, 30, 10, 4, {1, 3, 10, 40}, raisedBy5 | raisedBy100},
    {"TurnedPlus2Few", {2}, 960, 540, 300, 50, 50, {5, 100}, endedEmpty},
    {"TurnedPlus2Many", {2}, 960, 540, 30, 10, 4, {1, 10, 40}, raisedBy5 | endedEmpty},
    {"TurnedMinus2Few", {-2}, 960, 540, 300, 50, 50, {5, 20, 100}, endedEmpty},
    {"TurnedMinus2Many", {-2}, 960, 540, 30, 10, 4, {1, 3, 10, 40}, raisedBy1 | raisedBy5 | endedEmpty},
    {"SmallFrameMany", {0}, 640, 360, 20, 5, 10, {1, 4, 15}, raisedBy100},
    // Two equal heads: the stepping passes the top vote and steps back to
    // two candidates.
    {"TwoUprightFew", {0, 0}, 960, 540, 300, 50, 50, {-3, -1}, steppedBack | keptSeveral},
    {"TwoUprightMany", {0, 0}, 960, 540, 30, 10, 4, {1, -2}, raisedBy5 | steppedBack | keptSeveral},
    {"TwoTurnedMinus2Many", {-2, -2}, 960, 540, 30, 10, 4, {10}, steppedBack | keptSeveral},
    // One head turned +2 ends the positive pass high; two turned -2 leave two
    // candidates there, so the negative pass goes on below where it started.
    {"PlusAndTwoMinusMany", {2, -2, -2}, 960, 540, 30, 10, 4, {1, 10}, negativeWentLower | steppedBack},
};

void PrintTo(const SceneCase& c, std::ostream* os) { *os << c.name; }

class SampleSceneTest : public ::testing::TestWithParam<SceneCase> {};

// The premise of the fast stepping, on the real detector: a detect at any
// threshold gives what guilDetectionsAbove derives from one detect at a lower
// threshold without the minimum-distance filter.
TEST_P(SampleSceneTest, DetectAtAThresholdIsTheLowerMaximaFiltered) {
    const SceneCase& c = GetParam();
    const SampleScene scene = sampleScene(c.angles, c.width, c.height);
    const int lowest = 1;
    int equal = 0;
    for (const auto& [minAngle, maxAngle] : {std::pair(0.0, 3.0), std::pair(357.0, 360.0)}) {
        const auto detector = sceneDetector(scene, 1.0, c.angleVotes, c.scaleVotes, lowest);
        detector->setMinAngle(minAngle);
        detector->setMaxAngle(maxAngle);
        std::vector<cv::Vec4f> maxima;
        cv::Mat maximaVotes;
        detector->detect(scene.searchImage, maxima, maximaVotes);

        // Thresholds where the list changes (just below and at each vote),
        // the lowest ones and a spread of the others.
        std::vector<int> changes;
        for (const auto& v : voteList(maximaVotes))
            for (int t : {v[0] - 1, v[0]})
                if (t > lowest + 1) changes.push_back(t);
        std::sort(changes.begin(), changes.end());
        changes.erase(std::unique(changes.begin(), changes.end()), changes.end());
        std::vector<int> thresholds{lowest, lowest + 1};
        const size_t stride = std::max<size_t>(1, changes.size() / 10);
        for (size_t i = 0; i < changes.size(); i += stride) thresholds.push_back(changes[i]);
        if (!changes.empty()) thresholds.push_back(changes.back());

        for (const double minDistance : {c.minDistance, 0.0, 2.5}) {
            detector->setMinDist(minDistance);
            for (const int t : thresholds) {
                SCOPED_TRACE(::testing::Message() << "angles " << minAngle << ".." << maxAngle << ", minDist "
                                                  << minDistance << ", threshold " << t);
                detector->setPosThresh(t);
                std::vector<cv::Vec4f> positions, derived;
                cv::Mat votes, derivedVotes;
                detector->detect(scene.searchImage, positions, votes);
                ASSERT_TRUE(guilDetectionsAbove(maxima, maximaVotes, lowest, t, minDistance, scene.searchImage.size(),
                                                derived, derivedVotes));
                expectSameDetections(positions, votes, derived, derivedVotes);
                equal += equalNeighbours(votes);
            }
        }
    }
    // The order of equal votes was put to the test.
    EXPECT_GT(equal, 0);
}

TEST_P(SampleSceneTest, FastSteppingGivesThePlainResultsWithOneDetectPerPass) {
    const SceneCase& c = GetParam();
    const SampleScene scene = sampleScene(c.angles, c.width, c.height);
    int stepping = 0;
    for (int initial : c.initialThresholds) {
        if (initial < 0) initial += highestPositiveVote(scene, c.angleVotes, c.scaleVotes);
        SCOPED_TRACE(::testing::Message() << "initial threshold " << initial);
        std::vector<cv::Vec4f> positions[2][2];
        cv::Mat votes[2][2];
        std::string messages[2];
        cv::Ptr<LoggingGuil> detectors[2];
        for (const int fast : {0, 1}) {
            // Started from another threshold, which detectShape replaces.
            detectors[fast] = sceneDetector(scene, c.minDistance, c.angleVotes, c.scaleVotes, 7);
            areaFinderMessages = true;
            ::testing::internal::CaptureStdout();
            (fast ? detectShapeFast : detectShapePlain)(detectors[fast], scene.halfTemplate, initial,
                                                        positions[fast][0], votes[fast][0], positions[fast][1],
                                                        votes[fast][1], scene.searchImage);
            messages[fast] = ::testing::internal::GetCapturedStdout();
            areaFinderMessages = false;
        }
        for (const int pass : {0, 1})
            expectSameDetections(positions[0][pass], votes[0][pass], positions[1][pass], votes[1][pass]);
        EXPECT_EQ(messages[0], messages[1]);
        EXPECT_EQ(settingsOf(detectors[0]), settingsOf(detectors[1]));

        // One detect per pass, at the initial threshold, without the filter:
        // the positive one on the detector given, the negative one on its copy.
        const auto& fastCalls = detectors[1]->calls;
        ASSERT_EQ(fastCalls.size(), 1u);
        EXPECT_EQ(fastCalls[0].pass, 'P');
        EXPECT_EQ(fastCalls[0].threshold, initial);
        EXPECT_EQ(fastCalls[0].minDist, 1.0);
        stepping |= steppingOf(detectors[0]->calls, positions[0][0].size(), positions[0][1].size());
    }
    EXPECT_EQ(stepping & c.expectedStepping, c.expectedStepping) << "stepping seen: " << stepping;
}

INSTANTIATE_TEST_SUITE_P(Scenes, SampleSceneTest, ::testing::ValuesIn(SCENE_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// A detector error inside a pass leaves the detector as the plain stepping
// leaves it, the minimum distance included.
TEST(DetectShapeFast, DetectorErrorLeavesThePlainState) {
    const SampleScene scene = sampleScene({0}, 960, 540);
    std::vector<double> settings[2];
    for (const int fast : {0, 1}) {
        const auto detector = sceneDetector(scene, 50, 300, 50, 7);
        std::vector<cv::Vec4f> positionsPos, positionsNeg;
        cv::Mat votesPos, votesNeg;
        // The detector asserts on a position threshold of 0 once an angle and
        // a scale pass their thresholds.
        EXPECT_THROW((fast ? detectShapeFast : detectShapePlain)(detector, scene.halfTemplate, 0, positionsPos,
                                                                 votesPos, positionsNeg, votesNeg, scene.searchImage),
                     cv::Exception);
        settings[fast] = settingsOf(detector);
    }
    EXPECT_EQ(settings[0], settings[1]);
    EXPECT_EQ(settings[1][3], 50.0);  // minimum distance
}

// The copy that runs the negative pass meanwhile has every setting of the
// original (none left at its default) and finds what the original finds.
TEST(CopyGuilDetector, CopiesEverySettingAndTheTemplate) {
    const SampleScene scene = sampleScene({0}, 960, 540);
    const auto changed = sceneDetector(scene, 40, 300, 50, 120);
    changed->setXi(80.0);
    changed->setAngleEpsilon(2.0);
    changed->setLevels(359);
    changed->setAngleStep(0.5);
    changed->setMaxBufferSize(999);
    changed->setMinAngle(356.0);
    changed->setMaxAngle(359.5);
    const std::vector<double> mine = settingsOf(changed), defaults = settingsOf(cv::createGeneralizedHoughGuil());
    for (size_t i = 0; i < mine.size(); ++i) EXPECT_NE(mine[i], defaults[i]) << "setting " << i;
    EXPECT_EQ(settingsOf(copyGuilDetector(changed, scene.halfTemplate)), mine);

    const auto original = sceneDetector(scene, 4, 30, 10, 1);
    original->setMinAngle(0.0);
    original->setMaxAngle(3.0);
    const auto copy = copyGuilDetector(original, scene.halfTemplate);
    std::vector<cv::Vec4f> positions[2];
    cv::Mat votes[2];
    original->detect(scene.searchImage, positions[0], votes[0]);
    copy->detect(scene.searchImage, positions[1], votes[1]);
    EXPECT_FALSE(positions[0].empty());
    expectSameDetections(positions[0], votes[0], positions[1], votes[1]);
}

// The detects detectShape runs on the upright scene with many candidates from
// threshold 1, where the plain stepping runs P1 P6 P11 P111 N111.
int detectsOfDetectShape() {
    const SampleScene scene = sampleScene({0}, 960, 540);
    const auto detector = sceneDetector(scene, 4, 30, 10, 1);
    std::vector<cv::Vec4f> positionsPos, positionsNeg;
    cv::Mat votesPos, votesNeg;
    detectShape(detector, scene.halfTemplate, 1, positionsPos, votesPos, positionsNeg, votesNeg, scene.searchImage);
    return static_cast<int>(detector->calls.size());
}

// detectShape takes the plain stepping only when VISTREL_PLAIN is 1. The
// variable is read once per process, so each value is tried in a new one,
// which reports how many detects ran.
TEST(DetectShape, PlainSteppingOnlyWhenVistrelPlainIsOne) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* value;  // nullptr: unset
        int detects;
    };
    for (const Case& c : {Case{"1", 5}, Case{nullptr, 1}, Case{"0", 1}, Case{"yes", 1}}) {
        SCOPED_TRACE(c.value ? c.value : "unset");
        if (c.value)
            ::setenv("VISTREL_PLAIN", c.value, 1);
        else
            ::unsetenv("VISTREL_PLAIN");
        EXPECT_EXIT(std::exit(detectsOfDetectShape()), ::testing::ExitedWithCode(c.detects), "");
    }
    ::unsetenv("VISTREL_PLAIN");
}

// The run-time check that keeps the fast stepping agrees with the real
// detector here, so the fast stepping is the one detectShape takes.
TEST(GuilFilteringReproduced, HoldsForTheOpenCvAtHand) { EXPECT_TRUE(guilFilteringReproduced()); }

TEST(GuilDetectionsAbove, DeclinesWhatItCannotDerive) {
    const std::vector<cv::Vec4f> maxima{{10, 10, 1, 0}, {30, 12, 1, 1}};
    const cv::Mat maximaVotes = (cv::Mat_<cv::Vec3i>(1, 2) << cv::Vec3i(40, 5, 6), cv::Vec3i(60, 5, 6));
    const std::vector<cv::Vec4f> before{{1, 2, 3, 4}};
    const cv::Mat beforeVotes(1, 1, CV_32SC3, cv::Scalar(9, 9, 9));
    struct Case {
        const char* name;
        int threshold;
        double minDist;
        cv::Size imageSize;
    };
    const Case cases[] = {
        // Maxima listed at 20 hold nothing about votes of 20 or below.
        {"ThresholdBelowTheMaxima", 19, 0, {100, 100}},
        // A candidate outside the image lies outside the detector's grid.
        {"CandidateOutsideTheImage", 20, 5, {20, 20}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<cv::Vec4f> positions = before;
        cv::Mat votes = beforeVotes.clone();
        EXPECT_FALSE(
            guilDetectionsAbove(maxima, maximaVotes, 20, c.threshold, c.minDist, c.imageSize, positions, votes));
        EXPECT_EQ(positions, before);
        EXPECT_EQ(voteList(votes), voteList(beforeVotes));
    }
}

TEST(GuilDetectionsAbove, NothingAboveEmptiesBothOutputs) {
    const std::vector<cv::Vec4f> maxima{{10, 10, 1, 0}, {30, 12, 1, 1}};
    const cv::Mat maximaVotes = (cv::Mat_<cv::Vec3i>(1, 2) << cv::Vec3i(40, 5, 6), cv::Vec3i(60, 5, 6));
    for (const double minDist : {0.0, 10.0}) {
        std::vector<cv::Vec4f> positions{{1, 2, 3, 4}};
        cv::Mat votes(1, 1, CV_32SC3, cv::Scalar(9, 9, 9));
        // Votes must be strictly above the threshold.
        ASSERT_TRUE(guilDetectionsAbove(maxima, maximaVotes, 20, 60, minDist, {100, 100}, positions, votes));
        EXPECT_TRUE(positions.empty());
        EXPECT_TRUE(votes.empty());
    }
}

struct DrawCase {
    cv::Vec4f candidate;
    int templateWidth, templateHeight, offsetX, offsetY;
    float factor;
    cv::Point2f centre;
    cv::Size2f size;
};

TEST(DrawShapes, MapsCandidateIntoFullFrameAndDrawsOutline) {
    const DrawCase cases[] = {
        // Found in a half-size cut-out starting at (10, 20).
        {{30, 40, 1.5f, 0}, 20, 10, 10, 20, 2, {80, 120}, {60, 30}},
        {{30.25f, 40.5f, 1, 2}, 20, 10, 10, 20, 2, {80.5f, 121}, {40, 20}},
        {{50.5f, 60.25f, 1, 358}, 30, 12, 0, 0, 1, {50.5f, 60.25f}, {30, 12}},
    };
    for (const auto& c : cases) {
        cv::Mat picture(200, 200, CV_8UC3, cv::Scalar(0, 0, 0));
        const cv::Scalar colour(10, 20, 30);
        const cv::RotatedRect area =
            drawShapes(picture, c.candidate, colour, c.templateWidth, c.templateHeight, c.offsetX, c.offsetY, c.factor);
        EXPECT_EQ(area.center, c.centre);
        EXPECT_EQ(area.size, c.size);
        EXPECT_EQ(area.angle, c.candidate[3]);

        // Every corner is on the outline, the centre is not.
        cv::Point2f corners[4];
        area.points(corners);
        for (const auto& corner : corners)
            EXPECT_EQ(picture.at<cv::Vec3b>(cvRound(corner.y), cvRound(corner.x)), cv::Vec3b(10, 20, 30));
        EXPECT_EQ(picture.at<cv::Vec3b>(cvRound(c.centre.y), cvRound(c.centre.x)), cv::Vec3b(0, 0, 0));
    }
}

TEST(DrawShapes, OutlineIsTwoPixelsThick) {
    cv::Mat picture(100, 100, CV_8UC3, cv::Scalar(0, 0, 0));
    drawShapes(picture, cv::Vec4f(50, 50, 1, 0), cv::Scalar(255, 255, 255), 40, 20, 0, 0, 1);
    // Top edge at y = 40 from x = 30 to 70.
    int lit = 0;
    for (int y = 35; y <= 45; ++y) lit += picture.at<cv::Vec3b>(y, 50)[0] == 255;
    EXPECT_GE(lit, 2);
    EXPECT_LE(lit, 3);
    EXPECT_EQ(picture.at<cv::Vec3b>(40, 50), cv::Vec3b(255, 255, 255));
}

}  // namespace
