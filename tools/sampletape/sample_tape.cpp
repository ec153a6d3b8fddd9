#include "sample_tape.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <iostream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "util/time_label.h"

#ifdef SAMPLETAPE_HAVE_LIBAV
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}
#endif

namespace fs = std::filesystem;

namespace sampletape {

namespace {

// The scene is laid out in units of a 1080-row frame; every length is scaled by
// s = height / 1080 and every x is measured from the frame's vertical centre
// line, so other sizes and aspect ratios keep the head in the middle.
constexpr double REFERENCE_ROWS = 1080.0;
// Pixels per millimetre of tape at 1080 rows: the 6.35 mm wide tape shows as a
// band of 110 rows.
constexpr double PIXELS_PER_MM = 110.0 / 6.35;
constexpr int TAPE_PERIOD = 1 << 15;  // columns of the repeating tape texture
constexpr double EXPOSURE = 0.15;     // share of a frame interval the shutter is open (motion blur)
constexpr double GRAIN = 4.0;         // standard deviation of the tape's mottle, grey levels
// Thresholds of the configuration, percent of the area (see the README for the
// figures they were chosen from). The tape threshold is raised by the analyser
// by 20 at 15 ips without brands.
constexpr int TAPE_THRESHOLD = 50;
constexpr int CAPSTAN_THRESHOLD = 80;

double clamp01(double v) { return std::min(1.0, std::max(0.0, v)); }
double smoothstep(double v) {
    v = clamp01(v);
    return v * v * (3.0 - 2.0 * v);
}

// A seed for frame i that does not repeat between seeds and neighbouring frames.
std::uint64_t mixSeed(std::uint64_t a, std::uint64_t b) {
    std::uint64_t z = a * 0x9E3779B97F4A7C15ULL + b + 0x632BE59BD9B4E019ULL;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

struct Layout {
    double s = 1.0;     // scale of the 1080-row units
    double cx = 0.0;    // frame centre column
    cv::Rect headCrop;  // upright head template rectangle
    cv::Point2d headCentre;
    int tapeTop = 0, tapeBottom = 0;                             // rows of the tape band, bottom excluded
    double capX0 = 0, capX1 = 0, capTop = 0, capBottom = 0;      // capstan shaft
    double rollX0 = 0, rollX1 = 0, rollTop = 0, rollBottom = 0;  // pinch roller body
    double retract = 0;                                          // how far the roller lets go
    cv::Rect capstanArea;                                        // the area the capstan test should watch
    cv::Rect capstanCrop;  // the template: that area plus 20 columns left and 90 rows above
};

int even(double v) { return 2 * static_cast<int>(std::lround(v / 2.0)); }

Layout makeLayout(const SampleTapeOptions& o) {
    Layout l;
    l.s = o.height / REFERENCE_ROWS;
    l.cx = o.width / 2.0;
    const double s = l.s;
    const int w = std::max(32, even(320 * s));
    const int h = std::max(20, even(200 * s));
    const int x0 = even(l.cx - w / 2.0);
    const int y0 = even(690 * s - h / 2.0);
    l.headCrop = cv::Rect(x0, y0, w, h);
    l.headCentre = cv::Point2d(x0 + w / 2.0, y0 + h / 2.0);
    // The tape runs along the template's bottom edge, so the template holds no
    // tape (its straight edge would not turn with a turned head). The tape area
    // reaches w/40 above that edge, onto the head block; leave room below for a
    // head turned by up to 3.5 degrees (w/2 * sin 3.5 deg).
    const int cropBottom = y0 + h;
    const double turn = 0.5 * w * std::sin(3.5 * CV_PI / 180.0);
    l.tapeTop = cropBottom;
    l.tapeBottom = std::max(l.tapeTop + static_cast<int>(std::lround(110 * s)),
                            static_cast<int>(std::ceil(cropBottom + w * 0.225 + turn + 3)));
    l.capX0 = l.cx + 548 * s;
    l.capX1 = l.cx + 588 * s;
    l.capTop = 640 * s;
    l.capBottom = 905 * s;
    l.rollX0 = l.cx + 594 * s;
    l.rollX1 = l.cx + 794 * s;
    l.rollTop = 662 * s;
    l.rollBottom = std::max(905 * s, l.tapeBottom + 12 * s);
    l.retract = 80 * s;
    // The capstan area is mostly the pinch roller: smooth rubber, so it does not
    // change while it turns, and it jumps away when the tape has run out.
    const int ax0 = static_cast<int>(std::lround(l.cx + 575 * s));
    const int ax1 = static_cast<int>(std::lround(l.cx + 800 * s));
    const int ay0 = static_cast<int>(std::lround(690 * s));
    const int ay1 = static_cast<int>(std::lround(l.rollBottom));
    l.capstanArea = cv::Rect(ax0, ay0, ax1 - ax0, ay1 - ay0);
    l.capstanCrop = cv::Rect(ax0 - 20, ay0 - 90, ax1 - ax0 + 20, ay1 - ay0 + 90);
    return l;
}

void checkOptions(const SampleTapeOptions& o) {
    if (o.width < 320 || o.height < 180) throw std::runtime_error("frame size must be at least 320x180");
    if (o.width % 2 || o.height % 2) throw std::runtime_error("frame width and height must be even");
    if (!(o.fps > 0.0) || !(o.seconds > 0.0)) throw std::runtime_error("fps and seconds must be positive");
    if (o.tapeSpeedIps != 7.5 && o.tapeSpeedIps != 15.0) throw std::runtime_error("tape speed must be 7.5 or 15");
    if (std::abs(o.headAngleDeg) > 10.0) throw std::runtime_error("head angle must lie within -10..10 degrees");
    const Layout l = makeLayout(o);
    if (l.capstanCrop.y < 0 || l.capstanCrop.x + l.capstanCrop.width > o.width ||
        l.capstanCrop.y + l.capstanCrop.height > o.height)
        throw std::runtime_error("frame too small for the capstan template");
    containerFourcc(o.container);
}

// Everything that does not change from frame to frame, built once.
struct Scene {
    SampleTapeOptions options;
    Layout layout;
    double pixelsPerMs = 0.0;
    cv::Mat base;       // deck and head assembly, clean, BGR
    cv::Mat tapeStrip;  // TAPE_PERIOD + width columns of tape texture, band height rows, BGR float
    cv::Mat leaderStrip;
    cv::Mat noisePlus, noiseMinus;  // sensor noise bank, larger than the frame
    cv::Mat capLabel;               // printed cap of the pinch roller spindle
    int tapeEndIndex = -1;
};

cv::Scalar grey(double v) { return cv::Scalar(v, v, v); }

// Brushed metal: a grey with horizontal streaks and a soft vignette.
cv::Mat makeDeck(const SampleTapeOptions& o, const Layout& l, cv::RNG& rng) {
    const int W = o.width, H = o.height;
    cv::Mat streak(H, W, CV_32F);
    rng.fill(streak, cv::RNG::NORMAL, 0.0, 1.0);
    cv::GaussianBlur(streak, streak, cv::Size(0, 0), std::max(2.0, 40.0 * l.s), 0.7 * l.s + 0.3);
    cv::Scalar mean, dev;
    cv::meanStdDev(streak, mean, dev);
    streak = (streak - mean[0]) * (5.0 / std::max(1e-6, dev[0]));
    cv::Mat deck(H, W, CV_32FC3);
    for (int y = 0; y < H; ++y) {
        const float* st = streak.ptr<float>(y);
        cv::Vec3f* d = deck.ptr<cv::Vec3f>(y);
        const double ny = (y - H * 0.55) / H;
        for (int x = 0; x < W; ++x) {
            const double nx = (x - W * 0.5) / W;
            const double v = (1.0 - 0.28 * (nx * nx + ny * ny)) * 148.0 + st[x];
            d[x] = cv::Vec3f(static_cast<float>(v + 4), static_cast<float>(v + 1), static_cast<float>(v - 2));
        }
    }
    cv::Mat out;
    deck.convertTo(out, CV_8UC3);
    const double s = l.s;
    // Screws in the corners of the deck plate and a model plate at the top.
    const std::vector<cv::Point2d> screws = {{l.cx - 860 * s, 90 * s},  {l.cx + 860 * s, 90 * s},
                                             {l.cx - 860 * s, 990 * s}, {l.cx + 860 * s, 990 * s},
                                             {l.cx - 330 * s, 220 * s}, {l.cx + 330 * s, 220 * s}};
    for (const auto& c : screws) {
        if (c.x < 0 || c.x >= W) continue;
        const int r = std::max(3, static_cast<int>(std::lround(16 * s)));
        cv::circle(out, c, r + 2, grey(95), cv::FILLED, cv::LINE_AA);
        cv::circle(out, c, r, grey(188), cv::FILLED, cv::LINE_AA);
        const double a = rng.uniform(0.0, CV_PI);
        const cv::Point2d d(std::cos(a) * r * 0.8, std::sin(a) * r * 0.8);
        cv::line(out, c - d, c + d, grey(70), std::max(1, static_cast<int>(std::lround(4 * s))), cv::LINE_AA);
    }
    const cv::Rect plate(static_cast<int>(l.cx - 300 * s), static_cast<int>(140 * s), static_cast<int>(600 * s),
                         static_cast<int>(150 * s));
    cv::rectangle(out, plate, grey(70), cv::FILLED, cv::LINE_AA);
    cv::rectangle(out, plate, grey(120), std::max(1, static_cast<int>(3 * s)), cv::LINE_AA);
    cv::putText(out, "VISTREL  SR-15", cv::Point(static_cast<int>(l.cx - 250 * s), static_cast<int>(235 * s)),
                cv::FONT_HERSHEY_DUPLEX, 2.0 * s, grey(205), std::max(1, static_cast<int>(std::lround(3 * s))),
                cv::LINE_AA);
    // A tape guide far left, outside the head search, behind the tape.
    const double gx0 = l.cx - 580 * s, gx1 = l.cx - 540 * s;
    for (int y = static_cast<int>(650 * s); y < static_cast<int>(960 * s); ++y) {
        for (int x = static_cast<int>(gx0); x < static_cast<int>(gx1); ++x) {
            if (x < 0 || x >= W || y >= H) continue;
            const double u = (x - gx0) / (gx1 - gx0) * 2.0 - 1.0;
            const double v = 120 + 95 * std::exp(-std::pow((u + 0.3) / 0.35, 2)) - 40 * u * u;
            out.at<cv::Vec3b>(y, x) =
                cv::Vec3b(cv::saturate_cast<uchar>(v), cv::saturate_cast<uchar>(v), cv::saturate_cast<uchar>(v + 3));
        }
    }
    return out;
}

// The head assembly at local coordinates (1080-row units, origin at the head
// template's centre) drawn into a canvas; returns colour and coverage.
void drawHead(const Layout& l, cv::Mat& colour, cv::Mat& mask, cv::Point2d origin) {
    const double s = l.s;
    const int sh = 4;  // sub-pixel bits of the drawing calls
    const double k = 1 << sh;
    auto P = [&](double x, double y) {
        return cv::Point(static_cast<int>(std::lround((origin.x + x * s) * k)),
                         static_cast<int>(std::lround((origin.y + y * s) * k)));
    };
    auto R = [&](double r) { return static_cast<int>(std::lround(r * s * k)); };
    auto fillPoly = [&](const std::vector<cv::Point>& pts, double v) {
        const cv::Point* p = pts.data();
        const int n = static_cast<int>(pts.size());
        cv::fillPoly(colour, &p, &n, 1, grey(v), cv::LINE_AA, sh);
        cv::fillPoly(mask, &p, &n, 1, cv::Scalar(255), cv::LINE_AA, sh);
    };
    auto rectPts = [&](double x0, double y0, double x1, double y1) {
        return std::vector<cv::Point>{P(x0, y0), P(x1, y0), P(x1, y1), P(x0, y1)};
    };
    // Base block, dark anodised, with a bright upper lip.
    fillPoly(rectPts(-150, 14, 150, 112), 60);
    fillPoly(rectPts(-150, 14, 150, 19), 128);
    // Two screws holding the block.
    for (double sx : {-120.0, 120.0}) {
        cv::circle(colour, P(sx, 56), R(16), grey(34), cv::FILLED, cv::LINE_AA, sh);
        cv::circle(colour, P(sx, 56), R(13), grey(196), cv::FILLED, cv::LINE_AA, sh);
        cv::line(colour, P(sx - 9, 56 - 5), P(sx + 9, 56 + 5), grey(60), std::max(1, (int)std::lround(4 * s)),
                 cv::LINE_AA, sh);
    }
    // Side guides with rounded tops.
    for (double gx : {-112.0, 112.0}) {
        fillPoly(rectPts(gx - 10, -24, gx + 10, 14), 176);
        cv::ellipse(colour, P(gx, -24), cv::Size(R(10), R(6)), 0, 180, 360, grey(176), cv::FILLED, cv::LINE_AA, sh);
        cv::ellipse(mask, P(gx, -24), cv::Size(R(10), R(6)), 0, 180, 360, cv::Scalar(255), cv::FILLED, cv::LINE_AA, sh);
    }
    // The head: a tombstone shape, a dark rim, a polished face with the gap.
    std::vector<cv::Point> outline;
    cv::ellipse2Poly(cv::Point(0, 0), cv::Size(8000, 4200), 0, 180, 360, 5, outline);
    std::vector<cv::Point> body;
    body.push_back(P(-80, 14));
    for (const auto& p : outline) body.push_back(P(p.x / 100.0, -46 + p.y / 100.0));
    body.push_back(P(80, 14));
    fillPoly(body, 92);
    std::vector<cv::Point> face;
    face.push_back(P(-75, 14));
    for (const auto& p : outline) face.push_back(P(p.x / 100.0 * 75 / 80, -46 + p.y / 100.0 * 37 / 42));
    face.push_back(P(75, 14));
    {
        cv::Mat faceMask = cv::Mat::zeros(colour.size(), CV_8U);
        const cv::Point* p = face.data();
        const int n = static_cast<int>(face.size());
        cv::fillPoly(faceMask, &p, &n, 1, cv::Scalar(255), cv::LINE_AA, sh);
        // Cylindrical shading across the face.
        for (int y = 0; y < colour.rows; ++y) {
            const uchar* m = faceMask.ptr<uchar>(y);
            cv::Vec3b* c = colour.ptr<cv::Vec3b>(y);
            for (int x = 0; x < colour.cols; ++x) {
                if (!m[x]) continue;
                const double u = (x - origin.x) / (75 * s);
                const double v = 222 - 58 * u * u + 12 * std::exp(-std::pow((u + 0.35) / 0.2, 2));
                const double a = m[x] / 255.0;
                for (int ch = 0; ch < 3; ++ch)
                    c[x][ch] = cv::saturate_cast<uchar>(c[x][ch] * (1 - a) + (v + (ch == 0 ? 3 : 0)) * a);
            }
        }
    }
    // The gap and the track lines of the head face.
    cv::line(colour, P(0, -78), P(0, 14), grey(36), std::max(1, (int)std::lround(3 * s)), cv::LINE_AA, sh);
    cv::line(colour, P(-60, -22), P(60, -22), grey(132), std::max(1, (int)std::lround(2 * s)), cv::LINE_AA, sh);
    cv::line(colour, P(-60, 0), P(60, 0), grey(132), std::max(1, (int)std::lround(2 * s)), cv::LINE_AA, sh);
}

// Composites the head assembly, turned by angleDeg (clockwise on screen), onto deck.
void placeHead(cv::Mat& deck, const Layout& l, double angleDeg) {
    const int pad = static_cast<int>(l.headCrop.width * 0.75);
    const cv::Rect canvasRect(l.headCrop.x - pad, l.headCrop.y - pad, l.headCrop.width + 2 * pad,
                              l.headCrop.height + 2 * pad);
    cv::Mat colour(canvasRect.size(), CV_8UC3, cv::Scalar::all(0));
    cv::Mat mask(canvasRect.size(), CV_8U, cv::Scalar(0));
    const cv::Point2d origin(l.headCentre.x - canvasRect.x, l.headCentre.y - canvasRect.y);
    drawHead(l, colour, mask, origin);
    // A soft shadow below and to the right of the assembly.
    cv::Mat shadow;
    cv::GaussianBlur(mask, shadow, cv::Size(0, 0), 6 * l.s + 0.5);
    const cv::Mat shift = (cv::Mat_<double>(2, 3) << 1, 0, 7 * l.s, 0, 1, 9 * l.s);
    cv::warpAffine(shadow, shadow, shift, shadow.size());
    if (angleDeg != 0.0) {
        // getRotationMatrix2D turns counter-clockwise for positive angles.
        const cv::Mat rot = cv::getRotationMatrix2D(origin, -angleDeg, 1.0);
        cv::warpAffine(colour, colour, rot, colour.size(), cv::INTER_LINEAR);
        cv::warpAffine(mask, mask, rot, mask.size(), cv::INTER_LINEAR);
        cv::warpAffine(shadow, shadow, rot, shadow.size(), cv::INTER_LINEAR);
    }
    const cv::Rect inFrame = canvasRect & cv::Rect(0, 0, deck.cols, deck.rows);
    for (int y = inFrame.y; y < inFrame.y + inFrame.height; ++y) {
        cv::Vec3b* d = deck.ptr<cv::Vec3b>(y);
        const cv::Vec3b* c = colour.ptr<cv::Vec3b>(y - canvasRect.y);
        const uchar* m = mask.ptr<uchar>(y - canvasRect.y);
        const uchar* sd = shadow.ptr<uchar>(y - canvasRect.y);
        for (int x = inFrame.x; x < inFrame.x + inFrame.width; ++x) {
            const int cx = x - canvasRect.x;
            const double dark = 1.0 - 0.4 * sd[cx] / 255.0;
            const double a = m[cx] / 255.0;
            for (int ch = 0; ch < 3; ++ch)
                d[x][ch] = cv::saturate_cast<uchar>(d[x][ch] * dark * (1 - a) + c[cx][ch] * a);
        }
    }
}

// The tape's own texture: a dark back coating with lengthwise streaks, a faint
// grain, slow changes of density and sparse specks, shaded darker at its
// edges. Lengths scale with s so that every frame size sees the same tape.
cv::Mat makeTapeStrip(const SampleTapeOptions& o, double s, int rows, cv::Vec3f colour, double textureGain,
                      cv::RNG& rng) {
    const int cols = TAPE_PERIOD + o.width + 4;
    cv::Mat strip(rows, cols, CV_32FC3);
    std::vector<double> streak(rows);
    for (auto& v : streak) v = rng.gaussian(1.2);
    cv::Mat slow(1, TAPE_PERIOD, CV_32F);
    rng.fill(slow, cv::RNG::NORMAL, 0.0, 1.0);
    cv::GaussianBlur(slow, slow, cv::Size(0, 0), std::max(3.0, 40.0 * s), 0.1, cv::BORDER_REFLECT);
    cv::Scalar m, d;
    cv::meanStdDev(slow, m, d);
    slow = (slow - m[0]) * (0.25 / std::max(1e-6, d[0]));
    // Grain: a mottle of a few pixels, the part of the surface that survives the
    // motion blur and makes consecutive frames differ.
    cv::Mat grain(rows, TAPE_PERIOD, CV_32F);
    rng.fill(grain, cv::RNG::NORMAL, 0.0, 1.0);
    cv::GaussianBlur(grain, grain, cv::Size(0, 0), std::max(0.8, 6.0 * s), std::max(0.6, 3.0 * s), cv::BORDER_REFLECT);
    cv::meanStdDev(grain, m, d);
    grain = (grain - m[0]) * (GRAIN / std::max(1e-6, d[0]));
    for (int y = 0; y < rows; ++y) {
        const double e = (y + 0.5) / rows * 2.0 - 1.0;
        const double edge = 1.0 - 0.25 * std::pow(std::abs(e), 6.0);
        cv::Vec3f* p = strip.ptr<cv::Vec3f>(y);
        const float* g = grain.ptr<float>(y);
        for (int x = 0; x < TAPE_PERIOD; ++x) {
            const float t = static_cast<float>((streak[y] + slow.at<float>(0, x) + g[x]) * textureGain);
            p[x] = cv::Vec3f((colour[0] + t) * edge, (colour[1] + t) * edge, (colour[2] + t) * edge);
        }
    }
    // Specks: shed oxide and dust, a few pixels each.
    const int specks = static_cast<int>(TAPE_PERIOD / (40.0 * s) * rows / (110.0 * s));
    for (int i = 0; i < specks; ++i) {
        const int x = rng.uniform(0, TAPE_PERIOD), y = rng.uniform(0, rows);
        const float v = static_cast<float>(rng.uniform(10.0, 28.0) * textureGain);
        cv::circle(strip, cv::Point(x, y), static_cast<int>(rng.uniform(0.0, 2.0 * s + 0.5)),
                   cv::Scalar(v, v, v) + cv::Scalar(colour), cv::FILLED);
    }
    for (int y = 0; y < rows; ++y) {
        cv::Vec3f* p = strip.ptr<cv::Vec3f>(y);
        for (int x = TAPE_PERIOD; x < cols; ++x) p[x] = p[x - TAPE_PERIOD];
    }
    return strip;
}

cv::Mat makeCapLabel(int size) {
    cv::Mat label(size, size, CV_8UC3, cv::Scalar::all(0));
    const cv::Point c(size / 2, size / 2);
    cv::circle(label, c, size / 2 - 1, grey(178), cv::FILLED, cv::LINE_AA);
    cv::circle(label, c, size / 2 - 1, grey(96), std::max(1, size / 40), cv::LINE_AA);
    cv::circle(label, c, size / 6, grey(60), cv::FILLED, cv::LINE_AA);
    cv::line(label, c - cv::Point(size / 8, 0), c + cv::Point(size / 8, 0), grey(200), std::max(1, size / 40),
             cv::LINE_AA);
    const double fs = size / 260.0;
    cv::putText(label, "KALMU", cv::Point(size / 5, size / 3), cv::FONT_HERSHEY_SIMPLEX, fs, grey(30),
                std::max(1, size / 60), cv::LINE_AA);
    cv::putText(label, "058", cv::Point(size / 3, size * 5 / 6), cv::FONT_HERSHEY_SIMPLEX, fs, grey(30),
                std::max(1, size / 60), cv::LINE_AA);
    return label;
}

Scene makeScene(const SampleTapeOptions& o, double headAngleDeg) {
    checkOptions(o);
    Scene sc;
    sc.options = o;
    sc.layout = makeLayout(o);
    const Layout& l = sc.layout;
    sc.pixelsPerMs = o.tapeSpeedIps * 25.4 * PIXELS_PER_MM * l.s / 1000.0;
    cv::RNG rng(static_cast<std::uint64_t>(mixSeed(o.seed, 0xDEC)));
    sc.base = makeDeck(o, l, rng);
    if (o.renderHead) placeHead(sc.base, l, headAngleDeg);
    const int rows = l.tapeBottom - l.tapeTop;
    cv::RNG tapeRng(mixSeed(o.seed, 0x7A9E));
    sc.tapeStrip = makeTapeStrip(o, l.s, rows, cv::Vec3f(40, 46, 54), 1.0, tapeRng);
    sc.leaderStrip = makeTapeStrip(o, l.s, rows, cv::Vec3f(206, 212, 216), 1.6, tapeRng);
    // Noise bank: a frame plus a margin, drawn once; each frame takes it at its
    // own offset and orientation.
    if (o.noiseLevel > 0.0) {
        cv::RNG noiseRng(mixSeed(o.seed, 0x401));
        cv::Mat n(o.height + 64, o.width + 64, CV_16SC3);
        noiseRng.fill(n, cv::RNG::NORMAL, 0.0, o.noiseLevel);
        cv::Mat plus, minus;
        n.convertTo(plus, CV_8UC3);  // saturates negatives to 0
        n.convertTo(minus, CV_8UC3, -1.0);
        sc.noisePlus = plus;
        sc.noiseMinus = minus;
    }
    sc.capLabel = makeCapLabel(std::max(16, even(110 * l.s)));
    for (size_t i = 0; i < o.events.size(); ++i)
        if (o.events[i].kind == EventKind::tapeEnd) sc.tapeEndIndex = static_cast<int>(i);
    return sc;
}

double frameTimeMs(const SampleTapeOptions& o, int index) { return index * 1000.0 / o.fps; }

// The recorder starts a moment after the camera: the tape stands still in the
// first two frames (so the first comparison of a video sees no change in the
// tape area), then takes RAMP_MS to reach its speed.
constexpr double RAMP_MS = 200.0;
double startMs(const Scene& sc) { return 1500.0 / sc.options.fps; }

// Pixels of tape that have passed a fixed point by time t.
double travel(const Scene& sc, double t) {
    const double v = sc.pixelsPerMs, t0 = startMs(sc);
    if (t <= t0) return 0.0;
    if (t <= t0 + RAMP_MS) return v * (t - t0) * (t - t0) / (2 * RAMP_MS);
    return v * (t - t0 - RAMP_MS / 2);
}

// The instant at which travel reaches its value at fromMs plus px.
double whenTravelled(const Scene& sc, double fromMs, double px) {
    const double v = sc.pixelsPerMs, t0 = startMs(sc);
    const double p = travel(sc, fromMs) + px;
    if (p <= 0.0) return std::min(fromMs, t0);
    if (p <= v * RAMP_MS / 2) return t0 + std::sqrt(2 * RAMP_MS * p / v);
    return p / v + t0 + RAMP_MS / 2;
}

// Column of the tail (first tape column) at time t; -inf before the tape end.
double tailX(const Scene& sc, double t) {
    if (sc.tapeEndIndex < 0) return -1e18;
    const auto& e = sc.options.events[sc.tapeEndIndex];
    return sc.layout.headCentre.x + travel(sc, t) - travel(sc, e.startMs);
}

// When the tail has passed the nip the pinch roller is released (a solenoid:
// within RELEASE_MS) and the capstan stops STOP_MS later.
constexpr double RELEASE_MS = 60.0;
constexpr double STOP_MS = 200.0;

double nipMs(const Scene& sc) {
    const auto& e = sc.options.events[sc.tapeEndIndex];
    return whenTravelled(sc, e.startMs, sc.layout.rollX0 - sc.layout.headCentre.x);
}

// How far the pinch roller has let go (0 .. retract) at time t.
double rollerOffset(const Scene& sc, double t) {
    if (sc.tapeEndIndex < 0) return 0.0;
    const double nip = nipMs(sc);
    return sc.layout.retract * smoothstep((t - nip) / RELEASE_MS);
}

constexpr const char* BRAND_TEXT = "VISTREL 911";
constexpr double TAIL_SLANT = 0.2;  // the cut of the tail, columns per row

// Slant of the cut of splices and leaders: columns per row from the band's middle.
constexpr double CUT_SLANT = 0.45;

void drawBand(const Scene& sc, double t, cv::Mat& band) {
    const auto& o = sc.options;
    const Layout& l = sc.layout;
    const int rows = band.rows, W = o.width;
    // The tape runs left to right: screen column x shows tape coordinate x - offset.
    const double offset = travel(sc, t);
    double start = std::fmod(-offset, static_cast<double>(TAPE_PERIOD));
    if (start < 0) start += TAPE_PERIOD;
    const int k = static_cast<int>(std::floor(start));
    const float f = static_cast<float>(start - k);
    cv::Mat a = sc.tapeStrip(cv::Rect(k, 0, W, rows));
    cv::Mat b = sc.tapeStrip(cv::Rect(k + 1, 0, W, rows));
    cv::addWeighted(a, 1.0f - f, b, f, 0.0, band);
    // Planted stretches, in screen columns at time t.
    for (const auto& e : o.events) {
        if (e.kind == EventKind::tapeEnd) continue;
        const double lead = l.headCentre.x + travel(sc, t) - travel(sc, e.startMs);
        const double length = std::max(1.0, sc.pixelsPerMs * e.lengthMs);
        const double tail = lead - length;
        if (tail > W + rows || lead < -rows) continue;
        for (int y = 0; y < rows; ++y) {
            const double sl = (y - rows / 2.0) * CUT_SLANT;
            const double x0 = tail + sl, x1 = lead + sl;
            const int c0 = std::max(0, static_cast<int>(std::floor(x0))),
                      c1 = std::min(W - 1, static_cast<int>(std::ceil(x1)));
            cv::Vec3f* p = band.ptr<cv::Vec3f>(y);
            const cv::Vec3f* lp = sc.leaderStrip.ptr<cv::Vec3f>(y);
            for (int x = c0; x <= c1; ++x) {
                const double cover = clamp01(std::min(x + 1.0, x1) - std::max<double>(x, x0));
                if (cover <= 0) continue;
                cv::Vec3f v;
                if (e.kind == EventKind::leader) {
                    v = lp[(k + x) % TAPE_PERIOD];
                } else if (e.kind == EventKind::splice) {
                    // Splicing tape: a bright translucent piece over the butt joint.
                    v = p[x] * 0.25f + cv::Vec3f(172, 176, 182);
                    if (std::abs(x - (x0 + x1) / 2) < 1.5 * l.s + 0.5) v = cv::Vec3f(30, 32, 36);
                } else {
                    continue;
                }
                p[x] = p[x] * static_cast<float>(1 - cover) + v * static_cast<float>(cover);
            }
        }
        if (e.kind == EventKind::brand) {
            // Printed marks: a maker's name under a bar, repeated along the
            // stretch and never beyond it.
            const double step = 300 * l.s;
            const int thickness = std::max(1, static_cast<int>(std::lround(4 * l.s)));
            int base = 0;
            const cv::Size unit = cv::getTextSize(BRAND_TEXT, cv::FONT_HERSHEY_SIMPLEX, 1.0, thickness, &base);
            const double fontScale = std::min(0.8 * step / unit.width, 0.45 * rows / unit.height);
            for (double x = tail + 0.05 * step; x + step <= lead; x += step) {
                if (x > W || x + step < 0) continue;
                cv::putText(band, BRAND_TEXT, cv::Point2d(x, rows * 0.72), cv::FONT_HERSHEY_SIMPLEX, fontScale,
                            cv::Scalar(214, 214, 214), thickness, cv::LINE_AA);
                cv::rectangle(band, cv::Rect2d(x, rows * 0.15, step * 0.8, rows * 0.12), cv::Scalar(200, 200, 200),
                              cv::FILLED);
            }
        }
    }
    // Motion blur of the short exposure.
    const int blur = std::max(1, static_cast<int>(std::lround(sc.pixelsPerMs * 1000.0 / o.fps * EXPOSURE)));
    if (blur > 1) cv::blur(band, band, cv::Size(blur, 1), cv::Point(-1, -1), cv::BORDER_REPLICATE);
}

void drawCapstanShaft(const Scene& sc, double t, cv::Mat& frame) {
    const Layout& l = sc.layout;
    const double r = (l.capX1 - l.capX0) / 2.0, xc = (l.capX0 + l.capX1) / 2.0;
    // The surface runs with the tape until the capstan stops after the tape end.
    const double running = sc.tapeEndIndex < 0 ? t : std::min(t, nipMs(sc) + RELEASE_MS + STOP_MS);
    const double theta = travel(sc, running) / r;
    const int knurls = 36;
    const int y0 = static_cast<int>(std::lround(l.capTop)), y1 = static_cast<int>(std::lround(l.capBottom));
    const int x0 = static_cast<int>(std::floor(l.capX0)), x1 = static_cast<int>(std::ceil(l.capX1));
    std::vector<cv::Vec3b> column(x1 - x0 + 1);
    for (int x = x0; x <= x1; ++x) {
        const double u = clamp01((x + 0.5 - l.capX0) / (2 * r)) * 2.0 - 1.0;
        const double phi = std::asin(std::max(-1.0, std::min(1.0, u)));
        const double shade = 105 + 120 * std::exp(-std::pow((u + 0.3) / 0.3, 2)) - 40 * u * u;
        const double knurl = 0.82 + 0.18 * std::cos(knurls * (phi + theta));
        const double v = shade * knurl;
        const double cover = clamp01(std::min(x + 1.0, l.capX1) - std::max<double>(x, l.capX0));
        column[x - x0] = cv::Vec3b(cv::saturate_cast<uchar>(v * cover), cv::saturate_cast<uchar>(v * cover),
                                   cv::saturate_cast<uchar>(v * cover));
    }
    for (int y = std::max(0, y0); y < std::min(frame.rows, y1); ++y) {
        cv::Vec3b* p = frame.ptr<cv::Vec3b>(y);
        for (int x = std::max(0, x0); x <= std::min(frame.cols - 1, x1); ++x) {
            const double cover = clamp01(std::min(x + 1.0, l.capX1) - std::max<double>(x, l.capX0));
            for (int ch = 0; ch < 3; ++ch)
                p[x][ch] = cv::saturate_cast<uchar>(p[x][ch] * (1 - cover) + column[x - x0][ch]);
        }
    }
    // The shaft's chamfered top, which does not turn visibly.
    cv::ellipse(frame, cv::Point2d(xc, l.capTop), cv::Size2d(r, r * 0.3), 0, 0, 360, grey(214), cv::FILLED,
                cv::LINE_AA);
}

void drawRoller(const Scene& sc, double t, cv::Mat& frame) {
    const Layout& l = sc.layout;
    const double off = rollerOffset(sc, t);
    const double x0 = l.rollX0 + off, x1 = l.rollX1 + off;
    const double R = (x1 - x0) / 2.0, xc = (x0 + x1) / 2.0;
    const int ya = static_cast<int>(std::lround(l.rollTop)), yb = static_cast<int>(std::lround(l.rollBottom));
    const double s = l.s;
    // The arm that holds the roller: a bracket above it with two screws and a
    // printed plate.
    const cv::Rect2d arm(xc - R * 0.5, l.rollTop - 70 * s, R * 1.15 + 20 * s, 54 * s);
    cv::rectangle(frame, arm, grey(84), cv::FILLED, cv::LINE_AA);
    cv::rectangle(frame, arm, grey(150), std::max(1, static_cast<int>(std::lround(3 * s))), cv::LINE_AA);
    for (double sx : {0.15, 0.85}) {
        const cv::Point2d c(arm.x + arm.width * sx, arm.y + arm.height * 0.5);
        cv::circle(frame, c, std::max(2.0, 13 * s), grey(200), cv::FILLED, cv::LINE_AA);
        cv::line(frame, c + cv::Point2d(-8 * s, 4 * s), c + cv::Point2d(8 * s, -4 * s), grey(64),
                 std::max(1, static_cast<int>(std::lround(3 * s))), cv::LINE_AA);
    }
    cv::putText(frame, "PR-2", cv::Point2d(arm.x + arm.width * 0.31, arm.y + arm.height * 0.66),
                cv::FONT_HERSHEY_SIMPLEX, 0.6 * s, grey(222), std::max(1, static_cast<int>(std::lround(2 * s))),
                cv::LINE_AA);
    // The rubber: smooth, so its turning does not show; shaded as a cylinder.
    for (int y = std::max(0, ya); y < std::min(frame.rows, yb); ++y) {
        cv::Vec3b* p = frame.ptr<cv::Vec3b>(y);
        for (int x = std::max(0, static_cast<int>(std::floor(x0)));
             x <= std::min(frame.cols - 1, static_cast<int>(std::ceil(x1))); ++x) {
            const double cover = clamp01(std::min(x + 1.0, x1) - std::max<double>(x, x0));
            if (cover <= 0) continue;
            const double u = (x + 0.5 - xc) / R;
            const double v = 30 + 34 * std::exp(-std::pow((u + 0.35) / 0.22, 2)) - 12 * u * u;
            for (int ch = 0; ch < 3; ++ch) p[x][ch] = cv::saturate_cast<uchar>(p[x][ch] * (1 - cover) + v * cover);
        }
    }
    // Top face of the roller and the fixed, printed cap of its spindle.
    cv::ellipse(frame, cv::Point2d(xc, l.rollTop), cv::Size2d(R, 16 * s), 0, 0, 360, grey(44), cv::FILLED, cv::LINE_AA);
    cv::Mat label;
    const int lw = sc.capLabel.cols, lh = std::max(4, static_cast<int>(std::lround(lw * 0.32)));
    cv::resize(sc.capLabel, label, cv::Size(lw, lh), 0, 0, cv::INTER_AREA);
    const cv::Rect target(static_cast<int>(std::lround(xc - lw / 2.0)),
                          static_cast<int>(std::lround(l.rollTop - lh / 2.0)), lw, lh);
    const cv::Rect clip = target & cv::Rect(0, 0, frame.cols, frame.rows);
    for (int y = clip.y; y < clip.y + clip.height; ++y) {
        for (int x = clip.x; x < clip.x + clip.width; ++x) {
            const cv::Vec3b v = label.at<cv::Vec3b>(y - target.y, x - target.x);
            if (v[0] + v[1] + v[2] > 0) frame.at<cv::Vec3b>(y, x) = v;
        }
    }
}

bool headCovered(const SampleTapeOptions& o, int index) {
    if (o.coverHeadMs <= 0) return false;
    const int middle = frameCount(o) / 2;
    return std::abs(index - middle) * 1000.0 / o.fps <= o.coverHeadMs / 2;
}

// A flat, skin-coloured hand over the head assembly and the tape below it: the
// ellipse holds the whole head template rectangle.
void drawHand(const Layout& l, cv::Mat& frame) {
    const cv::Rect& head = l.headCrop;
    const cv::Point centre(head.x + head.width / 2, head.y + head.height / 2 + head.height / 5);
    const cv::Size axes(static_cast<int>(head.width * 0.8), static_cast<int>(head.height * 1.0));
    cv::ellipse(frame, centre, axes, 0, 0, 360, cv::Scalar(120, 150, 205), cv::FILLED, cv::LINE_AA);
}

// Composes frame index without camera effects.
cv::Mat renderScene(const Scene& sc, int index) {
    const auto& o = sc.options;
    const Layout& l = sc.layout;
    const double t = frameTimeMs(o, index);
    cv::Mat frame = sc.base.clone();
    drawCapstanShaft(sc, t, frame);
    const int rows = l.tapeBottom - l.tapeTop;
    cv::Mat band(rows, o.width, CV_32FC3);
    drawBand(sc, t, band);
    // Tape where it exists: right of its tail.
    const double tail = tailX(sc, t);
    cv::Mat bandBytes;
    band.convertTo(bandBytes, CV_8UC3);
    cv::Mat dst = frame(cv::Rect(0, l.tapeTop, o.width, rows));
    if (tail < -rows) {
        bandBytes.copyTo(dst);
    } else {
        for (int y = 0; y < rows; ++y) {
            const double edge = tail + (y - rows / 2.0) * TAIL_SLANT;
            cv::Vec3b* d = dst.ptr<cv::Vec3b>(y);
            const cv::Vec3b* b = bandBytes.ptr<cv::Vec3b>(y);
            for (int x = std::max(0, static_cast<int>(std::floor(edge))); x < o.width; ++x) {
                const double cover = clamp01(x + 1.0 - edge);
                for (int ch = 0; ch < 3; ++ch)
                    d[x][ch] = cv::saturate_cast<uchar>(d[x][ch] * (1 - cover) + b[x][ch] * cover);
            }
        }
    }
    drawRoller(sc, t, frame);
    if (headCovered(o, index)) drawHand(l, frame);
    return frame;
}

cv::Mat applyCamera(const Scene& sc, int index, cv::Mat frame) {
    const auto& o = sc.options;
    cv::RNG rng(mixSeed(o.seed, 0xF0000000ULL + static_cast<std::uint64_t>(index)));
    const double t = frameTimeMs(o, index) / 1000.0;
    if (o.shakePx > 0.0) {
        const double dx = o.shakePx * (0.7 * std::sin(2 * CV_PI * 1.3 * t) + 0.3 * rng.uniform(-1.0, 1.0));
        const double dy = o.shakePx * (0.7 * std::sin(2 * CV_PI * 0.9 * t + 1.0) + 0.3 * rng.uniform(-1.0, 1.0));
        const cv::Mat m = (cv::Mat_<double>(2, 3) << 1, 0, dx, 0, 1, dy);
        cv::warpAffine(frame, frame, m, frame.size(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    }
    if (o.flicker > 0.0) {
        // A slow drift of the light: a jump from one frame to the next would make
        // the encoder update every still block at once.
        const double gain = 1.0 + o.flicker * std::sin(2 * CV_PI * 0.4 * t);
        frame.convertTo(frame, CV_8UC3, gain);
    }
    if (!sc.noisePlus.empty()) {
        const int ox = rng.uniform(0, 64), oy = rng.uniform(0, 64);
        const cv::Rect r(ox, oy, o.width, o.height);
        if (rng.uniform(0, 2)) {
            cv::add(frame, sc.noisePlus(r), frame);
            cv::subtract(frame, sc.noiseMinus(r), frame);
        } else {
            cv::add(frame, sc.noiseMinus(r), frame);
            cv::subtract(frame, sc.noisePlus(r), frame);
        }
    }
    return frame;
}

cv::Mat toGrey(const cv::Mat& frame) {
    cv::Mat g;
    cv::cvtColor(frame, g, cv::COLOR_BGR2GRAY);
    return g;
}

std::string uuidFrom(cv::RNG& rng) {
    unsigned char b[16];
    for (auto& v : b) v = static_cast<unsigned char>(rng.uniform(0, 256));
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
    char text[37];
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                  b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return text;
}

nlohmann::json rectJson(const cv::RotatedRect& r) {
    return {{"CenterX", r.center.x},
            {"CenterY", r.center.y},
            {"Width", r.size.width},
            {"Height", r.size.height},
            {"Angle", r.angle}};
}

// The frames in which an event can change a pixel of the true tape area (and,
// for the tape end, of the capstan area), from the same geometry the drawing
// uses: the stretch with its slanted cuts and the motion blur, or the tail.
EventTruth eventTruth(const Scene& sc, const PlantedEvent& e) {
    const auto& o = sc.options;
    const Layout& l = sc.layout;
    const cv::Rect box = trueTapeArea(o).boundingRect();
    const int rows = l.tapeBottom - l.tapeTop;
    const double rowLow = box.y - l.tapeTop - rows / 2.0, rowHigh = box.y + box.height - l.tapeTop - rows / 2.0;
    const int blur = std::max(1, static_cast<int>(std::lround(sc.pixelsPerMs * 1000.0 / o.fps * EXPOSURE)));
    const double spread = blur / 2.0 + 1.0;
    const double length = std::max(1.0, sc.pixelsPerMs * e.lengthMs);
    const int n = frameCount(o);
    EventTruth t;
    t.kind = e.kind;
    t.startMs = e.startMs;
    t.lengthMs = e.lengthMs;
    t.firstFrame = t.lastFrame = -1;
    for (int i = 0; i < n; ++i) {
        const double ms = frameTimeMs(o, i);
        bool visible;
        if (e.kind == EventKind::tapeEnd) {
            const double tail = tailX(sc, ms);
            visible = tail + std::max(rowLow, rowHigh) * TAIL_SLANT > box.x - 1;
            if (visible && t.capstanFirstFrame < 0 && tail + rows / 2.0 * TAIL_SLANT > l.capstanArea.x - 1)
                t.capstanFirstFrame = i;
        } else {
            const double lead = l.headCentre.x + travel(sc, ms) - travel(sc, e.startMs);
            visible = lead + rowHigh * CUT_SLANT + spread > box.x &&
                      lead - length + rowLow * CUT_SLANT - spread < box.x + box.width;
        }
        if (visible && t.firstFrame < 0) t.firstFrame = i;
        if (visible) t.lastFrame = i;
    }
    if (e.kind == EventKind::tapeEnd) {
        // The end is over when the pinch roller has let go and the capstan stopped.
        const double restMs = nipMs(sc) + RELEASE_MS + STOP_MS;
        t.lastFrame = std::min(n - 1, static_cast<int>(std::ceil(restMs * o.fps / 1000.0)));
        if (t.capstanFirstFrame >= 0) t.capstanLastFrame = t.lastFrame;
    }
    if (t.firstFrame < 0)
        t.firstFrame = t.lastFrame = std::max(0, std::min(n - 1, static_cast<int>(e.startMs * o.fps / 1000.0)));
    t.firstMs = frameMs(o, t.firstFrame);
    t.lastMs = frameMs(o, t.lastFrame);
    return t;
}

#ifdef SAMPLETAPE_HAVE_LIBAV
// H.264 through FFmpeg's libraries in this process, so that the key frames, the
// quality and the speed are ours to choose (OpenCV's writer takes x264's
// defaults: a medium preset, scene-cut key frames and B-frames).
struct H264Writer {
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVStream* stream = nullptr;
    AVFrame* picture = nullptr;
    AVPacket* packet = nullptr;
    std::int64_t next = 0;

    static void check(int err, const char* what) {
        if (err >= 0) return;
        char text[AV_ERROR_MAX_STRING_SIZE] = {0};
        av_strerror(err, text, sizeof text);
        throw std::runtime_error(std::string(what) + ": " + text);
    }

    void open(const SampleTapeOptions& o, const fs::path& path) {
        av_log_set_level(AV_LOG_ERROR);
        check(avformat_alloc_output_context2(&format, nullptr, o.container == "mov" ? "mov" : "mp4",
                                             path.string().c_str()),
              "cannot make the container");
        const AVCodec* x264 = avcodec_find_encoder_by_name("libx264");
        if (!x264) throw std::runtime_error("FFmpeg has no libx264 encoder");
        stream = avformat_new_stream(format, nullptr);
        codec = avcodec_alloc_context3(x264);
        if (!stream || !codec) throw std::runtime_error("out of memory opening the encoder");
        codec->width = o.width;
        codec->height = o.height;
        codec->pix_fmt = AV_PIX_FMT_YUV420P;
        const AVRational rate = av_d2q(o.fps, 100000);
        codec->time_base = av_inv_q(rate);
        codec->framerate = rate;
        codec->gop_size = o.keyFrameInterval;
        codec->keyint_min = o.keyFrameInterval;
        codec->max_b_frames = 0;
        codec->thread_count = static_cast<int>(std::max(1u, std::min(8u, std::thread::hardware_concurrency())));
        if (format->oformat->flags & AVFMT_GLOBALHEADER) codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        av_opt_set(codec->priv_data, "preset", o.preset.c_str(), 0);
        av_opt_set(codec->priv_data, "crf", std::to_string(o.crf).c_str(), 0);
        av_opt_set(codec->priv_data, "x264-params", "scenecut=0", 0);
        check(avcodec_open2(codec, x264, nullptr), "cannot open libx264");
        check(avcodec_parameters_from_context(stream->codecpar, codec), "cannot set the stream");
        stream->time_base = codec->time_base;
        stream->avg_frame_rate = rate;
        check(avio_open(&format->pb, path.string().c_str(), AVIO_FLAG_WRITE), "cannot write the video file");
        check(avformat_write_header(format, nullptr), "cannot write the container header");
        picture = av_frame_alloc();
        packet = av_packet_alloc();
        picture->format = AV_PIX_FMT_YUV420P;
        picture->width = o.width;
        picture->height = o.height;
        check(av_frame_get_buffer(picture, 0), "cannot allocate a picture");
    }

    void drain() {
        for (;;) {
            const int err = avcodec_receive_packet(codec, packet);
            if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) return;
            check(err, "encoding failed");
            // Without a duration the muxer's edit list drops the last frame.
            if (packet->duration <= 0) packet->duration = 1;
            av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
            packet->stream_index = stream->index;
            check(av_interleaved_write_frame(format, packet), "cannot write a packet");
        }
    }

    void write(const cv::Mat& bgr) {
        cv::Mat yuv;
        cv::cvtColor(bgr, yuv, cv::COLOR_BGR2YUV_I420);
        check(av_frame_make_writable(picture), "picture not writable");
        const int w = bgr.cols, h = bgr.rows;
        const uchar* src = yuv.data;
        for (int y = 0; y < h; ++y) std::memcpy(picture->data[0] + y * picture->linesize[0], src + y * w, w);
        src += w * h;
        for (int plane = 1; plane <= 2; ++plane) {
            for (int y = 0; y < h / 2; ++y)
                std::memcpy(picture->data[plane] + y * picture->linesize[plane], src + y * (w / 2), w / 2);
            src += (w / 2) * (h / 2);
        }
        picture->pts = next++;
        check(avcodec_send_frame(codec, picture), "encoding failed");
        drain();
    }

    void close() {
        if (!codec) return;
        check(avcodec_send_frame(codec, nullptr), "encoding failed");
        drain();
        check(av_write_trailer(format), "cannot finish the video file");
        release();
    }

    void release() {
        av_frame_free(&picture);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        if (format) {
            if (format->pb) avio_closep(&format->pb);
            avformat_free_context(format);
            format = nullptr;
        }
    }

    ~H264Writer() { release(); }
};
#endif

// Where the frames go: libx264 in this process for H.264, OpenCV's writer for
// MJPG (and for H.264 when the tool was built without FFmpeg's libraries).
struct VideoSink {
#ifdef SAMPLETAPE_HAVE_LIBAV
    std::unique_ptr<H264Writer> h264;
#endif
    cv::VideoWriter writer;
    std::string description;

    void open(const SampleTapeOptions& o, const fs::path& path, const std::string& fourcc) {
#ifdef SAMPLETAPE_HAVE_LIBAV
        if (fourcc == "avc1") {
            h264 = std::make_unique<H264Writer>();
            h264->open(o, path);
            std::ostringstream d;
            d << "libx264 preset " << o.preset << ", crf " << o.crf << ", a key frame every " << o.keyFrameInterval
              << " frames, no scene-cut key frames, no B-frames, yuv420p";
            description = d.str();
            return;
        }
#endif
        writer.open(path.string(), cv::CAP_FFMPEG, cv::VideoWriter::fourcc(fourcc[0], fourcc[1], fourcc[2], fourcc[3]),
                    o.fps, cv::Size(o.width, o.height));
        if (!writer.isOpened()) throw std::runtime_error("cannot open the video writer for " + path.string());
        description = "OpenCV VideoWriter " + fourcc + (fourcc == "avc1" ? " (x264 defaults)" : "");
    }

    void write(const cv::Mat& frame) {
#ifdef SAMPLETAPE_HAVE_LIBAV
        if (h264) return h264->write(frame);
#endif
        writer.write(frame);
    }

    void close() {
#ifdef SAMPLETAPE_HAVE_LIBAV
        if (h264) return h264->close();
#endif
        writer.release();
    }
};

}  // namespace

const char* eventKindName(EventKind kind) {
    switch (kind) {
        case EventKind::splice: return "splice";
        case EventKind::leader: return "leader";
        case EventKind::brand: return "brand";
        case EventKind::tapeEnd: return "tapeEnd";
    }
    return "?";
}

std::vector<PlantedEvent> defaultEvents(double seconds, bool brands) {
    const int total = static_cast<int>(std::lround(seconds * 1000.0));
    std::vector<PlantedEvent> events;
    // A tape with brands: the frame differencing reports the first change over its
    // threshold that comes more than 5 s after the start, and on this tape every
    // frame changes that much, so the printed stretch passes the head across that
    // instant.
    if (brands) events.push_back({EventKind::brand, 4800, 2400});
    events.push_back({EventKind::splice, total * 15 / 100, 80});
    events.push_back({EventKind::leader, total * 27 / 100, 2400});
    events.push_back({EventKind::splice, total * 38 / 100, 120});
    // The tail arrives early in the last minute (after the middle frame, in
    // which the areas are searched).
    events.push_back({EventKind::tapeEnd, std::max(total / 2 + 2000, total - 54000), 0});
    return events;
}

namespace {
std::shared_ptr<const Scene> cachedScene(const SampleTapeOptions& o, double headAngleDeg);
}

EventTruth plantedEventTruth(const SampleTapeOptions& options, const PlantedEvent& event) {
    return eventTruth(*cachedScene(options, options.headAngleDeg), event);
}

int frameCount(const SampleTapeOptions& options) {
    return static_cast<int>(std::lround(options.seconds * options.fps));
}

int frameMs(const SampleTapeOptions& options, int index) {
    return static_cast<int>(std::lround(frameTimeMs(options, index)));
}

double tapePixelsPerFrame(const SampleTapeOptions& options) {
    return options.tapeSpeedIps * 25.4 * PIXELS_PER_MM * (options.height / REFERENCE_ROWS) / options.fps;
}

std::string containerFourcc(const std::string& container) {
    if (container == "mp4" || container == "mov") return "avc1";
    if (container == "avi") return "MJPG";
    throw std::runtime_error("container must be mp4, mov or avi: " + container);
}

namespace {

// Everything in the options that the pictures depend on.
std::string sceneKey(const SampleTapeOptions& o, double headAngleDeg) {
    std::ostringstream k;
    k.precision(17);
    k << o.seed << ' ' << o.width << ' ' << o.height << ' ' << o.fps << ' ' << o.seconds << ' ' << headAngleDeg << ' '
      << o.tapeSpeedIps << ' ' << o.noiseLevel << ' ' << o.flicker << ' ' << o.shakePx << ' ' << o.renderHead << ' '
      << o.coverHeadMs;
    for (const auto& e : o.events) k << ' ' << static_cast<int>(e.kind) << ':' << e.startMs << ':' << e.lengthMs;
    return k.str();
}

// Building a scene takes a good part of a second at 1080 rows; callers that
// render frame after frame of the same options get the last one again.
std::shared_ptr<const Scene> cachedScene(const SampleTapeOptions& o, double headAngleDeg) {
    thread_local std::string key;
    thread_local std::shared_ptr<const Scene> scene;
    const std::string k = sceneKey(o, headAngleDeg);
    if (!scene || k != key) {
        scene = std::make_shared<const Scene>(makeScene(o, headAngleDeg));
        key = k;
    }
    return scene;
}

}  // namespace

cv::Mat renderFrame(const SampleTapeOptions& options, int index) {
    const auto sc = cachedScene(options, options.headAngleDeg);
    return applyCamera(*sc, index, renderScene(*sc, index));
}

cv::Mat renderCleanFrame(const SampleTapeOptions& options, int index) {
    const auto sc = cachedScene(options, options.headAngleDeg);
    return renderScene(*sc, index);
}

cv::Rect headTemplateRect(const SampleTapeOptions& options) { return makeLayout(options).headCrop; }
cv::Rect capstanTemplateRect(const SampleTapeOptions& options) { return makeLayout(options).capstanCrop; }

cv::Mat headTemplate(const SampleTapeOptions& options) {
    SampleTapeOptions upright = options;
    upright.headAngleDeg = 0.0;
    upright.renderHead = true;
    const Scene sc = makeScene(upright, 0.0);
    return toGrey(renderScene(sc, 0))(sc.layout.headCrop).clone();
}

cv::Mat capstanTemplate(const SampleTapeOptions& options) {
    SampleTapeOptions upright = options;
    upright.headAngleDeg = 0.0;
    const Scene sc = makeScene(upright, 0.0);
    return toGrey(renderScene(sc, 0))(sc.layout.capstanCrop).clone();
}

cv::RotatedRect trueHeadRect(const SampleTapeOptions& options) {
    const Layout l = makeLayout(options);
    return cv::RotatedRect(cv::Point2f(static_cast<float>(l.headCentre.x), static_cast<float>(l.headCentre.y)),
                           cv::Size2f(static_cast<float>(l.headCrop.width), static_cast<float>(l.headCrop.height)),
                           static_cast<float>(options.headAngleDeg));
}

cv::RotatedRect trueTapeArea(const SampleTapeOptions& options) {
    const cv::RotatedRect head = trueHeadRect(options);
    const float w = head.size.width, h = head.size.height;
    const float cy = head.center.y + h / 2 + (w / 200) * 20;
    return cv::RotatedRect(
        cv::Point2f(head.center.x, cy),
        cv::Size2f(static_cast<float>(static_cast<int>(w)), static_cast<float>(static_cast<int>((w / 200) * 50))),
        head.angle);
}

cv::RotatedRect stillArea(const SampleTapeOptions& options) {
    const double s = options.height / REFERENCE_ROWS;
    return cv::RotatedRect(cv::Point2f(static_cast<float>(options.width / 2.0 - 300 * s), static_cast<float>(640 * s)),
                           cv::Size2f(static_cast<float>(std::round(200 * s)), static_cast<float>(std::round(100 * s))),
                           0.0f);
}

cv::RotatedRect trueCapstanArea(const SampleTapeOptions& options) {
    const cv::Rect c = makeLayout(options).capstanCrop;
    const float cx = c.x + c.width / 2.0f, cy = c.y + c.height / 2.0f;
    return cv::RotatedRect(cv::Point2f(cx + 10, cy + 45),
                           cv::Size2f(static_cast<float>(c.width - 20), static_cast<float>(c.height - 90)), 0.0f);
}

nlohmann::json sceneConfig(const SampleTapeOptions& options, const std::string& workingPath) {
    // Guil votes measured on this scene (see the README): each threshold is about
    // a quarter to a half of the weakest vote of a head turned by up to 3 degrees,
    // at 1080 rows, and the votes fall with a high power of the frame's scale
    // (fitted between 540 and 1080 rows). The minimum distance, in pixels of the
    // halved search image, is half the halved template's width.
    const double s = options.height / REFERENCE_ROWS;
    nlohmann::json c;
    c["WorkingPath"] = workingPath;
    c["FilesName"] = options.name + "." + options.container;
    c["Brands"] = options.brands;
    c["Speed"] = options.tapeSpeedIps;
    c["TapeThresholdPercentual"] = TAPE_THRESHOLD;
    c["CapstanThresholdPercentual"] = CAPSTAN_THRESHOLD;
    c["MinDist"] = std::max(5, static_cast<int>(std::lround(80 * s)));
    c["AngleThresh"] = std::max(10, static_cast<int>(std::lround(100000 * std::pow(s, 8.0))));
    c["ScaleThresh"] = std::max(2, static_cast<int>(std::lround(1500 * std::pow(s, 7.2))));
    c["PosThresh"] = std::max(5, static_cast<int>(std::lround(6000 * std::pow(s, 5.3))));
    // Read by the analyser but used by nothing: the values of the head search.
    for (const char* part : {"Tape", "Capstan"}) {
        c[std::string("MinDist") + part] = c["MinDist"];
        c[std::string("AngleThresh") + part] = c["AngleThresh"];
        c[std::string("ScaleThresh") + part] = c["ScaleThresh"];
        c[std::string("PosThresh") + part] = c["PosThresh"];
    }
    return c;
}

SampleTapeTruth makeSampleTape(const SampleTapeOptions& options, const fs::path& workingFolder) {
    const Scene sc = makeScene(options, options.headAngleDeg);
    const std::string fourcc = containerFourcc(options.container);
    SampleTapeTruth truth;
    truth.frameCount = frameCount(options);
    truth.fps = options.fps;
    truth.head = trueHeadRect(options);
    truth.tape = trueTapeArea(options);
    truth.capstan = trueCapstanArea(options);
    const fs::path videoFolder = workingFolder / "PreservationAudioVisualFile";
    const fs::path runFolder = workingFolder / "temp" / options.name;
    const fs::path templates = options.templatesFolder.empty() ? workingFolder / "templates" : options.templatesFolder;
    fs::create_directories(videoFolder);
    fs::create_directories(runFolder);
    fs::create_directories(templates);
    truth.videoPath = videoFolder / (options.name + "." + options.container);
    truth.corvathFilePath = runFolder / "Corvath_IrregularityFileOutput1.json";
    truth.groundTruthPath = runFolder / "sample_tape_truth.json";
    truth.headTemplatePath = templates / "readingHead.png";
    truth.capstanTemplatePath = templates / "capstanKALMU058prova.png";

    cv::imwrite(truth.headTemplatePath.string(), headTemplate(options));
    cv::imwrite(truth.capstanTemplatePath.string(), capstanTemplate(options));

    // Video: frames rendered in parallel batches, the next batch while the
    // encoder takes the last one, written in order.
    {
        VideoSink sink;
        sink.open(options, truth.videoPath, fourcc);
        const int threads = static_cast<int>(std::max(1u, std::min(8u, std::thread::hardware_concurrency())));
        const int batch = threads * 4;
        auto renderBatch = [&sc](int first, int count, int workers) {
            std::vector<cv::Mat> frames(count);
            std::atomic<int> next{0};
            std::vector<std::thread> pool;
            for (int w = 0; w < workers; ++w)
                pool.emplace_back([&] {
                    for (int i; (i = next++) < count;)
                        frames[i] = applyCamera(sc, first + i, renderScene(sc, first + i));
                });
            for (auto& th : pool) th.join();
            return frames;
        };
        std::future<std::vector<cv::Mat>> pending =
            std::async(std::launch::async, renderBatch, 0, std::min(batch, truth.frameCount), threads);
        for (int first = 0; first < truth.frameCount; first += batch) {
            std::vector<cv::Mat> frames = pending.get();
            const int next = first + batch;
            if (next < truth.frameCount)
                pending = std::async(std::launch::async, renderBatch, next, std::min(batch, truth.frameCount - next),
                                     threads);
            for (const auto& f : frames) sink.write(f);
            if (!options.quiet)
                std::cout << "\rframes " << first + static_cast<int>(frames.size()) << " / " << truth.frameCount
                          << std::flush;
        }
        if (!options.quiet) std::cout << "\n";
        sink.close();
        truth.encoder = sink.description;
    }

    for (const auto& e : options.events) truth.events.push_back(eventTruth(sc, e));

    // Corvath's file: some entries at planted events, some elsewhere.
    cv::RNG idRng(mixSeed(options.seed, 0xC0B));
    std::vector<std::pair<int, bool>> instants;
    for (const auto& e : truth.events)
        if (e.kind != EventKind::brand) instants.push_back({e.startMs + 20, true});
    const int total = frameMs(options, truth.frameCount - 1);
    // The others where nothing was planted (Corvath hears things the camera
    // does not see).
    auto atAnEvent = [&](int ms) {
        for (const auto& e : truth.events)
            if (ms >= e.firstMs - 200 && ms <= e.lastMs + 200) return true;
        return false;
    };
    for (double share : {0.08, 0.33, 0.61}) {
        int ms = static_cast<int>(total * share) + 137;
        while (atAnEvent(ms) && ms < total) ms += 97;
        if (ms < total) instants.push_back({ms, false});
    }
    std::sort(instants.begin(), instants.end());
    nlohmann::json corvath = {{"Irregularities", nlohmann::json::array()}};
    for (const auto& [ms, atEvent] : instants) {
        if (ms > total) continue;
        CorvathEntry entry{uuidFrom(idRng), getTimeLabel(ms), ms, atEvent};
        truth.corvath.push_back(entry);
        corvath["Irregularities"].push_back({{"IrregularityID", entry.id},
                                             {"Source", "a"},
                                             {"TimeLabel", entry.timeLabel},
                                             {"Kind", atEvent ? "click" : "noise"}});
    }
    std::ofstream(truth.corvathFilePath) << corvath.dump(2) << "\n";

    nlohmann::json j;
    j["Video"] = truth.videoPath.string();
    j["Width"] = options.width;
    j["Height"] = options.height;
    j["Fps"] = options.fps;
    j["FrameCount"] = truth.frameCount;
    j["Container"] = options.container;
    j["Fourcc"] = fourcc;
    j["Encoder"] = truth.encoder;
    j["Seed"] = options.seed;
    j["HeadAngle"] = options.headAngleDeg;
    j["Speed"] = options.tapeSpeedIps;
    j["TapePixelsPerFrame"] = tapePixelsPerFrame(options);
    j["ReadingHead"] = rectJson(truth.head);
    j["TapeArea"] = rectJson(truth.tape);
    j["CapstanArea"] = rectJson(truth.capstan);
    j["StillArea"] = rectJson(stillArea(options));
    const cv::Rect hc = headTemplateRect(options), cc = capstanTemplateRect(options);
    j["HeadTemplateRect"] = {hc.x, hc.y, hc.width, hc.height};
    j["CapstanTemplateRect"] = {cc.x, cc.y, cc.width, cc.height};
    j["Events"] = nlohmann::json::array();
    for (const auto& e : truth.events) {
        nlohmann::json ej = {{"Kind", eventKindName(e.kind)},
                             {"StartMs", e.startMs},
                             {"LengthMs", e.lengthMs},
                             {"FirstFrame", e.firstFrame},
                             {"LastFrame", e.lastFrame},
                             {"FirstMs", e.firstMs},
                             {"LastMs", e.lastMs}};
        if (e.capstanFirstFrame >= 0) {
            ej["CapstanFirstFrame"] = e.capstanFirstFrame;
            ej["CapstanLastFrame"] = e.capstanLastFrame;
        }
        j["Events"].push_back(ej);
    }
    j["Corvath"] = nlohmann::json::array();
    for (const auto& c : truth.corvath)
        j["Corvath"].push_back({{"IrregularityID", c.id}, {"TimeLabel", c.timeLabel}, {"AtEvent", c.atEvent}});
    truth.json = j;
    std::ofstream(truth.groundTruthPath) << j.dump(2) << "\n";

    if (!options.configPath.empty()) {
        if (options.configPath.has_parent_path()) fs::create_directories(options.configPath.parent_path());
        const std::string wp = options.configWorkingPath.empty() ? workingFolder.string() : options.configWorkingPath;
        std::ofstream(options.configPath) << sceneConfig(options, wp).dump(4) << "\n";
        truth.configPath = options.configPath;
    }
    return truth;
}

}  // namespace sampletape
