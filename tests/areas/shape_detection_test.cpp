#include "areas/shape_detection.h"

#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/program_state.h"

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

const std::string kPositive = "Processing positive angles...\n";
const std::string kPositiveNone = "\e[0;31mNot found for positive angles.\e[0m\n";
const std::string kNegative = "Processing negative angles...\n";
const std::string kNegativeNone = "\e[0;31mNot found for negative angles.\e[0m\n";

struct DetectCase {
    const char* name;
    Script positive, negative;
    std::vector<std::string> expectedCalls;  // initial threshold 100 throughout
    std::vector<int> expectedPositiveVotes, expectedNegativeVotes;
    std::string finderMessages;
};

const DetectCase kCases[] = {
    {"OneAtOnce", atLeast({150, 90}), atLeast({130}), {"P100", "N100"}, {150}, {130}, kPositive + kNegative},
    {"NoneAtOnceTriesNoLowerThreshold", atLeast({99}), atLeast({120}), {"P100", "N100"}, {}, {120},
     kPositive + kPositiveNone + kNegative},
    {"SeveralThenNoneStepsBackToOneBelow", exactly({{100, {105, 104, 103}}}), atLeast({}),
     {"P100", "P101", "P100", "N100"}, {105, 104, 103}, {}, kPositive + kNegative + kNegativeNone},
    {"StepBackKeepsSeveral", exactly({{100, {300, 150, 120}}, {199, {300, 250}}}), atLeast({}),
     {"P100", "P200", "P199", "N199"}, {300, 250}, {}, kPositive + kNegative + kNegativeNone},
    {"StepBackMayFindNothing", exactly({{100, {400, 101}}, {200, {150, 160, 170}}}), atLeast({}),
     // The highest vote seen (400) still drives the second raise.
     {"P100", "P200", "P300", "P299", "N299"}, {}, {}, kPositive + kNegative + kNegativeNone},
    {"ElevenCandidatesRaiseByFive", atLeast(range(100, 110)), atLeast({}),
     calls("P", {100, 105, 106, 107, 108, 109, 110}) + calls("N", {110}), {110}, {},
     kPositive + kNegative + kNegativeNone},
    {"TenCandidatesRaiseByOne", atLeast(range(100, 109)), atLeast({}), calls("P", range(100, 109)) + calls("N", {109}),
     {109}, {}, kPositive + kNegative + kNegativeNone},
    {"BestVoteMoreThan100AboveRaisesBy100", atLeast({450, 300, 120}), atLeast({}),
     calls("P", {100, 200, 300, 400}) + calls("N", {400}), {450}, {}, kPositive + kNegative + kNegativeNone},
    {"BestVoteExactly100AboveRaisesByOne", atLeast({200, 150}), atLeast({}),
     calls("P", range(100, 151)) + calls("N", {151}), {200}, {}, kPositive + kNegative + kNegativeNone},
    {"NegativeStartsWherePositiveEnded", atLeast({350, 120}), atLeast({150}), {"P100", "P200", "N200"}, {350}, {},
     kPositive + kNegative + kNegativeNone},
    {"NegativeRaisesFromInitialThreshold", atLeast({350, 120}), atLeast({205, 204}),
     calls("P", {100, 200}) + calls("N", {200, 200, 201, 202, 203, 204, 205}), {350}, {205}, kPositive + kNegative},
};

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
        detectShape(detector, templ, 100, positionsPos, votesPos, positionsNeg, votesNeg, cv::Mat(30, 40, CV_8UC1));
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

INSTANTIATE_TEST_SUITE_P(Cases, DetectShapeTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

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
