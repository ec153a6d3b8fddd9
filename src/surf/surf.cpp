#include "surf/surf.h"

#include <opencv2/core.hpp>

void detectAndComputeSurf(const cv::Mat&, std::vector<cv::KeyPoint>& keyPoints, cv::Mat& descriptors, double, int,
                          int, bool, bool) {
    CV_Error(cv::Error::StsNotImplemented, "SURF is not built yet");
    keyPoints.clear();
    descriptors.release();
}
