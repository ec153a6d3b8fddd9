#pragma once
// The video scan: every frame compared with the one before it.

#include <opencv2/videoio.hpp>

// Reads capture from its current position to the end, appends an entry to
// irregularityFileOutput1 and irregularityFileOutput2 and saves a picture in
// irregularityImagesPath for every irregularity. Returns 0.
int processing(cv::VideoCapture videoCapture);
