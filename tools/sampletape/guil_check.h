#pragma once
// The reading-head search made with the analyser's own functions, for
// choosing the Guil settings of a configuration and for checking a scene: the
// halved frame and template and the search image (readingHeadSearch), its
// detector (createReadingHeadDetector), the plain threshold stepping of the two
// passes (detectShapeThrough, with the detector's runs counted), and the choice
// between the passes (bestCandidate, chooseReadingHead).
//
// Positions and sizes are in pixels of the full-resolution frame (origin top
// left, y down), angles in degrees as the detector gives them (0..360).

#include <opencv2/core.hpp>

namespace sampletape {

struct GuilSettings {
    int minDist = 100;      // "MinDist"
    int angleThresh = 100;  // "AngleThresh"
    int scaleThresh = 100;  // "ScaleThresh"
    int posThresh = 100;    // "PosThresh", also the first position threshold
};

struct GuilResult {
    bool found = false;
    bool positive = false;       // the chosen candidate came from the 0..3 degree pass
    cv::RotatedRect head;        // the chosen candidate carried to the full frame
    int positionVotes = 0;       // its position vote
    int positiveCandidates = 0;  // candidates left by each pass
    int negativeCandidates = 0;
    int bestPositive = 0, bestNegative = 0;  // best position vote of each pass
    int detectCalls = 0;                     // how many times the detector ran
    double milliseconds = 0.0;               // time of the two passes
};

// frameBgr: a full-resolution BGR frame; headTemplate: the grey template at
// full resolution. The program-wide settings are neither read nor written.
GuilResult findHeadLikeTheSearch(const cv::Mat& frameBgr, const cv::Mat& headTemplate, const GuilSettings& settings);

}  // namespace sampletape
