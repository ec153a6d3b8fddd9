#include "scan/video_scan.h"

// Placeholder until the scan lands.
int processing(cv::VideoCapture) { return 0; }
