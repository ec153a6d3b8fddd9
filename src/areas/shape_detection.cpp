#include "areas/shape_detection.h"

#include <algorithm>
#include <functional>
#include <future>
#include <iostream>
#include <utility>

#include "config/program_state.h"
#include "util/console_colours.h"
#include "util/plain_paths.h"

namespace {

// The detector's fixed settings; see createGuilDetector.
constexpr int GUIL_LEVELS = 360;
constexpr double GUIL_ACCUMULATOR_RATIO = 2.0;  // dp
constexpr int GUIL_BUFFER_SIZE = 1000;
constexpr double GUIL_ANGLE_STEP_DEG = 1.0;
constexpr double GUIL_MIN_SCALE = 0.9;
constexpr double GUIL_MAX_SCALE = 1.1;
constexpr double GUIL_SCALE_STEP = 0.01;
constexpr int GUIL_CANNY_LOW = 150;
constexpr int GUIL_CANNY_HIGH = 240;

// The angle ranges of the two passes, degrees.
constexpr double POSITIVE_MIN_ANGLE_DEG = 0.0;
constexpr double POSITIVE_MAX_ANGLE_DEG = 3.0;
constexpr double NEGATIVE_MIN_ANGLE_DEG = 357.0;
constexpr double NEGATIVE_MAX_ANGLE_DEG = 360.0;

// The threshold stepping of a pass: with more than MANY_CANDIDATES candidates
// the threshold rises by MANY_CANDIDATES_STEP; otherwise, when the highest vote
// seen lies more than FAR_VOTES above it, by FAR_VOTES_STEP; otherwise by
// SMALL_STEP. A raise that leaves nothing steps back to STEP_BACK below it.
constexpr size_t MANY_CANDIDATES = 10;
constexpr int MANY_CANDIDATES_STEP = 5;
constexpr int FAR_VOTES = 100;
constexpr int FAR_VOTES_STEP = 100;
constexpr int SMALL_STEP = 1;
constexpr int STEP_BACK = 1;

// The start-up check's detector (guilFilteringReproduced): low vote thresholds;
// its minimum distance and position threshold start at the library's defaults
// and are set before every detect.
constexpr double CHECK_MIN_DISTANCE = 1.0;
constexpr int CHECK_ANGLE_VOTES = 5;
constexpr int CHECK_SCALE_VOTES = 3;
constexpr int CHECK_POSITION_VOTES = 100;

constexpr const char* POSITIVE_PASS_MESSAGE = "Processing positive angles...";
constexpr const char* POSITIVE_NOT_FOUND_MESSAGE = "Not found for positive angles.";
constexpr const char* NEGATIVE_PASS_MESSAGE = "Processing negative angles...";
constexpr const char* NEGATIVE_NOT_FOUND_MESSAGE = "Not found for negative angles.";

// Position vote (first of the three) of candidate i.
int positionVote(const cv::Mat& votes, int i) { return votes.at<cv::Vec3i>(i)[0]; }

using DetectAt = GuilDetectAt;

// One pass over the angle range already set in detector: the threshold
// stepping. The first detect runs at whatever threshold the detector holds;
// later ones at initialThreshold plus this pass's increment. Every threshold is
// set in the detector before its detect, so the detector ends holding the last.
void detectionPass(const cv::Ptr<cv::GeneralizedHoughGuil>& detector, int initialThreshold, const DetectAt& detectAt,
                   std::vector<cv::Vec4f>& positions, cv::Mat& votes, const char* notFoundMessage) {
    size_t previousCount = 0;
    int increment = 0;
    int highestVote = 0;
    int threshold = detector->getPosThresh();
    while (true) {
        detectAt(threshold, positions, votes);
        const size_t n = positions.size();
        if (n == 1) return;
        if (n == 0) {
            if (previousCount > 0) {
                // The last raise went past every candidate: one below it.
                threshold = initialThreshold + increment - STEP_BACK;
                detector->setPosThresh(threshold);
                detectAt(threshold, positions, votes);
            } else if (areaFinderMessages) {
                std::cout << RESET_DARK_RED << notFoundMessage << END << '\n';
            }
            return;
        }
        previousCount = n;
        for (size_t i = 0; i < n; ++i) {
            const int vote = positionVote(votes, static_cast<int>(i));
            if (vote > highestVote) highestVote = vote;
        }
        if (n > MANY_CANDIDATES)
            increment += MANY_CANDIDATES_STEP;
        else if (highestVote - (initialThreshold + increment) > FAR_VOTES)
            increment += FAR_VOTES_STEP;
        else
            increment += SMALL_STEP;
        threshold = initialThreshold + increment;
        detector->setPosThresh(threshold);
    }
}

// Both passes. passDetections is called once at the start of each pass, with
// the pass's angle range set, and gives the detections of that pass.
void bothPasses(const cv::Ptr<cv::GeneralizedHoughGuil>& detector, const cv::Mat& templ, int initialThreshold,
                std::vector<cv::Vec4f>& positionsPos, cv::Mat& votesPos, std::vector<cv::Vec4f>& positionsNeg,
                cv::Mat& votesNeg, const std::function<DetectAt()>& passDetections) {
    detector->setPosThresh(initialThreshold);
    detector->setTemplate(templ, TEMPLATE_CENTRE);

    detector->setMinAngle(POSITIVE_MIN_ANGLE_DEG);
    detector->setMaxAngle(POSITIVE_MAX_ANGLE_DEG);
    if (areaFinderMessages) std::cout << POSITIVE_PASS_MESSAGE << '\n';
    detectionPass(detector, initialThreshold, passDetections(), positionsPos, votesPos, POSITIVE_NOT_FOUND_MESSAGE);

    // The threshold is left where the positive pass ended.
    detector->setMinAngle(NEGATIVE_MIN_ANGLE_DEG);
    detector->setMaxAngle(NEGATIVE_MAX_ANGLE_DEG);
    if (areaFinderMessages) std::cout << NEGATIVE_PASS_MESSAGE << '\n';
    detectionPass(detector, initialThreshold, passDetections(), positionsNeg, votesNeg, NEGATIVE_NOT_FOUND_MESSAGE);
}

// The detector's minimum-distance filter on candidates listed in its own order:
// candidates sorted by position vote, highest first, with std::sort (which is
// not stable, so equal votes end in the order std::sort leaves them, the same
// as in the detector when given the same list), then each kept unless it lies
// closer than minDistance to one kept before it. Close ones are looked for in the
// 3 x 3 cells of side round(minDistance) around the candidate, as the detector
// does. Returns false when a candidate falls outside the cells of imageSize,
// where the detector's outcome is not known.
bool keepApart(std::vector<cv::Vec4f>& positions, std::vector<cv::Vec3i>& votes, double minDistance,
               cv::Size imageSize) {
    std::vector<size_t> order(positions.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&votes](size_t a, size_t b) { return votes[a][0] > votes[b][0]; });

    const int cellSize = cvRound(minDistance);
    const int gridWidth = (imageSize.width + cellSize - 1) / cellSize;
    const int gridHeight = (imageSize.height + cellSize - 1) / cellSize;
    std::vector<std::vector<cv::Point2f>> grid(static_cast<size_t>(gridWidth) * gridHeight);
    const double minDistance2 = minDistance * minDistance;

    std::vector<cv::Vec4f> keptPositions;
    std::vector<cv::Vec3i> keptVotes;
    for (const size_t i : order) {
        const cv::Point2f p(positions[i][0], positions[i][1]);
        const int xCell = static_cast<int>(p.x / cellSize);
        const int yCell = static_cast<int>(p.y / cellSize);
        if (p.x < 0 || p.y < 0 || xCell >= gridWidth || yCell >= gridHeight) return false;
        bool apart = true;
        for (int yy = std::max(0, yCell - 1); apart && yy <= std::min(gridHeight - 1, yCell + 1); ++yy)
            for (int xx = std::max(0, xCell - 1); apart && xx <= std::min(gridWidth - 1, xCell + 1); ++xx)
                for (const cv::Point2f& q : grid[static_cast<size_t>(yy) * gridWidth + xx]) {
                    const cv::Point2f d = p - q;
                    if (d.x * d.x + d.y * d.y < minDistance2) {
                        apart = false;
                        break;
                    }
                }
        if (!apart) continue;
        grid[static_cast<size_t>(yCell) * gridWidth + xCell].push_back(p);
        keptPositions.push_back(positions[i]);
        keptVotes.push_back(votes[i]);
    }
    positions.swap(keptPositions);
    votes.swap(keptVotes);
    return true;
}

// The local maxima of one detect at threshold with the minimum-distance filter
// off (a minimum distance of 1), in the detector's order. The detector's
// minimum distance and threshold are put back afterwards, also when detect
// throws.
void detectMaxima(const cv::Ptr<cv::GeneralizedHoughGuil>& detector, int threshold, const cv::Mat& image,
                  std::vector<cv::Vec4f>& maxima, cv::Mat& votes) {
    const double minDistance = detector->getMinDist();
    const int heldThreshold = detector->getPosThresh();
    const auto restore = [&] {
        detector->setMinDist(minDistance);
        detector->setPosThresh(heldThreshold);
    };
    detector->setMinDist(1.0);
    detector->setPosThresh(threshold);
    try {
        detector->detect(image, maxima, votes);
    } catch (...) {
        restore();
        throw;
    }
    restore();
}

}  // namespace

cv::Ptr<cv::GeneralizedHoughGuil> copyGuilDetector(const cv::Ptr<cv::GeneralizedHoughGuil>& detector,
                                                   const cv::Mat& templ) {
    cv::Ptr<cv::GeneralizedHoughGuil> copy = cv::createGeneralizedHoughGuil();
    copy->setCannyLowThresh(detector->getCannyLowThresh());
    copy->setCannyHighThresh(detector->getCannyHighThresh());
    copy->setMinDist(detector->getMinDist());
    copy->setDp(detector->getDp());
    copy->setMaxBufferSize(detector->getMaxBufferSize());
    copy->setXi(detector->getXi());
    copy->setLevels(detector->getLevels());
    copy->setAngleEpsilon(detector->getAngleEpsilon());
    copy->setMinAngle(detector->getMinAngle());
    copy->setMaxAngle(detector->getMaxAngle());
    copy->setAngleStep(detector->getAngleStep());
    copy->setAngleThresh(detector->getAngleThresh());
    copy->setMinScale(detector->getMinScale());
    copy->setMaxScale(detector->getMaxScale());
    copy->setScaleStep(detector->getScaleStep());
    copy->setScaleThresh(detector->getScaleThresh());
    copy->setPosThresh(detector->getPosThresh());
    copy->setTemplate(templ, TEMPLATE_CENTRE);
    return copy;
}

bool guilDetectionsAbove(const std::vector<cv::Vec4f>& maxima, const cv::Mat& maximaVotes, int maximaThreshold,
                         int threshold, double minDistance, cv::Size imageSize, std::vector<cv::Vec4f>& positions,
                         cv::Mat& votes) {
    if (threshold < maximaThreshold) return false;
    std::vector<cv::Vec4f> above;
    std::vector<cv::Vec3i> aboveVotes;
    for (size_t i = 0; i < maxima.size(); ++i) {
        const cv::Vec3i& v = maximaVotes.at<cv::Vec3i>(static_cast<int>(i));
        if (v[0] <= threshold) continue;
        above.push_back(maxima[i]);
        aboveVotes.push_back(v);
    }
    if (minDistance > 1 && !above.empty() && !keepApart(above, aboveVotes, minDistance, imageSize)) return false;
    if (above.empty()) {
        // As the detector leaves its outputs when nothing passes.
        positions.clear();
        votes.release();
        return true;
    }
    positions = above;
    cv::Mat(1, static_cast<int>(aboveVotes.size()), CV_32SC3, aboveVotes.data()).copyTo(votes);
    return true;
}

void detectShapePlain(cv::Ptr<cv::GeneralizedHoughGuil> detector, cv::Mat templ, int initialThreshold,
                      std::vector<cv::Vec4f>& positionsPos, cv::Mat& votesPos, std::vector<cv::Vec4f>& positionsNeg,
                      cv::Mat& votesNeg, cv::Mat searchImage) {
    detectShapeThrough(detector, templ, initialThreshold, positionsPos, votesPos, positionsNeg, votesNeg,
                       [&](int, std::vector<cv::Vec4f>& positions, cv::Mat& votes) {
                           detector->detect(searchImage, positions, votes);
                       });
}

void detectShapeThrough(cv::Ptr<cv::GeneralizedHoughGuil> detector, cv::Mat templ, int initialThreshold,
                        std::vector<cv::Vec4f>& positionsPos, cv::Mat& votesPos, std::vector<cv::Vec4f>& positionsNeg,
                        cv::Mat& votesNeg, const GuilDetectAt& detectAt) {
    bothPasses(detector, templ, initialThreshold, positionsPos, votesPos, positionsNeg, votesNeg,
               [&] { return detectAt; });
}

void detectShapeFast(cv::Ptr<cv::GeneralizedHoughGuil> detector, cv::Mat templ, int initialThreshold,
                     std::vector<cv::Vec4f>& positionsPos, cv::Mat& votesPos, std::vector<cv::Vec4f>& positionsNeg,
                     cv::Mat& votesNeg, cv::Mat searchImage) {
    // The negative pass's detect depends on nothing the positive pass does, so
    // it runs meanwhile on a copy of the detector with the negative range.
    struct Maxima {
        std::vector<cv::Vec4f> positions;
        cv::Mat votes;
    };
    const cv::Ptr<cv::GeneralizedHoughGuil> negativeDetector = copyGuilDetector(detector, templ);
    negativeDetector->setMinAngle(NEGATIVE_MIN_ANGLE_DEG);
    negativeDetector->setMaxAngle(NEGATIVE_MAX_ANGLE_DEG);
    std::future<Maxima> negativeMaxima = std::async(std::launch::async, [&] {
        Maxima found;
        detectMaxima(negativeDetector, initialThreshold, searchImage, found.positions, found.votes);
        return found;
    });

    // Every threshold either pass can ask for is at least initialThreshold: the
    // positive pass starts there and only raises it, a step back goes to one
    // below a threshold that was raised at least once, and the negative pass
    // starts where the positive one ended. One detect per pass at
    // initialThreshold therefore lists every candidate any step can return.
    bool positivePass = true;
    const auto passDetections = [&]() -> DetectAt {
        std::vector<cv::Vec4f> maxima;
        cv::Mat maximaVotes;
        if (std::exchange(positivePass, false)) {
            detectMaxima(detector, initialThreshold, searchImage, maxima, maximaVotes);
        } else {
            Maxima found = negativeMaxima.get();
            maxima = std::move(found.positions);
            maximaVotes = found.votes;
        }
        return [&, maxima, maximaVotes, minDistance = detector->getMinDist()](
                   int threshold, std::vector<cv::Vec4f>& positions, cv::Mat& votes) {
            if (!guilDetectionsAbove(maxima, maximaVotes, initialThreshold, threshold, minDistance, searchImage.size(),
                                     positions, votes))
                detector->detect(searchImage, positions, votes);
        };
    };
    bothPasses(detector, templ, initialThreshold, positionsPos, votesPos, positionsNeg, votesNeg, passDetections);
}

bool guilFilteringReproduced() {
    // A small frame with a bar across, six times at even offsets so that the
    // copies gather equal votes, and a few specks between them.
    cv::Mat templ(12, 16, CV_8UC1, cv::Scalar(30));
    cv::rectangle(templ, cv::Rect(2, 2, 12, 8), cv::Scalar(220), 1);
    cv::line(templ, cv::Point(4, 6), cv::Point(11, 6), cv::Scalar(200), 1);
    cv::Mat image(32, 128, CV_8UC1, cv::Scalar(30));
    for (int k = 0; k < 6; ++k) templ.copyTo(image(cv::Rect(4 + 20 * k, 10, 16, 12)));
    cv::RNG rng(7);
    for (int i = 0; i < 10; ++i)
        cv::circle(image, cv::Point(rng.uniform(0, image.cols), rng.uniform(0, image.rows)), rng.uniform(1, 3),
                   cv::Scalar(rng.uniform(100, 255)), -1);

    // The reading head's settings, with low vote thresholds.
    const cv::Ptr<cv::GeneralizedHoughGuil> detector =
        createGuilDetector(CHECK_MIN_DISTANCE, CHECK_ANGLE_VOTES, CHECK_SCALE_VOTES, CHECK_POSITION_VOTES);
    detector->setMinAngle(POSITIVE_MIN_ANGLE_DEG);
    detector->setMaxAngle(POSITIVE_MAX_ANGLE_DEG);
    detector->setTemplate(templ, TEMPLATE_CENTRE);

    std::vector<cv::Vec4f> maxima;
    cv::Mat maximaVotes;
    detectMaxima(detector, 1, image, maxima, maximaVotes);
    // More than 16 candidates, so that std::sort partitions rather than
    // sorting by insertion, which would keep equal votes in order.
    if (maxima.size() <= 16) return false;
    std::vector<int> votes;
    for (int i = 0; i < maximaVotes.cols; ++i) votes.push_back(maximaVotes.at<cv::Vec3i>(i)[0]);
    std::nth_element(votes.begin(), votes.begin() + votes.size() / 2, votes.end());
    const int middle = votes[votes.size() / 2];

    for (const auto& [threshold, minDistance] : {std::pair(1, 3.0), std::pair(middle, 3.0), std::pair(middle, 0.0)}) {
        detector->setPosThresh(threshold);
        detector->setMinDist(minDistance);
        std::vector<cv::Vec4f> positions, derived;
        cv::Mat detected, derivedVotes;
        detector->detect(image, positions, detected);
        if (!guilDetectionsAbove(maxima, maximaVotes, 1, threshold, minDistance, image.size(), derived, derivedVotes))
            return false;
        if (positions != derived || detected.size() != derivedVotes.size() ||
            (!detected.empty() && cv::norm(detected.reshape(1), derivedVotes.reshape(1), cv::NORM_INF) != 0))
            return false;
    }
    return true;
}

cv::Ptr<cv::GeneralizedHoughGuil> createGuilDetector(double minDistance, int angleThreshold, int scaleThreshold,
                                                     int positionThreshold) {
    cv::Ptr<cv::GeneralizedHoughGuil> detector = cv::createGeneralizedHoughGuil();
    detector->setMinDist(minDistance);
    detector->setLevels(GUIL_LEVELS);
    detector->setDp(GUIL_ACCUMULATOR_RATIO);
    detector->setMaxBufferSize(GUIL_BUFFER_SIZE);
    detector->setAngleStep(GUIL_ANGLE_STEP_DEG);
    detector->setAngleThresh(angleThreshold);
    detector->setMinScale(GUIL_MIN_SCALE);
    detector->setMaxScale(GUIL_MAX_SCALE);
    detector->setScaleStep(GUIL_SCALE_STEP);
    detector->setScaleThresh(scaleThreshold);
    detector->setPosThresh(positionThreshold);
    detector->setCannyLowThresh(GUIL_CANNY_LOW);
    detector->setCannyHighThresh(GUIL_CANNY_HIGH);
    return detector;
}

void detectShape(cv::Ptr<cv::GeneralizedHoughGuil> detector, cv::Mat templ, int initialThreshold,
                 std::vector<cv::Vec4f>& positionsPos, cv::Mat& votesPos, std::vector<cv::Vec4f>& positionsNeg,
                 cv::Mat& votesNeg, cv::Mat searchImage) {
    if (plainPathsRequested() || !guilFilteringReproduced())
        detectShapePlain(detector, templ, initialThreshold, positionsPos, votesPos, positionsNeg, votesNeg,
                         searchImage);
    else
        detectShapeFast(detector, templ, initialThreshold, positionsPos, votesPos, positionsNeg, votesNeg, searchImage);
}

cv::RotatedRect candidateArea(const cv::Vec4f& candidate, int templateWidth, int templateHeight, int offsetX,
                              int offsetY, float factor) {
    const float x = candidate[0], y = candidate[1], scale = candidate[2], angle = candidate[3];
    const cv::Point2f centre((x + offsetX) * factor, (y + offsetY) * factor);
    const cv::Size2f size(templateWidth * scale * factor, templateHeight * scale * factor);
    return cv::RotatedRect(centre, size, angle);
}

cv::RotatedRect drawShapes(cv::Mat picture, const cv::Vec4f& candidate, const cv::Scalar& colour, int templateWidth,
                           int templateHeight, int offsetX, int offsetY, float factor) {
    const cv::RotatedRect area = candidateArea(candidate, templateWidth, templateHeight, offsetX, offsetY, factor);
    drawOutline(picture, area, colour);
    return area;
}

void drawOutline(cv::Mat picture, const cv::RotatedRect& area, const cv::Scalar& colour) {
    cv::Point2f corners[4];
    area.points(corners);
    for (int i = 0; i < 4; ++i)
        cv::line(picture, cv::Point(cvRound(corners[i].x), cvRound(corners[i].y)),
                 cv::Point(cvRound(corners[(i + 1) % 4].x), cvRound(corners[(i + 1) % 4].y)), colour, 2, cv::LINE_8, 0);
}
