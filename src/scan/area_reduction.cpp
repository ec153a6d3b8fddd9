// Compiled without contraction of multiplications and additions into fused
// operations (see CMakeLists.txt): the weighted sums must round as the image
// library's do.

#include "scan/area_reduction.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "util/plain_paths.h"
#include "util/processor_level.h"

namespace {

// --- A whole factor ------------------------------------------------------------

// The sums of a block's rows fit in 16 bits up to this many rows.
constexpr int MOST_SUMMED_ROWS = 257;

// The library's rounding of a 3 x 3 block's sum (times 1/9 in single
// precision, to the nearest), for every sum.
const uchar* roundedNinths() {
    static const std::vector<uchar> table = [] {
        std::vector<uchar> t(9 * 255 + 1);
        for (size_t sum = 0; sum < t.size(); ++sum)
            t[sum] = cv::saturate_cast<uchar>(static_cast<float>(sum) * (1.f / 9.f));
        return t;
    }();
    return table.data();
}

// A reduced row from its source rows: per byte the sum of the rows, then per
// byte the sum of factor such sums a pixel apart (whole rows, which the
// compiler vectorises), of which every factor-th pixel's are the blocks' sums;
// each times scale, rounded (by ninths when given: a factor of 3 in both
// directions). Factor and Channels are constants (0: given at run time) so
// that the compiler can unroll the common cases. The same loop is built plain
// and, on x86, for AVX2; integer sums and one rounding, so both give the same
// bytes.
template <int Factor, int Channels>
__attribute__((always_inline)) inline void reduceRowLoop(const uchar* const* rows, int rowCount, int bytes, int factor,
                                                         int channels, int width, float scale, const uchar* ninths,
                                                         ushort* sums, ushort* blocks, uchar* out) {
    for (int j = 0; j < bytes; ++j) sums[j] = rows[0][j];
    for (int r = 1; r < rowCount; ++r)
        for (int j = 0; j < bytes; ++j) sums[j] = static_cast<ushort>(sums[j] + rows[r][j]);
    const int fx = Factor > 0 ? Factor : factor, cn = Channels > 0 ? Channels : channels;
    const int starts = bytes - (fx - 1) * cn;
    for (int j = 0; j < starts; ++j) {
        int sum = sums[j];
        for (int i = 1; i < fx; ++i) sum += sums[j + i * cn];
        blocks[j] = static_cast<ushort>(sum);
    }
    for (int dx = 0; dx < width; ++dx)
        for (int c = 0; c < cn; ++c) {
            const ushort sum = blocks[dx * fx * cn + c];
            out[dx * cn + c] = ninths ? ninths[sum] : cv::saturate_cast<uchar>(static_cast<float>(sum) * scale);
        }
}

template <int Factor, int Channels>
void reduceRow(const uchar* const* rows, int rowCount, int bytes, int factor, int channels, int width, float scale,
               const uchar* ninths, ushort* sums, ushort* blocks, uchar* out) {
    reduceRowLoop<Factor, Channels>(rows, rowCount, bytes, factor, channels, width, scale, ninths, sums, blocks, out);
}

#if defined(__x86_64__) && defined(__GNUC__)
template <int Factor, int Channels>
__attribute__((target("avx2"))) void reduceRowAvx2(const uchar* const* rows, int rowCount, int bytes, int factor,
                                                   int channels, int width, float scale, const uchar* ninths,
                                                   ushort* sums, ushort* blocks, uchar* out) {
    reduceRowLoop<Factor, Channels>(rows, rowCount, bytes, factor, channels, width, scale, ninths, sums, blocks, out);
}
#endif

using ReduceRow = void (*)(const uchar* const*, int, int, int, int, int, float, const uchar*, ushort*, ushort*, uchar*);

ReduceRow reduceRowFor(int factor, int channels) {
    const bool three = factor == 3;
#if defined(__x86_64__) && defined(__GNUC__)
    if (processorLevel() == ProcessorLevel::AVX2) {
        if (three && channels == 3) return reduceRowAvx2<3, 3>;
        if (three && channels == 1) return reduceRowAvx2<3, 1>;
        return reduceRowAvx2<0, 0>;
    }
#endif
    if (three && channels == 3) return reduceRow<3, 3>;
    if (three && channels == 1) return reduceRow<3, 1>;
    return reduceRow<0, 0>;
}

void reduceByWholeFactor(const cv::Mat& source, int fx, int fy, cv::Mat& reduced) {
    const int channels = source.channels();
    const float scale = 1.f / static_cast<float>(fx * fy);
    const uchar* ninths = fx * fy == 9 ? roundedNinths() : nullptr;
    const ReduceRow reduce = reduceRowFor(fx, channels);
    const int bytes = reduced.cols * fx * channels;
    std::vector<ushort> sums(static_cast<size_t>(bytes)), blocks(static_cast<size_t>(bytes));
    std::vector<const uchar*> rows(static_cast<size_t>(fy));
    for (int dy = 0; dy < reduced.rows; ++dy) {
        for (int r = 0; r < fy; ++r) rows[static_cast<size_t>(r)] = source.ptr<uchar>(dy * fy + r);
        reduce(rows.data(), fy, bytes, fx, channels, reduced.cols, scale, ninths, sums.data(), blocks.data(),
               reduced.ptr<uchar>(dy));
    }
}

// --- Any other factor ------------------------------------------------------------

// What a source pixel (or row) gives to a reduced one, as the library tables
// it: source and target index (times the channels), and its weight.
struct AreaTap {
    int source, target;
    float weight;
};

// The library's table for one axis: for each reduced pixel the source pixels
// it covers, in order, the partly covered ones at each end by the share
// covered (above a thousandth of a pixel).
std::vector<AreaTap> areaTaps(int sourceSize, int size, int channels, double scale) {
    std::vector<AreaTap> taps;
    for (int d = 0; d < size; ++d) {
        const double first = d * scale, last = first + scale;
        const double cell = std::min(scale, sourceSize - first);
        int from = cvCeil(first), to = cvFloor(last);
        to = std::min(to, sourceSize - 1);
        from = std::min(from, to);
        if (from - first > 1e-3) taps.push_back({(from - 1) * channels, d * channels, float((from - first) / cell)});
        for (int s = from; s < to; ++s) taps.push_back({s * channels, d * channels, float(1.0 / cell)});
        if (last - to > 1e-3)
            taps.push_back({to * channels, d * channels, float(std::min(std::min(last - to, 1.), cell) / cell)});
    }
    return taps;
}

// Where each reduced pixel's taps begin (and, at size, where the last ends).
std::vector<int> firstTaps(const std::vector<AreaTap>& taps, int size, int channels) {
    std::vector<int> first(static_cast<size_t>(size) + 1, static_cast<int>(taps.size()));
    for (int k = static_cast<int>(taps.size()) - 1; k >= 0; --k)
        first[static_cast<size_t>(taps[static_cast<size_t>(k)].target / channels)] = k;
    for (int d = size - 1; d >= 0; --d)
        first[static_cast<size_t>(d)] = std::min(first[static_cast<size_t>(d)], first[static_cast<size_t>(d) + 1]);
    return first;
}

// One source row weighed across: each reduced pixel's channels summed over
// its taps in their order, as the library's row buffer is (from 0: its first
// product is taken as it is). The row is first turned into floats (row), as
// the library turns each value before it multiplies.
template <int Channels>
__attribute__((always_inline)) inline void weighRowLoop(const uchar* source, int bytes, const AreaTap* taps,
                                                        const int* first, int width, int channels, float* row,
                                                        float* out) {
    for (int j = 0; j < bytes; ++j) row[j] = static_cast<float>(source[j]);
    if constexpr (Channels == 3) {
        // The three channels as lanes of one vector (a fourth lane reads the
        // next value, or the row's padding, and is dropped): the same product
        // and sum in each lane as one at a time.
        typedef float Lanes __attribute__((vector_size(16)));
        for (int dx = 0; dx < width; ++dx) {
            Lanes v = {0.f, 0.f, 0.f, 0.f};
            for (int k = first[dx]; k < first[dx + 1]; ++k) {
                Lanes s;
                std::memcpy(&s, row + taps[k].source, sizeof s);
                const float w = taps[k].weight;
                v = v + s * Lanes{w, w, w, w};
            }
            out[3 * dx] = v[0];
            out[3 * dx + 1] = v[1];
            out[3 * dx + 2] = v[2];
        }
    } else {
        for (int dx = 0; dx < width; ++dx)
            for (int c = 0; c < channels; ++c) {
                float v = 0.f;
                for (int k = first[dx]; k < first[dx + 1]; ++k) v = v + row[taps[k].source + c] * taps[k].weight;
                out[dx * channels + c] = v;
            }
    }
}

template <int Channels>
void weighRow(const uchar* source, int bytes, const AreaTap* taps, const int* first, int width, int channels,
              float* row, float* out) {
    weighRowLoop<Channels>(source, bytes, taps, first, width, channels, row, out);
}

#if defined(__x86_64__) && defined(__GNUC__)
template <int Channels>
__attribute__((target("avx2"))) void weighRowAvx2(const uchar* source, int bytes, const AreaTap* taps, const int* first,
                                                  int width, int channels, float* row, float* out) {
    weighRowLoop<Channels>(source, bytes, taps, first, width, channels, row, out);
}
#endif

using WeighRow = void (*)(const uchar*, int, const AreaTap*, const int*, int, int, float*, float*);

WeighRow weighRowFor(int channels) {
#if defined(__x86_64__) && defined(__GNUC__)
    if (processorLevel() == ProcessorLevel::AVX2) return channels == 3 ? weighRowAvx2<3> : weighRowAvx2<0>;
#endif
    return channels == 3 ? weighRow<3> : weighRow<0>;
}

void reduceByShares(const cv::Mat& source, double scaleX, double scaleY, cv::Mat& reduced) {
    const int channels = source.channels();
    const std::vector<AreaTap> across = areaTaps(source.cols, reduced.cols, channels, scaleX);
    const std::vector<int> first = firstTaps(across, reduced.cols, channels);
    const std::vector<AreaTap> down = areaTaps(source.rows, reduced.rows, 1, scaleY);
    const WeighRow weigh = weighRowFor(channels);
    const size_t bytes = static_cast<size_t>(reduced.cols) * static_cast<size_t>(channels);
    const int sourceBytes = source.cols * channels;
    // One value of padding: the last pixel's channels are read as four lanes.
    std::vector<float> row(static_cast<size_t>(sourceBytes) + 1, 0.f), weighed(bytes), sum(bytes);
    int weighedRow = -1;
    for (size_t j = 0; j < down.size(); ++j) {
        const AreaTap& tap = down[j];
        if (tap.source != weighedRow) {
            weigh(source.ptr<uchar>(tap.source), sourceBytes, across.data(), first.data(), reduced.cols, channels,
                  row.data(), weighed.data());
            weighedRow = tap.source;
        }
        const float beta = tap.weight;
        if (j == 0 || down[j - 1].target != tap.target)
            for (size_t i = 0; i < bytes; ++i) sum[i] = beta * weighed[i];
        else
            for (size_t i = 0; i < bytes; ++i) sum[i] += beta * weighed[i];
        if (j + 1 == down.size() || down[j + 1].target != tap.target) {
            uchar* out = reduced.ptr<uchar>(tap.target);
            for (size_t i = 0; i < bytes; ++i) out[i] = cv::saturate_cast<uchar>(sum[i]);
        }
    }
}

}  // namespace

bool areaReductionFast(const cv::Mat& source, cv::Size size, cv::Mat& reduced) {
    if (source.depth() != CV_8U || source.channels() > 4 || source.empty() || size.width <= 0 || size.height <= 0 ||
        size == source.size())
        return false;
    // The library's factors and its test for a whole one.
    const double scaleX = 1. / (static_cast<double>(size.width) / source.cols);
    const double scaleY = 1. / (static_cast<double>(size.height) / source.rows);
    if (scaleX < 1 || scaleY < 1) return false;
    const int fx = cv::saturate_cast<int>(scaleX), fy = cv::saturate_cast<int>(scaleY);
    const bool whole = std::abs(scaleX - fx) < DBL_EPSILON && std::abs(scaleY - fy) < DBL_EPSILON;
    if (whole && (fx == 2 && fy == 2)) return false;
    if (whole && (fx * size.width != source.cols || fy * size.height != source.rows || fy > MOST_SUMMED_ROWS))
        return false;
    cv::Mat out(size, source.type());
    if (whole)
        reduceByWholeFactor(source, fx, fy, out);
    else
        reduceByShares(source, scaleX, scaleY, out);
    reduced = out;
    return true;
}

cv::Mat areaReduced(const cv::Mat& source, cv::Size size) {
    cv::Mat reduced;
    if (!plainPathsRequested() && areaReductionFast(source, size, reduced)) return reduced;
    cv::resize(source, reduced, size, 0, 0, cv::INTER_AREA);
    return reduced;
}
