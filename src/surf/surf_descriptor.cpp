#include "surf/surf_descriptor.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "surf/surf_haar.h"

namespace {

constexpr int kSamples = 20;        // samples along each side of the square
constexpr int kSubRegionSide = 5;   // samples along each side of a sub-region
constexpr int kSubRegions = 4;      // sub-regions along each side
constexpr double kSigma = 3.3;      // Gaussian weight, in units of the scale
constexpr double kPi = 3.14159265358979323846;

// Sample offset from the centre along one side, in units of the scale.
inline float sampleOffset(int k) { return static_cast<float>(k) - (kSamples - 1) * 0.5f; }

const std::array<float, kSamples * kSamples>& sampleWeights() {
    static const std::array<float, kSamples * kSamples> weights = [] {
        std::array<float, kSamples * kSamples> w{};
        for (int v = 0; v < kSamples; ++v) {
            for (int u = 0; u < kSamples; ++u) {
                const double du = sampleOffset(u);
                const double dv = sampleOffset(v);
                w[static_cast<size_t>(v * kSamples + u)] =
                    static_cast<float>(std::exp(-(du * du + dv * dv) / (2.0 * kSigma * kSigma)));
            }
        }
        return w;
    }();
    return weights;
}

template <bool Inside>
void describe(const cv::Mat& integral, const cv::KeyPoint& keyPoint, bool extended, float* out) {
    const int length = surfDescriptorLength(extended);
    const float scale = 1.2f * keyPoint.size / 9.0f;
    const int side = surfWaveletSide(2.0f * scale);
    const double radians = (keyPoint.angle > 0.0f ? keyPoint.angle : 0.0f) * kPi / 180.0;
    const auto cosine = static_cast<float>(std::cos(radians));
    const auto sine = static_cast<float>(std::sin(radians));
    const std::array<float, kSamples * kSamples>& weights = sampleWeights();
    std::fill(out, out + length, 0.0f);
    for (int v = 0; v < kSamples; ++v) {
        const float sv = sampleOffset(v) * scale;
        float* row = out + (v / kSubRegionSide) * kSubRegions * (length / (kSubRegions * kSubRegions));
        for (int u = 0; u < kSamples; ++u) {
            const float su = sampleOffset(u) * scale;
            const float px = keyPoint.pt.x + su * cosine - sv * sine;
            const float py = keyPoint.pt.y + su * sine + sv * cosine;
            int dx = 0;
            int dy = 0;
            const int x0 = surfWaveletStart(px, side);
            const int y0 = surfWaveletStart(py, side);
            if (Inside) {
                surfHaarInside(integral, x0, y0, side, dx, dy);
            } else {
                surfHaarPlain(integral, x0, y0, side, dx, dy);
            }
            const float weight = weights[static_cast<size_t>(v * kSamples + u)];
            const float fx = static_cast<float>(dx);
            const float fy = static_cast<float>(dy);
            // Into the square's frame: along the orientation, and across it.
            const float along = weight * (cosine * fx + sine * fy);
            const float across = weight * (cosine * fy - sine * fx);
            float* cell = row + (u / kSubRegionSide) * (length / (kSubRegions * kSubRegions));
            if (!extended) {
                cell[0] += along;
                cell[1] += across;
                cell[2] += std::abs(along);
                cell[3] += std::abs(across);
            } else {
                float* byAcross = cell + (across < 0.0f ? 0 : 2);
                byAcross[0] += along;
                byAcross[1] += std::abs(along);
                float* byAlong = cell + (along < 0.0f ? 4 : 6);
                byAlong[0] += across;
                byAlong[1] += std::abs(across);
            }
        }
    }
    double squares = 0.0;
    for (int k = 0; k < length; ++k) {
        squares += static_cast<double>(out[k]) * out[k];
    }
    if (squares > 0.0) {
        const auto inverse = static_cast<float>(1.0 / std::sqrt(squares));
        for (int k = 0; k < length; ++k) {
            out[k] *= inverse;
        }
    }
}

}  // namespace

int surfDescriptorLength(bool extended) { return extended ? 128 : 64; }

void surfDescriptor(const cv::Mat& integral, const cv::KeyPoint& keyPoint, bool extended, float* out) {
    const float scale = 1.2f * keyPoint.size / 9.0f;
    const int side = surfWaveletSide(2.0f * scale);
    // The farthest sample lies 9.5 * sqrt(2) scales from the centre.
    const float reach = static_cast<float>(kSamples) * 0.5f * 1.4142136f * scale;
    if (surfWaveletsInside(integral, keyPoint.pt, reach, side)) {
        describe<true>(integral, keyPoint, extended, out);
    } else {
        describe<false>(integral, keyPoint, extended, out);
    }
}

void surfDescriptorPlain(const cv::Mat& integral, const cv::KeyPoint& keyPoint, bool extended, float* out) {
    describe<false>(integral, keyPoint, extended, out);
}
