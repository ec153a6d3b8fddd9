#include "scan/median_filter.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "util/plain_paths.h"
#include "util/processor_level.h"

namespace {

using Comparator = std::pair<int, int>;

// Batcher's merge exchange sorting network for n values (Knuth, The Art of
// Computer Programming 3, 5.2.2, algorithm M), less the comparators that
// cannot change the value left in the middle place: a median network.
std::vector<Comparator> medianNetwork(int n) {
    int t = 0;
    while ((1 << t) < n) ++t;
    std::vector<Comparator> sorting;
    for (int p = 1 << (t - 1); p > 0; p >>= 1) {
        int q = 1 << (t - 1), r = 0, d = p;
        while (true) {
            for (int i = 0; i + d < n; ++i)
                if ((i & p) == r) sorting.emplace_back(i, i + d);
            if (q == p) break;
            d = q - p;
            q >>= 1;
            r = p;
        }
    }
    std::vector<bool> needed(static_cast<size_t>(n), false);
    needed[static_cast<size_t>(n / 2)] = true;
    std::vector<Comparator> median;
    for (auto c = sorting.rbegin(); c != sorting.rend(); ++c) {
        if (!needed[static_cast<size_t>(c->first)] && !needed[static_cast<size_t>(c->second)]) continue;
        needed[static_cast<size_t>(c->first)] = needed[static_cast<size_t>(c->second)] = true;
        median.push_back(*c);
    }
    std::reverse(median.begin(), median.end());
    return median;
}

const std::vector<Comparator>& medianNetworkOf(int side) {
    static const std::vector<Comparator> three = medianNetwork(9), five = medianNetwork(25);
    return side == 3 ? three : five;
}

// Each comparator on whole rows of values (bytes apart): the lower value to
// the first row, the higher to the second. Built plain and, on x86, for AVX2;
// minima and maxima of bytes, so both give the same bytes.
__attribute__((always_inline)) inline void compareRowsLoop(uchar* values, int bytes, const Comparator* network,
                                                           int comparators) {
    for (int c = 0; c < comparators; ++c) {
        uchar* low = values + static_cast<size_t>(network[c].first) * bytes;
        uchar* high = values + static_cast<size_t>(network[c].second) * bytes;
        // Two rows of values never overlap; both are written whatever the
        // order, so that the loop has no branch.
#pragma GCC ivdep
        for (int j = 0; j < bytes; ++j) {
            const int a = low[j], b = high[j], lower = a < b ? a : b;
            low[j] = static_cast<uchar>(lower);
            high[j] = static_cast<uchar>(a + b - lower);
        }
    }
}

void compareRows(uchar* values, int bytes, const Comparator* network, int comparators) {
    compareRowsLoop(values, bytes, network, comparators);
}

#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("avx2"))) void compareRowsAvx2(uchar* values, int bytes, const Comparator* network,
                                                     int comparators) {
    compareRowsLoop(values, bytes, network, comparators);
}
#endif

using CompareRows = void (*)(uchar*, int, const Comparator*, int);

CompareRows compareRowsForLevel() {
#if defined(__x86_64__) && defined(__GNUC__)
    if (processorLevel() == ProcessorLevel::AVX2) return compareRowsAvx2;
#endif
    return compareRows;
}

}  // namespace

bool medianFilterFast(const cv::Mat& source, int side, cv::Mat& filtered) {
    if (source.depth() != CV_8U || source.channels() > 4 || (side != 3 && side != 5) || source.rows < side ||
        source.cols < side)
        return false;
    const std::vector<Comparator>& network = medianNetworkOf(side);
    const CompareRows compare = compareRowsForLevel();
    const int channels = source.channels(), half = side / 2, bytes = source.cols * channels;
    const size_t rowBytes = static_cast<size_t>(bytes);
    // The window's side x side values of every pixel of a row, one row of
    // values per place in the window, borders replicated.
    std::vector<uchar> values(static_cast<size_t>(side * side) * rowBytes);
    cv::Mat out(source.size(), source.type());
    for (int y = 0; y < source.rows; ++y) {
        for (int dy = 0; dy < side; ++dy) {
            const uchar* row = source.ptr<uchar>(std::clamp(y + dy - half, 0, source.rows - 1));
            for (int dx = 0; dx < side; ++dx) {
                uchar* place = values.data() + static_cast<size_t>(dy * side + dx) * rowBytes;
                const int shift = dx - half;  // the pixel read for pixel x: x + shift, within the row
                const int from = std::max(0, -shift), to = std::min(source.cols, source.cols - shift);
                std::memcpy(place + from * channels, row + (from + shift) * channels,
                            static_cast<size_t>((to - from) * channels));
                for (int x = 0; x < from; ++x) std::memcpy(place + x * channels, row, static_cast<size_t>(channels));
                for (int x = to; x < source.cols; ++x)
                    std::memcpy(place + x * channels, row + (source.cols - 1) * channels,
                                static_cast<size_t>(channels));
            }
        }
        compare(values.data(), bytes, network.data(), static_cast<int>(network.size()));
        std::memcpy(out.ptr<uchar>(y), values.data() + static_cast<size_t>(side * side / 2) * rowBytes, rowBytes);
    }
    filtered = out;
    return true;
}

cv::Mat medianFiltered(const cv::Mat& source, int side) {
    cv::Mat filtered;
    if (!plainPathsRequested() && medianFilterFast(source, side, filtered)) return filtered;
    cv::medianBlur(source, filtered, side);
    return filtered;
}
