// Compiled without contraction of multiplications and additions into fused
// operations (see CMakeLists.txt): the weights must be rounded from the same
// single-precision values as the image library's.

#include "scan/cubic_remap.h"

#include "util/processor_level.h"

#include <array>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VISTREL_X86 1
#endif

namespace {

constexpr int FRACTIONS = 32;  // per axis
constexpr int COEF_BITS = 15;
constexpr int COEF_SCALE = 1 << COEF_BITS;
constexpr int TAPS = 16;  // 4 rows of 4 pixels, from one above and left of the source pixel

using WeightTable = std::array<std::array<short, TAPS>, FRACTIONS * FRACTIONS>;

// Keys' cubic convolution with a = -0.75 at distance x in [0, 1) from the left
// middle tap, in the order of operations of the image library.
void cubicCoefficients(float x, float* c) {
    const float a = -0.75f;
    c[0] = ((a * (x + 1) - 5 * a) * (x + 1) + 8 * a) * (x + 1) - 4 * a;
    c[1] = ((a + 2) * x - (a + 3)) * x * x + 1;
    c[2] = ((a + 2) * (1 - x) - (a + 3)) * (1 - x) * (1 - x) + 1;
    c[3] = 1.f - c[0] - c[1] - c[2];
}

WeightTable makeWeightTable() {
    float oneAxis[FRACTIONS][4];
    const float step = 1.f / FRACTIONS;
    for (int i = 0; i < FRACTIONS; ++i) cubicCoefficients(static_cast<float>(i) * step, oneAxis[i]);

    WeightTable table;
    for (int fy = 0; fy < FRACTIONS; ++fy)
        for (int fx = 0; fx < FRACTIONS; ++fx) {
            short* w = table[fy * FRACTIONS + fx].data();
            int sum = 0;
            for (int row = 0; row < 4; ++row)
                for (int column = 0; column < 4; ++column) {
                    const float v = oneAxis[fy][row] * oneAxis[fx][column];
                    w[row * 4 + column] = cv::saturate_cast<short>(v * COEF_SCALE);
                    sum += w[row * 4 + column];
                }
            if (sum == COEF_SCALE) continue;
            // The rounding error goes onto one tap of the lower right 2x2 block,
            // found as the library finds it: scanning from its first tap, the
            // smallest and (when not smaller) the largest so far.
            int smallest = 10, largest = 10;
            for (const int tap : {10, 11, 14, 15}) {
                if (w[tap] < w[smallest])
                    smallest = tap;
                else if (w[tap] > w[largest])
                    largest = tap;
            }
            const int excess = sum - COEF_SCALE;
            const int tap = excess < 0 ? largest : smallest;
            w[tap] = static_cast<short>(w[tap] - excess);
        }
    return table;
}

const WeightTable& weightTable() {
    // 32 bytes per fraction: aligned, each set is one half of a cache line.
    alignas(32) static const WeightTable table = makeWeightTable();
    return table;
}

uchar roundSum(int sum) { return cv::saturate_cast<uchar>((sum + (1 << (COEF_BITS - 1))) >> COEF_BITS); }

// Any pixel: the taps outside the frame count as the border value 0.
void cubicPixel(const cv::Mat& frame, int x0, int y0, const short* w, uchar* out) {
    int sums[3] = {0, 0, 0};
    for (int row = 0; row < 4; ++row) {
        const int y = y0 + row;
        if (y < 0 || y >= frame.rows) continue;
        const uchar* pixels = frame.ptr<uchar>(y);
        for (int column = 0; column < 4; ++column) {
            const int x = x0 + column;
            if (x < 0 || x >= frame.cols) continue;
            const int weight = w[row * 4 + column];
            for (int channel = 0; channel < 3; ++channel) sums[channel] += pixels[3 * x + channel] * weight;
        }
    }
    for (int channel = 0; channel < 3; ++channel) out[channel] = roundSum(sums[channel]);
}

#ifdef VISTREL_X86
// A pixel whose 16 taps lie inside the frame and whose tap rows can be read 16
// bytes at a time within their image row. The products are summed in pairs
// (vpmaddwd) as integers, so the result is the plain sum's. The weights are
// read as one 32-byte row of the plain table (which stays in the first-level
// cache) and spread over the lanes in registers.
__attribute__((target("avx2"), always_inline)) inline void cubicPixelVector(const uchar* firstTap, size_t step,
                                                                            const short* w, uchar* out) {
    // Bytes B0 G0 R0 B1 G1 R1 B2 G2 R2 B3 G3 R3 of a tap row, as 16-bit lanes:
    // (B0 B1)(G0 G1)(R0 R1)(B2 B3) and (G2 G3)(R2 R3), for two rows at once.
    const __m256i pairs01 = _mm256_setr_epi8(0, -1, 3, -1, 1, -1, 4, -1, 2, -1, 5, -1, 6, -1, 9, -1,  //
                                             0, -1, 3, -1, 1, -1, 4, -1, 2, -1, 5, -1, 6, -1, 9, -1);
    const __m256i pairs23 = _mm256_setr_epi8(7, -1, 10, -1, 8, -1, 11, -1, -1, -1, -1, -1, -1, -1, -1, -1,  //
                                             7, -1, 10, -1, 8, -1, 11, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    // The weights as 32-bit pairs: (w0 w1) and (w2 w3) of tap row r in lanes
    // 2r and 2r + 1; spread to (w0 w1) x3, (w2 w3) and to (w2 w3) for the
    // lanes that pairs23 fills, per row of a pair of rows.
    const __m256i weights = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w));
    const __m256i spread01[2] = {_mm256_setr_epi32(0, 0, 0, 1, 2, 2, 2, 3), _mm256_setr_epi32(4, 4, 4, 5, 6, 6, 6, 7)};
    const __m256i spread23[2] = {_mm256_setr_epi32(1, 1, 1, 1, 3, 3, 3, 3), _mm256_setr_epi32(5, 5, 5, 5, 7, 7, 7, 7)};
    __m256i first = _mm256_setzero_si256(), second = _mm256_setzero_si256();
    for (int pair = 0; pair < 2; ++pair) {
        const uchar* top = firstTap + 2 * pair * step;
        const __m256i bytes =
            _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(top))),
                                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(top + step)), 1);
        const __m256i w01 = _mm256_permutevar8x32_epi32(weights, spread01[pair]);
        const __m256i w23 = _mm256_permutevar8x32_epi32(weights, spread23[pair]);
        first = _mm256_add_epi32(first, _mm256_madd_epi16(_mm256_shuffle_epi8(bytes, pairs01), w01));
        second = _mm256_add_epi32(second, _mm256_madd_epi16(_mm256_shuffle_epi8(bytes, pairs23), w23));
    }
    const __m128i first4 = _mm_add_epi32(_mm256_castsi256_si128(first), _mm256_extracti128_si256(first, 1));
    const __m128i second4 = _mm_add_epi32(_mm256_castsi256_si128(second), _mm256_extracti128_si256(second, 1));
    // B = first0 + first3, G = first1 + second0, R = first2 + second1.
    __m128i sums = _mm_add_epi32(first4, _mm_alignr_epi8(second4, first4, 12));
    sums = _mm_srai_epi32(_mm_add_epi32(sums, _mm_set1_epi32(1 << (COEF_BITS - 1))), COEF_BITS);
    const __m128i packed = _mm_packus_epi16(_mm_packs_epi32(sums, sums), sums);
    const int bgr = _mm_cvtsi128_si32(packed);
    std::memcpy(out, &bgr, 3);
}

bool vectorKernel() { return processorLevel() == ProcessorLevel::AVX2; }

// One output row; pixels at the frame's edges go through cubicPixel.
__attribute__((target("avx2"))) void remapRowVector(const cv::Mat& frame, const short* positions,
                                                    const ushort* fractions, int columns, uchar* pixels) {
    const WeightTable& weights = weightTable();
    const size_t step = frame.step[0];
    for (int column = 0; column < columns; ++column) {
        const int x0 = positions[2 * column] - 1, y0 = positions[2 * column + 1] - 1;
        const int fraction = fractions[column] & (FRACTIONS * FRACTIONS - 1);
        uchar* pixel = pixels + 3 * column;
        // Inside the frame, and the 16-byte read of a tap row ends within it.
        if (x0 >= 0 && y0 >= 0 && x0 + 6 <= frame.cols && y0 + 4 <= frame.rows)
            cubicPixelVector(frame.ptr<uchar>(y0) + 3 * x0, step, weights[fraction].data(), pixel);
        else
            cubicPixel(frame, x0, y0, weights[fraction].data(), pixel);
    }
}
#endif

}  // namespace

void remapCubic(const cv::Mat& frame, const cv::Mat& map1, const cv::Mat& map2, cv::Mat& out) {
    CV_Assert(frame.type() == CV_8UC3 && map1.type() == CV_16SC2 && map2.type() == CV_16UC1 &&
              map1.size() == map2.size());
    out.create(map1.size(), CV_8UC3);
    const WeightTable& weights = weightTable();
    for (int row = 0; row < out.rows; ++row) {
        const short* positions = map1.ptr<short>(row);
        const ushort* fractions = map2.ptr<ushort>(row);
        uchar* pixels = out.ptr<uchar>(row);
#ifdef VISTREL_X86
        if (vectorKernel()) {
            remapRowVector(frame, positions, fractions, out.cols, pixels);
            continue;
        }
#endif
        for (int column = 0; column < out.cols; ++column)
            cubicPixel(frame, positions[2 * column] - 1, positions[2 * column + 1] - 1,
                       weights[fractions[column] & (FRACTIONS * FRACTIONS - 1)].data(), pixels + 3 * column);
    }
}
