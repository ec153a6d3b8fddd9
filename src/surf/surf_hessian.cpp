#include "surf/surf_hessian.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <set>
#include <tuple>

#include <opencv2/core/utility.hpp>

#include "surf/surf_integral.h"

namespace {

// (0.9)^2: the weight of the mixed term that balances the box approximation of
// Dxy against the Gaussian derivatives it stands for.
constexpr float MIXED_WEIGHT_SQUARED = 0.81f;

// Each lobe is normalised by its own area: a lobe of Dxx and Dyy is lobe x
// (2 lobe - 1) pixels, one of Dxy lobe x lobe. The responses are then means
// of intensity differences, comparable across filter sizes and with the
// three filters weighted as their shapes say.
struct LobeWeights {
    float straight;  // 1 / area of a Dxx or Dyy lobe
    float mixed;     // 1 / area of a Dxy lobe
};

inline LobeWeights lobeWeights(int filterSize) {
    const int lobe = filterSize / 3;
    return {1.0f / static_cast<float>(lobe * (2 * lobe - 1)), 1.0f / static_cast<float>(lobe * lobe)};
}

// Combines the three integer box-filter sums into the normalised determinant.
// Shared by the plain and the fast forms so that both round identically.
inline float determinantFromSums(int sumXX, int sumYY, int sumXY, LobeWeights weights, float* trace) {
    const float dxx = static_cast<float>(sumXX) * weights.straight;
    const float dyy = static_cast<float>(sumYY) * weights.straight;
    const float dxy = static_cast<float>(sumXY) * weights.mixed;
    if (trace != nullptr) {
        *trace = dxx + dyy;
    }
    return dxx * dyy - MIXED_WEIGHT_SQUARED * dxy * dxy;
}

// First and last sample index along one axis of length pixels at which a filter
// of the given radius fits, sampling every step pixels; last < first when none.
inline void fittingSamples(int pixels, int radius, int step, int& first, int& last) {
    first = (radius + step - 1) / step;
    const int lastPixel = pixels - 1 - radius;
    last = lastPixel < 0 ? -1 : lastPixel / step;
}

// Computes rows [rowBegin, rowEnd) of one layer map (see surfHessianLayer).
// The first octave, sampled at every pixel, reads the table row by row, which
// the compiler turns into vector code when it knows the step is 1.
template <bool UnitStep>
void computeLayerRowsWithStep(const cv::Mat& integral, int filterSize, int sampleStep, cv::Mat& map, int rowBegin,
                              int rowEnd) {
    const int step = UnitStep ? 1 : sampleStep;
    const int lobe = filterSize / 3;
    const int radius = (filterSize - 1) / 2;
    const int halfInner = (lobe - 1) / 2;
    const LobeWeights weights = lobeWeights(filterSize);
    int firstColumn = 0;
    int lastColumn = 0;
    int firstRow = 0;
    int lastRow = 0;
    fittingSamples(integral.cols - 1, radius, step, firstColumn, lastColumn);
    fittingSamples(integral.rows - 1, radius, step, firstRow, lastRow);
    for (int r = rowBegin; r < rowEnd; ++r) {
        float* out = map.ptr<float>(r);
        if (r < firstRow || r > lastRow || lastColumn < firstColumn) {
            std::fill(out, out + map.cols, 0.0f);
            continue;
        }
        std::fill(out, out + firstColumn, 0.0f);
        std::fill(out + lastColumn + 1, out + map.cols, 0.0f);
        const int y = r * step;
        // Integral rows bounding the boxes: Dxx spans rows [y - lobe + 1, y + lobe),
        // Dyy rows [y - radius, y + radius + 1) with its middle third
        // [y - halfInner, y + halfInner + 1), Dxy rows [y - lobe, y) and [y + 1, y + lobe + 1).
        const auto* xxTop = integral.ptr<std::uint32_t>(y - lobe + 1);
        const auto* xxBottom = integral.ptr<std::uint32_t>(y + lobe);
        const auto* yyOuterTop = integral.ptr<std::uint32_t>(y - radius);
        const auto* yyInnerTop = integral.ptr<std::uint32_t>(y - halfInner);
        const auto* yyInnerBottom = integral.ptr<std::uint32_t>(y + halfInner + 1);
        const auto* yyOuterBottom = integral.ptr<std::uint32_t>(y + radius + 1);
        const auto* xyUpperTop = integral.ptr<std::uint32_t>(y - lobe);
        const auto* xyUpperBottom = integral.ptr<std::uint32_t>(y);
        const auto* xyLowerTop = integral.ptr<std::uint32_t>(y + 1);
        const auto* xyLowerBottom = integral.ptr<std::uint32_t>(y + lobe + 1);
        for (int c = firstColumn; c <= lastColumn; ++c) {
            const int x = c * step;
            // Unsigned arithmetic wraps like the table itself; each box total is exact.
            const std::uint32_t xxOuter =
                xxBottom[x + radius + 1] - xxBottom[x - radius] - xxTop[x + radius + 1] + xxTop[x - radius];
            const std::uint32_t xxInner =
                xxBottom[x + halfInner + 1] - xxBottom[x - halfInner] - xxTop[x + halfInner + 1] + xxTop[x - halfInner];
            const std::uint32_t yyOuter =
                yyOuterBottom[x + lobe] - yyOuterBottom[x - lobe + 1] - yyOuterTop[x + lobe] + yyOuterTop[x - lobe + 1];
            const std::uint32_t yyInner =
                yyInnerBottom[x + lobe] - yyInnerBottom[x - lobe + 1] - yyInnerTop[x + lobe] + yyInnerTop[x - lobe + 1];
            const std::uint32_t upperLeft =
                xyUpperBottom[x] - xyUpperBottom[x - lobe] - xyUpperTop[x] + xyUpperTop[x - lobe];
            const std::uint32_t upperRight =
                xyUpperBottom[x + lobe + 1] - xyUpperBottom[x + 1] - xyUpperTop[x + lobe + 1] + xyUpperTop[x + 1];
            const std::uint32_t lowerLeft =
                xyLowerBottom[x] - xyLowerBottom[x - lobe] - xyLowerTop[x] + xyLowerTop[x - lobe];
            const std::uint32_t lowerRight =
                xyLowerBottom[x + lobe + 1] - xyLowerBottom[x + 1] - xyLowerTop[x + lobe + 1] + xyLowerTop[x + 1];
            out[c] = determinantFromSums(
                static_cast<int>(xxOuter - 3u * xxInner), static_cast<int>(yyOuter - 3u * yyInner),
                static_cast<int>(upperLeft + lowerRight - upperRight - lowerLeft), weights, nullptr);
        }
    }
}

// The plain form of computeLayerRows: surfHessianPlain at every sample where
// the filter fits.
void computeLayerRowsPlain(const cv::Mat& integral, int filterSize, int step, cv::Mat& map, int rowBegin, int rowEnd) {
    const int radius = (filterSize - 1) / 2;
    const int width = integral.cols - 1;
    const int height = integral.rows - 1;
    for (int r = rowBegin; r < rowEnd; ++r) {
        float* out = map.ptr<float>(r);
        const int y = r * step;
        for (int c = 0; c < map.cols; ++c) {
            const int x = c * step;
            const bool fits = x >= radius && y >= radius && x + radius < width && y + radius < height;
            out[c] = fits ? surfHessianPlain(integral, x, y, filterSize) : 0.0f;
        }
    }
}

void computeLayerRows(const cv::Mat& integral, int filterSize, int step, cv::Mat& map, int rowBegin, int rowEnd,
                      bool plainForms) {
    if (plainForms) {
        computeLayerRowsPlain(integral, filterSize, step, map, rowBegin, rowEnd);
    } else if (step == 1) {
        computeLayerRowsWithStep<true>(integral, filterSize, step, map, rowBegin, rowEnd);
    } else {
        computeLayerRowsWithStep<false>(integral, filterSize, step, map, rowBegin, rowEnd);
    }
}

cv::Mat emptyLayer(const cv::Mat& integral, int step) {
    return cv::Mat((integral.rows - 2) / step + 1, (integral.cols - 2) / step + 1, CV_32F);
}

// The determinant maps of one octave, computed in parallel over (layer, row).
std::vector<cv::Mat> computeOctave(const cv::Mat& integral, int octave, int layers, bool plainForms) {
    const int step = 1 << octave;
    std::vector<cv::Mat> maps(static_cast<size_t>(layers + 2));
    for (auto& map : maps) {
        map = emptyLayer(integral, step);
    }
    const int rows = maps[0].rows;
    cv::parallel_for_(cv::Range(0, (layers + 2) * rows), [&](const cv::Range& range) {
        for (int task = range.start; task < range.end; ++task) {
            const int layer = task / rows;
            const int row = task % rows;
            computeLayerRows(integral, surfFilterSize(octave, layer), step, maps[static_cast<size_t>(layer)], row,
                             row + 1, plainForms);
        }
    });
    return maps;
}

// Determinants around one place: [scale][row][column], the middle of each axis
// being the place itself.
using Cube = double[3][3][3];

// Fits a quadratic to cube, with unit spacing along each axis; offset receives
// the peak's place relative to the middle and peak its value. False when the
// fit has no single peak.
bool fitQuadratic(const Cube& v, cv::Vec3d& offset, double& peak) {
    const double value = v[1][1][1];
    const cv::Vec3d gradient((v[1][1][2] - v[1][1][0]) / 2.0, (v[1][2][1] - v[1][0][1]) / 2.0,
                             (v[2][1][1] - v[0][1][1]) / 2.0);
    const double dxx = v[1][1][2] + v[1][1][0] - 2.0 * value;
    const double dyy = v[1][2][1] + v[1][0][1] - 2.0 * value;
    const double dss = v[2][1][1] + v[0][1][1] - 2.0 * value;
    const double dxy = (v[1][2][2] - v[1][2][0] - v[1][0][2] + v[1][0][0]) / 4.0;
    const double dxs = (v[2][1][2] - v[2][1][0] - v[0][1][2] + v[0][1][0]) / 4.0;
    const double dys = (v[2][2][1] - v[2][0][1] - v[0][2][1] + v[0][0][1]) / 4.0;
    const cv::Matx33d hessian(dxx, dxy, dxs, dxy, dyy, dys, dxs, dys, dss);
    if (!cv::solve(hessian, -gradient, offset, cv::DECOMP_LU)) {
        return false;
    }
    peak = value + 0.5 * gradient.dot(offset);
    return std::isfinite(peak);
}

// Fits a quadratic to the 3x3x3 neighbourhood of sample (c, r) of map layer and
// adds the key point when the fitted peak lies within half a sample of it.
void refineExtremum(const cv::Mat& integral, const std::vector<cv::Mat>& maps, int octave, int layer, int r, int c,
                    std::vector<cv::KeyPoint>& found) {
    Cube cube;
    for (int ds = 0; ds < 3; ++ds) {
        const cv::Mat& map = maps[static_cast<size_t>(layer - 1 + ds)];
        for (int dy = 0; dy < 3; ++dy) {
            for (int dx = 0; dx < 3; ++dx) {
                cube[ds][dy][dx] = map.at<float>(r - 1 + dy, c - 1 + dx);
            }
        }
    }
    cv::Vec3d offset;
    double peak = 0.0;
    // A peak farther than half a sample away belongs to another sample (and a
    // NaN fails the test too).
    if (!fitQuadratic(cube, offset, peak) ||
        !(std::abs(offset[0]) <= 0.5 && std::abs(offset[1]) <= 0.5 && std::abs(offset[2]) <= 0.5)) {
        return;
    }
    const int step = 1 << octave;
    double x = (c + offset[0]) * step;
    double y = (r + offset[1]) * step;
    const int sampleSize = surfFilterSize(octave, layer);
    double size = sampleSize + offset[2] * (surfFilterSize(octave, layer + 1) - sampleSize);
    float trace = 0.0f;
    surfHessianPlain(integral, c * step, r * step, sampleSize, &trace);
    found.emplace_back(static_cast<float>(x), static_cast<float>(y), static_cast<float>(size), -1.0f,
                       static_cast<float>(peak), octave, trace < 0.0f ? -1 : 1);
}

// Samples of row r in layer that exceed the threshold and their 26 neighbours.
void findRowExtrema(const cv::Mat& integral, const std::vector<cv::Mat>& maps, int octave, int layer, int r,
                    int firstColumn, int lastColumn, float threshold, std::vector<cv::KeyPoint>& found) {
    const float* rows[3][3];
    for (int l = 0; l < 3; ++l) {
        for (int dr = 0; dr < 3; ++dr) {
            rows[l][dr] = maps[static_cast<size_t>(layer - 1 + l)].ptr<float>(r - 1 + dr);
        }
    }
    const float* centre = rows[1][1];
    for (int c = firstColumn; c <= lastColumn; ++c) {
        const float value = centre[c];
        if (!(value > threshold)) {
            continue;
        }
        bool isMaximum = true;
        for (int l = 0; l < 3 && isMaximum; ++l) {
            for (int dr = 0; dr < 3 && isMaximum; ++dr) {
                const float* row = rows[l][dr];
                for (int dc = -1; dc <= 1; ++dc) {
                    if ((l != 1 || dr != 1 || dc != 0) && !(value > row[c + dc])) {
                        isMaximum = false;
                        break;
                    }
                }
            }
        }
        if (isMaximum) {
            refineExtremum(integral, maps, octave, layer, r, c, found);
        }
    }
}

// Octaves overlap in filter size (27, 51 and 99 appear in two), and the
// refinement on pixels brings an extremum seen in both to the same point: the
// second copy, identical in place, size and response, is dropped (a matcher
// could never tell the two apart). The first, of the finer octave, stays.
void dropRepeatedKeyPoints(std::vector<cv::KeyPoint>& keyPoints) {
    std::set<std::tuple<float, float, float, float>> seen;
    std::vector<cv::KeyPoint> kept;
    kept.reserve(keyPoints.size());
    for (const cv::KeyPoint& p : keyPoints) {
        if (seen.emplace(p.pt.x, p.pt.y, p.size, p.response).second) {
            kept.push_back(p);
        }
    }
    keyPoints = std::move(kept);
}

}  // namespace

int surfFilterSize(int octave, int layer) { return 3 * ((2 << octave) * (layer + 1) + 1); }

float surfHessianPlain(const cv::Mat& integral, int x, int y, int filterSize, float* trace) {
    const int lobe = filterSize / 3;
    const int radius = (filterSize - 1) / 2;
    const int halfInner = (lobe - 1) / 2;
    const LobeWeights weights = lobeWeights(filterSize);
    const int sumXX = surfBoxSumClipped(integral, x - radius, y - lobe + 1, x + radius + 1, y + lobe) -
                      3 * surfBoxSumClipped(integral, x - halfInner, y - lobe + 1, x + halfInner + 1, y + lobe);
    const int sumYY = surfBoxSumClipped(integral, x - lobe + 1, y - radius, x + lobe, y + radius + 1) -
                      3 * surfBoxSumClipped(integral, x - lobe + 1, y - halfInner, x + lobe, y + halfInner + 1);
    const int sumXY = surfBoxSumClipped(integral, x - lobe, y - lobe, x, y) +
                      surfBoxSumClipped(integral, x + 1, y + 1, x + lobe + 1, y + lobe + 1) -
                      surfBoxSumClipped(integral, x + 1, y - lobe, x + lobe + 1, y) -
                      surfBoxSumClipped(integral, x - lobe, y + 1, x, y + lobe + 1);
    return determinantFromSums(sumXX, sumYY, sumXY, weights, trace);
}

cv::Mat surfHessianLayer(const cv::Mat& integral, int filterSize, int step) {
    CV_Assert(integral.type() == CV_32S && integral.rows >= 2 && integral.cols >= 2);
    CV_Assert(filterSize >= 9 && filterSize % 3 == 0 && filterSize % 2 == 1 && step >= 1);
    cv::Mat map = emptyLayer(integral, step);
    cv::parallel_for_(cv::Range(0, map.rows), [&](const cv::Range& range) {
        computeLayerRows(integral, filterSize, step, map, range.start, range.end, false);
    });
    return map;
}

std::vector<cv::KeyPoint> findSurfKeyPoints(const cv::Mat& integral, double hessianThreshold, int octaves, int layers,
                                            bool plainForms) {
    CV_Assert(integral.type() == CV_32S && integral.rows >= 2 && integral.cols >= 2);
    CV_Assert(octaves >= 1 && layers >= 1);
    const int width = integral.cols - 1;
    const int height = integral.rows - 1;
    const float threshold = static_cast<float>(hessianThreshold);
    std::vector<cv::KeyPoint> keyPoints;
    for (int octave = 0; octave < octaves; ++octave) {
        const int step = 1 << octave;
        // Layer layer is searched where layer + 1, the largest filter compared
        // with it, fits one sample either side.
        auto searchable = [&](int layer, int pixels, int& first, int& last) {
            fittingSamples(pixels, (surfFilterSize(octave, layer + 1) - 1) / 2 + step, step, first, last);
            return first <= last;
        };
        // Filters grow with the layer: only the layers up to the last that fits
        // are searched (and only their maps made, whatever layers asks for).
        int searched = 0;
        int first = 0;
        int last = 0;
        while (searched < layers && searchable(searched + 1, width, first, last) &&
               searchable(searched + 1, height, first, last)) {
            ++searched;
        }
        if (searched == 0) {
            break;  // later octaves have larger filters still
        }
        const std::vector<cv::Mat> maps = computeOctave(integral, octave, searched, plainForms);
        const int rows = maps[0].rows;
        std::vector<std::vector<cv::KeyPoint>> found(static_cast<size_t>(searched) * static_cast<size_t>(rows));
        cv::parallel_for_(cv::Range(0, searched * rows), [&](const cv::Range& range) {
            for (int task = range.start; task < range.end; ++task) {
                const int layer = task / rows + 1;
                const int r = task % rows;
                int firstColumn = 0;
                int lastColumn = 0;
                int firstRow = 0;
                int lastRow = 0;
                if (searchable(layer, width, firstColumn, lastColumn) && searchable(layer, height, firstRow, lastRow) &&
                    r >= firstRow && r <= lastRow) {
                    findRowExtrema(integral, maps, octave, layer, r, firstColumn, lastColumn, threshold,
                                   found[static_cast<size_t>(task)]);
                }
            }
        });
        for (const auto& slot : found) {
            keyPoints.insert(keyPoints.end(), slot.begin(), slot.end());
        }
    }
    dropRepeatedKeyPoints(keyPoints);
    return keyPoints;
}
