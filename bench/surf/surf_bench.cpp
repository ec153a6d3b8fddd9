// Times SURF detection and description (Hessian threshold 100, 4 octaves, 3
// layers, 64 values, rotation-invariant, the settings of the capstan search) on
// a busy 1920x1080 grey frame, on one core and on all cores, and checks that
// both runs give the same result.
//
// Usage: surf_bench [repetitions] [picture | --write-frame path]
// (default 5 repetitions on the generated frame; --write-frame saves that frame).

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "surf/surf.h"

namespace {

// A frame with detail at every scale, like a camera view of a tape deck:
// smooth shading, many shapes with hard edges, lettering and sensor noise.
cv::Mat busyFrame() {
    cv::RNG rng(20240611);
    cv::Mat frame(1080, 1920, CV_32F, cv::Scalar(0));
    for (int scale = 2; scale <= 256; scale *= 2) {
        cv::Mat noise(1080 / scale + 2, 1920 / scale + 2, CV_32F);
        rng.fill(noise, cv::RNG::UNIFORM, -50.0, 50.0);
        cv::Mat large;
        cv::resize(noise, large, cv::Size(1920 + 2 * scale, 1080 + 2 * scale), 0, 0, cv::INTER_CUBIC);
        frame += large(cv::Rect(scale, scale, 1920, 1080));
    }
    frame += 128.0;
    cv::Mat grey;
    frame.convertTo(grey, CV_8U);
    for (int k = 0; k < 10000; ++k) {
        const cv::Point centre(rng.uniform(0, 1920), rng.uniform(0, 1080));
        const cv::Scalar shade(rng.uniform(0, 256));
        const int size = static_cast<int>(std::exp(rng.uniform(std::log(2.0), std::log(60.0))));
        switch (k % 3) {
            case 0:
                cv::circle(grey, centre, size, shade, rng.uniform(0, 2) ? -1 : 2, cv::LINE_AA);
                break;
            case 1:
                cv::rectangle(grey, cv::Rect(centre.x, centre.y, size, size * 2 / 3 + 1), shade, -1);
                break;
            default:
                cv::ellipse(grey, centre, cv::Size(size, size / 2 + 1), rng.uniform(0.0, 180.0), 0, 360, shade, -1,
                            cv::LINE_AA);
                break;
        }
    }
    for (int k = 0; k < 400; ++k) {
        cv::putText(grey, "REVOX A77 TAPE 0" + std::to_string(k), cv::Point(rng.uniform(0, 1800), rng.uniform(20, 1080)),
                    cv::FONT_HERSHEY_SIMPLEX, rng.uniform(0.4, 1.5), cv::Scalar(rng.uniform(0, 256)), 1, cv::LINE_AA);
    }
    cv::Mat noise(grey.size(), CV_16S);
    rng.fill(noise, cv::RNG::NORMAL, 0.0, 3.0);
    cv::Mat noisy;
    grey.convertTo(noisy, CV_16S);
    noisy += noise;
    noisy.convertTo(grey, CV_8U);
    return grey;
}

struct Timing {
    double bestMs = 0.0;
    double medianMs = 0.0;
    std::vector<cv::KeyPoint> keyPoints;
    cv::Mat descriptors;
};

Timing timeSurf(const cv::Mat& grey, int repetitions) {
    Timing timing;
    std::vector<double> times;
    for (int k = 0; k < repetitions; ++k) {
        cv::TickMeter meter;
        meter.start();
        detectAndComputeSurf(grey, timing.keyPoints, timing.descriptors, 100, 4, 3, false, false);
        meter.stop();
        times.push_back(meter.getTimeMilli());
    }
    std::sort(times.begin(), times.end());
    timing.bestMs = times.front();
    timing.medianMs = times[times.size() / 2];
    return timing;
}

bool sameResult(const Timing& a, const Timing& b) {
    if (a.keyPoints.size() != b.keyPoints.size() || a.descriptors.size() != b.descriptors.size()) {
        return false;
    }
    for (size_t k = 0; k < a.keyPoints.size(); ++k) {
        const cv::KeyPoint& p = a.keyPoints[k];
        const cv::KeyPoint& q = b.keyPoints[k];
        if (p.pt != q.pt || p.size != q.size || p.angle != q.angle || p.response != q.response) {
            return false;
        }
    }
    return a.descriptors.empty() ||
           std::memcmp(a.descriptors.data, b.descriptors.data, a.descriptors.total() * a.descriptors.elemSize()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const bool writeFrame = argc > 3 && std::strcmp(argv[2], "--write-frame") == 0;
    cv::Mat grey = argc > 2 && !writeFrame ? cv::imread(argv[2], cv::IMREAD_GRAYSCALE) : busyFrame();
    if (writeFrame) {
        cv::imwrite(argv[3], grey);
    }
    if (grey.empty()) {
        std::fprintf(stderr, "cannot read %s\n", argv[2]);
        return 1;
    }
    const int allThreads = cv::getNumberOfCPUs();
    cv::setNumThreads(1);
    const Timing single = timeSurf(grey, repetitions);
    cv::setNumThreads(allThreads);
    const Timing all = timeSurf(grey, repetitions);
    std::printf("SURF %dx%d, threshold 100, 4 octaves, 3 layers, 64 values, %d repetitions\n", grey.cols, grey.rows,
                repetitions);
    std::printf("%-8s %10s %10s %10s %12s\n", "threads", "best ms", "median ms", "keypoints", "us/keypoint");
    std::printf("%-8d %10.1f %10.1f %10zu %12.2f\n", 1, single.bestMs, single.medianMs, single.keyPoints.size(),
                1000.0 * single.bestMs / std::max<size_t>(1, single.keyPoints.size()));
    std::printf("%-8d %10.1f %10.1f %10zu %12.2f\n", allThreads, all.bestMs, all.medianMs, all.keyPoints.size(),
                1000.0 * all.bestMs / std::max<size_t>(1, all.keyPoints.size()));
    const bool same = sameResult(single, all);
    std::printf("same key points and descriptors on 1 and %d threads: %s\n", allThreads, same ? "yes" : "NO");
    return same ? 0 : 1;
}
