#include "surf/surf_descriptor.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include "util/math_constants.h"

namespace {

constexpr int SAMPLES = 20;         // wavelet samples along each side of the square
constexpr int CELLS = SAMPLES + 1;  // cells along each side: a wavelet spans 2 x 2 cells
constexpr int SUB_REGION_SIDE = 5;  // samples along each side of a sub-region
constexpr int SUB_REGIONS = 4;      // sub-regions along each side
constexpr double SIGMA = 3.3;       // Gaussian weight, in units of the scale
// Side of the square a cell averages, in units of the scale: a little more
// than the step, so that a grid turned off the pixel axes reads a smoothed
// picture (measured: better recall under turns and scales than side 1).
constexpr float CELL_SIDE = 1.25f;

// Offset from the centre, in units of the scale, of wavelet sample k and of cell k.
inline float sampleOffset(int k) { return static_cast<float>(k) - (SAMPLES - 1) * 0.5f; }
inline float cellOffset(int k) { return static_cast<float>(k) - (CELLS - 1) * 0.5f; }

const std::array<float, SAMPLES * SAMPLES>& sampleWeights() {
    static const std::array<float, SAMPLES* SAMPLES> weights = [] {
        std::array<float, SAMPLES * SAMPLES> w{};
        for (int v = 0; v < SAMPLES; ++v) {
            for (int u = 0; u < SAMPLES; ++u) {
                const double du = sampleOffset(u);
                const double dv = sampleOffset(v);
                w[static_cast<size_t>(v * SAMPLES + u)] =
                    static_cast<float>(std::exp(-(du * du + dv * dv) / (2.0 * SIGMA * SIGMA)));
            }
        }
        return w;
    }();
    return weights;
}

// Integer part of a table coordinate and its fraction; the last table index
// is taken as the end of the previous interval.
inline void splitCoordinate(float t, int last, int& index, float& fraction) {
    const float whole = std::floor(t);
    index = static_cast<int>(whole);
    fraction = t - whole;
    if (index >= last) {
        index = last - 1;
        fraction = 1.0f;
    }
}

// Mean grey of the axis-aligned square of side `side` centred on (x, y)
// (pixels, origin at the centre of the top-left pixel), the picture taken as
// constant over each pixel: the integral table is interpolated bilinearly at
// the square's fractional corners. The plain form moves the centre into the
// image and clips the square to it, so that parts outside continue the edge;
// Inside skips that and needs the square and its interpolation wholly inside.
template <bool Inside>
float cellMean(const cv::Mat& integral, float x, float y, float side) {
    const int lastX = integral.cols - 1;
    const int lastY = integral.rows - 1;
    if (!Inside) {
        x = std::min(std::max(x, 0.0f), static_cast<float>(lastX - 1));
        y = std::min(std::max(y, 0.0f), static_cast<float>(lastY - 1));
    }
    // Table coordinate t covers the pixels left of (above) t - 0.5.
    const float half = side * 0.5f;
    float x0 = x - half + 0.5f;
    float x1 = x + half + 0.5f;
    float y0 = y - half + 0.5f;
    float y1 = y + half + 0.5f;
    if (!Inside) {
        x0 = std::max(x0, 0.0f);
        y0 = std::max(y0, 0.0f);
        x1 = std::min(x1, static_cast<float>(lastX));
        y1 = std::min(y1, static_cast<float>(lastY));
    }
    int ix0 = 0, ix1 = 0, iy0 = 0, iy1 = 0;
    float fx0 = 0.0f, fx1 = 0.0f, fy0 = 0.0f, fy1 = 0.0f;
    splitCoordinate(x0, lastX, ix0, fx0);
    splitCoordinate(x1, lastX, ix1, fx1);
    splitCoordinate(y0, lastY, iy0, fy0);
    splitCoordinate(y1, lastY, iy1, fy1);
    // Sums of the boxes from (ix0, iy0) to each table point: exact, small
    // integers (the table wraps modulo 2^32, the differences do not).
    const int columns[3] = {ix0 + 1, ix1, ix1 + 1};
    const float columnWeights[3] = {-fx0, 1.0f - fx1, fx1};
    const int rows[3] = {iy0 + 1, iy1, iy1 + 1};
    const float rowWeights[3] = {-fy0, 1.0f - fy1, fy1};
    const auto* top = integral.ptr<std::uint32_t>(iy0);
    float sum = 0.0f;
    for (int r = 0; r < 3; ++r) {
        const auto* row = integral.ptr<std::uint32_t>(rows[r]);
        float rowSum = 0.0f;
        for (int c = 0; c < 3; ++c) {
            const std::uint32_t box = row[columns[c]] - row[ix0] - top[columns[c]] + top[ix0];
            rowSum += columnWeights[c] * static_cast<float>(static_cast<std::int32_t>(box));
        }
        sum += rowWeights[r] * rowSum;
    }
    return sum / ((x1 - x0) * (y1 - y0));
}

template <bool Inside>
void describe(const cv::Mat& integral, const cv::KeyPoint& keyPoint, bool extended, float* out) {
    const int length = surfDescriptorLength(extended);
    const float scale = 1.2f * keyPoint.size / 9.0f;
    const double radians = (keyPoint.angle > 0.0f ? keyPoint.angle : 0.0f) * PI / 180.0;
    const auto cosine = static_cast<float>(std::cos(radians));
    const auto sine = static_cast<float>(std::sin(radians));
    // The cells of the square, on a grid turned with the key point.
    const float cellSide = CELL_SIDE * scale;
    std::array<float, CELLS * CELLS> cells;
    for (int v = 0; v < CELLS; ++v) {
        const float sv = cellOffset(v) * scale;
        for (int u = 0; u < CELLS; ++u) {
            const float su = cellOffset(u) * scale;
            const float px = keyPoint.pt.x + su * cosine - sv * sine;
            const float py = keyPoint.pt.y + su * sine + sv * cosine;
            cells[static_cast<size_t>(v * CELLS + u)] = cellMean<Inside>(integral, px, py, cellSide);
        }
    }
    const std::array<float, SAMPLES* SAMPLES>& weights = sampleWeights();
    std::fill(out, out + length, 0.0f);
    const int cellValues = length / (SUB_REGIONS * SUB_REGIONS);
    for (int v = 0; v < SAMPLES; ++v) {
        float* row = out + (v / SUB_REGION_SIDE) * SUB_REGIONS * cellValues;
        const float* upper = cells.data() + v * CELLS;
        const float* lower = upper + CELLS;
        for (int u = 0; u < SAMPLES; ++u) {
            // Haar wavelets of side 2 cells along the square's axes: along the
            // orientation, and across it.
            const float weight = weights[static_cast<size_t>(v * SAMPLES + u)];
            const float along = weight * ((upper[u + 1] + lower[u + 1]) - (upper[u] + lower[u]));
            const float across = weight * ((lower[u] + lower[u + 1]) - (upper[u] + upper[u + 1]));
            float* cell = row + (u / SUB_REGION_SIDE) * cellValues;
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
    // The farthest cell centre lies 10 * sqrt(2) scales from the key point; its
    // square reaches half a cell side farther, its interpolation a pixel more.
    const float reach = (static_cast<float>(CELLS - 1) * 0.5f * 1.4142136f + 0.5f * CELL_SIDE) * scale + 2.0f;
    const cv::Point2f p = keyPoint.pt;
    const bool inside = p.x - reach >= 0.0f && p.y - reach >= 0.0f &&
                        p.x + reach <= static_cast<float>(integral.cols - 2) &&
                        p.y + reach <= static_cast<float>(integral.rows - 2);
    if (inside) {
        describe<true>(integral, keyPoint, extended, out);
    } else {
        describe<false>(integral, keyPoint, extended, out);
    }
}

void surfDescriptorPlain(const cv::Mat& integral, const cv::KeyPoint& keyPoint, bool extended, float* out) {
    describe<false>(integral, keyPoint, extended, out);
}
