// Compiled without contraction of multiplications and additions into fused
// operations (see CMakeLists.txt): the weights must be rounded from the same
// single-precision values as the image library's.

#include "scan/rect_sub_pix.h"

#include "util/processor_level.h"

namespace {

constexpr int WEIGHT_BITS = 16;

int fixedWeight(float w) { return cvRound(w * (1 << WEIGHT_BITS)); }

// One patch row: every byte from the same byte of the pixels to the right and
// below. Channels is a constant for the frames' three channels, so that the
// compiler can vectorise the row. The same loop is built plain and, on x86,
// for AVX2 (util/processor_level.h chooses); integer sums, so both give the
// same bytes.
template <int Channels>
__attribute__((always_inline)) inline void weighRowLoop(const uchar* top, const uchar* bottom, int channels, int bytes,
                                                        int w11, int w12, int w21, int w22, uchar* out) {
    const int next = Channels > 0 ? Channels : channels;
    for (int j = 0; j < bytes; ++j)
        out[j] = static_cast<uchar>((top[j] * w11 + top[j + next] * w12 + bottom[j] * w21 + bottom[j + next] * w22 +
                                     (1 << (WEIGHT_BITS - 1))) >>
                                    WEIGHT_BITS);
}

template <int Channels>
void weighRow(const uchar* top, const uchar* bottom, int channels, int bytes, int w11, int w12, int w21, int w22,
              uchar* out) {
    weighRowLoop<Channels>(top, bottom, channels, bytes, w11, w12, w21, w22, out);
}

#if defined(__x86_64__) && defined(__GNUC__)
template <int Channels>
__attribute__((target("avx2"))) void weighRowAvx2(const uchar* top, const uchar* bottom, int channels, int bytes,
                                                  int w11, int w12, int w21, int w22, uchar* out) {
    weighRowLoop<Channels>(top, bottom, channels, bytes, w11, w12, w21, w22, out);
}
#endif

using WeighRow = void (*)(const uchar*, const uchar*, int, int, int, int, int, int, uchar*);

WeighRow weighRowFor(int channels) {
#if defined(__x86_64__) && defined(__GNUC__)
    if (processorLevel() == ProcessorLevel::AVX2) return channels == 3 ? weighRowAvx2<3> : weighRowAvx2<0>;
#endif
    return channels == 3 ? weighRow<3> : weighRow<0>;
}

}  // namespace

cv::Point2f rectSubPixCorner(const cv::Point2f& centre, const cv::Size& size) {
    cv::Point2f corner = centre;
    corner.x -= (size.width - 1) * 0.5f;
    corner.y -= (size.height - 1) * 0.5f;
    return corner;
}

bool rectSubPixInside(const cv::Mat& source, cv::Size size, cv::Point2f centre, cv::Mat& patch) {
    if (source.depth() != CV_8U || size.width <= 0 || size.height <= 0) return false;
    const cv::Point2f corner = rectSubPixCorner(centre, size);
    const int left = cvFloor(corner.x), top = cvFloor(corner.y);
    if (!(0 <= left && left < source.cols - size.width && 0 <= top && top < source.rows - size.height)) return false;
    const float a = corner.x - static_cast<float>(left), b = corner.y - static_cast<float>(top);
    const int w11 = fixedWeight((1.f - a) * (1.f - b));
    const int w12 = fixedWeight(a * (1.f - b));
    const int w21 = fixedWeight((1.f - a) * b);
    const int w22 = fixedWeight(a * b);

    patch.create(size, source.type());
    const int channels = source.channels();
    const WeighRow weigh = weighRowFor(channels);
    for (int row = 0; row < size.height; ++row)
        weigh(source.ptr<uchar>(top + row) + left * channels, source.ptr<uchar>(top + row + 1) + left * channels,
              channels, size.width * channels, w11, w12, w21, w22, patch.ptr<uchar>(row));
    return true;
}
