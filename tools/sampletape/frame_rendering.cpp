/*
 * Renders one picture of the running tape deck from a prepared scene, a frame index and a field.
 * renderScene copies the still picture and paints the moving parts over it from back to front, and
 * applyCamera then adds movement, light and noise. cameraFrame chains the two, and for interlaced
 * video does so once per field before weaving the rows together. Positions follow from the time of
 * the field and random draws from the seed and the index, so frames can be rendered in any order.
 * The templates take the same path without the camera step.
 */
#include "frame_rendering.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "deck_drawing.h"
#include "deck_layout.h"
#include "scene_maths.h"
#include "tape_motion.h"

namespace sampletape {

namespace {

constexpr const char* BRAND_TEXT = "VISTREL 911";

// Fills the band with the tape's texture at time t, paints the planted stretches over it in the
// order of the options, so a later one covers an earlier one, and blurs the result along the tape.
void drawBand(const Scene& sc, double t, cv::Mat& band) {
    const auto& o = sc.options;
    const Layout& l = sc.layout;
    const int rows = band.rows, W = o.width;
    // The tape runs left to right: screen column x shows tape coordinate x - offset.
    const double offset = travel(sc, t);
    // fmod keeps the sign of its first argument, so a tape that has moved right gives a negative
    // remainder, which is lifted into the period. With an offset of 10.25, start is TAPE_PERIOD -
    // 10.25, k is TAPE_PERIOD - 11 and f is 0.75.
    double start = std::fmod(-offset, static_cast<double>(TAPE_PERIOD));
    if (start < 0) start += TAPE_PERIOD;
    const int k = static_cast<int>(std::floor(start));
    const float f = static_cast<float>(start - k);
    // Two copies one column apart are mixed by f, which moves the texture by fractions of a pixel.
    // As k can reach TAPE_PERIOD - 1, the strip needs at least TAPE_PERIOD + W columns.
    cv::Mat a = sc.tapeStrip(cv::Rect(k, 0, W, rows));
    cv::Mat b = sc.tapeStrip(cv::Rect(k + 1, 0, W, rows));
    cv::addWeighted(a, 1.0f - f, b, f, 0.0, band);
    // Planted stretches, in screen columns at time t.
    for (const auto& e : o.events) {
        if (e.kind == EventKind::tapeEnd) continue;
        // The leading edge stands at the head's centre when t equals startMs and moves on with the
        // tape. eventTruth uses the same formula, so the two must change together.
        const double lead = l.headCentre.x + travel(sc, t) - travel(sc, e.startMs);
        const double length = std::max(1.0, sc.pixelsPerMs * e.lengthMs);
        const double tail = lead - length;
        // The slant shifts an edge by at most 0.225 * rows, so a margin of rows keeps a stretch
        // whose corner still shows.
        if (tail > W + rows || lead < -rows) continue;
        for (int y = 0; y < rows; ++y) {
            const double sl = (y - rows / 2.0) * CUT_SLANT;
            const double x0 = tail + sl, x1 = lead + sl;
            const int c0 = std::max(0, static_cast<int>(std::floor(x0))),
                      c1 = std::min(W - 1, static_cast<int>(std::ceil(x1)));
            cv::Vec3f* p = band.ptr<cv::Vec3f>(y);
            const cv::Vec3f* lp = sc.leaderStrip.ptr<cv::Vec3f>(y);
            for (int x = c0; x <= c1; ++x) {
                // Share of pixel x that lies inside the stretch, which lets edges move smoothly:
                // with x0 = 10.3, pixel 10 gets 0.7 of the new colour.
                const double cover = clamp01(std::min(x + 1.0, x1) - std::max<double>(x, x0));
                if (cover <= 0) continue;
                cv::Vec3f v;
                if (e.kind == EventKind::leader) {
                    // Read at the tape's own position, so the leader's texture travels with the
                    // tape instead of standing still on the screen.
                    v = lp[(k + x) % TAPE_PERIOD];
                } else if (e.kind == EventKind::darkSplice) {
                    const cv::Vec3f& c = sc.tapeColour;
                    // Swaps the blue and red of the tape's colour and keeps a fifth of the
                    // texture's deviation from it.
                    v = cv::Vec3f(c[2], c[1], c[0]) + (p[x] - c) * 0.2f;
                } else if (e.kind == EventKind::lighterTape) {
                    v = p[x] * LIGHTER_TAPE_GAIN;
                } else if (e.kind == EventKind::splice) {
                    // Splicing tape: a bright translucent piece over the butt joint.
                    v = p[x] * 0.25f + cv::Vec3f(172, 176, 182);
                    // The dark joint runs down the middle of the piece and follows its slant,
                    // because x0 and x1 already contain this row's shift.
                    if (std::abs(x - (x0 + x1) / 2) < 1.5 * l.s + 0.5) v = cv::Vec3f(30, 32, 36);
                } else {
                    // A brand leaves the tape's surface as it is; its marks are printed after the
                    // rows are done.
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
            // The text is measured at scale 1 and then fitted to the tighter of two limits: 80 %
            // of the step across and 45 % of the band's height.
            const double fontScale = std::min(0.8 * step / unit.width, 0.45 * rows / unit.height);
            // Only whole steps are printed. At s = 1 a stretch needs 15 + 300 = 315 columns for
            // its first mark, and a shorter one stays blank.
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
    // Comes after the stretches are painted, so their edges are smeared as well. A tape moving 44
    // pixels per frame gives 44 * 0.15 = 6.6, a blur of 7 columns. eventTruth repeats this width
    // and must follow any change.
    if (blur > 1) cv::blur(band, band, cv::Size(blur, 1), cv::Point(-1, -1), cv::BORDER_REPLICATE);
}

// The brightness depends only on the column, so one row is worked out and then blended into each
// row of the shaft.
void drawCapstanShaft(const Scene& sc, double t, cv::Mat& frame) {
    const Layout& l = sc.layout;
    const double r = (l.capX1 - l.capX0) / 2.0, xc = (l.capX0 + l.capX1) / 2.0;
    // The surface runs with the tape until the capstan stops after the tape end.
    const double running = sc.tapeEndIndex < 0 ? t : std::min(t, nipMs(sc) + RELEASE_MS + STOP_MS);
    // The surface rolls without slipping, so the angle in radians is the distance travelled
    // divided by the radius: 50 pixels at r = 20 turn the shaft by 2.5.
    const double theta = travel(sc, running) / r;
    const int knurls = 36;
    const int y0 = static_cast<int>(std::lround(l.capTop)), y1 = static_cast<int>(std::lround(l.capBottom));
    const int x0 = static_cast<int>(std::floor(l.capX0)), x1 = static_cast<int>(std::ceil(l.capX1));
    std::vector<cv::Vec3b> column(x1 - x0 + 1);
    for (int x = x0; x <= x1; ++x) {
        const double u = clamp01((x + 0.5 - l.capX0) / (2 * r)) * 2.0 - 1.0;
        // Turns the position across the shaft, from -1 to 1, into an angle round the cylinder, so
        // the ridges crowd together towards the edges. The limits keep asin within its domain.
        const double phi = std::asin(std::max(-1.0, std::min(1.0, u)));
        const double shade = 105 + 120 * std::exp(-std::pow((u + 0.3) / 0.3, 2)) - 40 * u * u;
        // Varies between 0.64 and 1. With 36 ridges the pattern looks the same again after every
        // 10 degrees of turning.
        const double knurl = 0.82 + 0.18 * std::cos(knurls * (phi + theta));
        const double v = shade * knurl;
        const double cover = clamp01(std::min(x + 1.0, l.capX1) - std::max<double>(x, l.capX0));
        // Already multiplied by cover, so the blend below adds it as it is; weighting it again
        // would darken the shaft's edges.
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

// The arm, rubber, top face and label are all placed from coordinates that include rollerOffset,
// so they move away as one piece when the roller lets go.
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
            // A narrow highlight left of the middle: about 62 at u = -0.35, falling to about 18 at
            // both edges.
            const double v = 30 + 34 * std::exp(-std::pow((u + 0.35) / 0.22, 2)) - 12 * u * u;
            for (int ch = 0; ch < 3; ++ch) p[x][ch] = cv::saturate_cast<uchar>(p[x][ch] * (1 - cover) + v * cover);
        }
    }
    // Top face of the roller and the fixed, printed cap of its spindle.
    cv::ellipse(frame, cv::Point2d(xc, l.rollTop), cv::Size2d(R, 16 * s), 0, 0, 360, grey(44), cv::FILLED, cv::LINE_AA);
    cv::Mat label;
    // Squashes the label to about a third of its height-to-width ratio, as a disc seen from a low
    // angle; a label 100 columns wide becomes 32 rows high.
    const int lw = sc.capLabel.cols, lh = std::max(4, static_cast<int>(std::lround(lw * 0.32)));
    cv::resize(sc.capLabel, label, cv::Size(lw, lh), 0, 0, cv::INTER_AREA);
    const cv::Rect target(static_cast<int>(std::lround(xc - lw / 2.0)),
                          static_cast<int>(std::lround(l.rollTop - lh / 2.0)), lw, lh);
    // The roller may reach past the frame, so only the overlap is copied. Reading relative to
    // target keeps the visible part in its place, and an empty overlap copies nothing.
    const cv::Rect clip = target & cv::Rect(0, 0, frame.cols, frame.rows);
    for (int y = clip.y; y < clip.y + clip.height; ++y) {
        for (int x = clip.x; x < clip.x + clip.width; ++x) {
            const cv::Vec3b v = label.at<cv::Vec3b>(y - target.y, x - target.x);
            // Pure black counts as transparent, so the top face shows through there.
            if (v[0] + v[1] + v[2] > 0) frame.at<cv::Vec3b>(y, x) = v;
        }
    }
}

// The cover lasts coverHeadMs in total, centred on the middle frame. At 25 fps, 1000 ms allow 500
// ms to each side, which is 12 frames before and 12 after. Both fields of a frame get the same
// answer.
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
    // The upper corners of the head rectangle lie farthest out: (0.5 / 0.8)^2 + 0.7^2 = 0.88,
    // which is below 1 and so inside the ellipse. Smaller axes or a lower centre could uncover
    // them.
    const cv::Size axes(static_cast<int>(head.width * 0.8), static_cast<int>(head.height * 1.0));
    cv::ellipse(frame, centre, axes, 0, 0, 360, cv::Scalar(120, 150, 205), cv::FILLED, cv::LINE_AA);
}

// Specular glints on the tape: small bright spots at random places of the band,
// new in every frame (the tape's surface catches the light as it ripples).
void addGlints(const Scene& sc, int index, int field, cv::Mat& band) {
    const auto& o = sc.options;
    // Each field of interlaced video catches them elsewhere.
    cv::RNG rng(
        mixSeed(o.seed, 0x61000000ULL + static_cast<std::uint64_t>(index) + (static_cast<std::uint64_t>(field) << 32)));
    const double radius = std::max(1.5, 4.0 * sc.layout.s);
    // Three radii away a glint has fallen to exp(-9), about 0.0001 of its peak, so the cut-off
    // does not show. The reach across is doubled because the spot is twice as wide.
    const int reach = static_cast<int>(std::ceil(3 * radius));
    for (int g = 0; g < o.glints; ++g) {
        // Each glint takes three draws in a fixed order, so raising the number of glints leaves
        // the earlier ones where they were.
        const double gx = rng.uniform(0.0, static_cast<double>(band.cols));
        const double gy = rng.uniform(0.0, static_cast<double>(band.rows));
        const double peak = o.glintStrength * rng.uniform(0.5, 1.0);
        for (int y = std::max(0, static_cast<int>(gy) - reach); y < std::min(band.rows, static_cast<int>(gy) + reach);
             ++y) {
            cv::Vec3f* p = band.ptr<cv::Vec3f>(y);
            for (int x = std::max(0, static_cast<int>(gx) - 2 * reach);
                 x < std::min(band.cols, static_cast<int>(gx) + 2 * reach); ++x) {
                // Stretched along the tape, as the streaks are.
                const double r2 = std::pow((x + 0.5 - gx) / (2 * radius), 2) + std::pow((y + 0.5 - gy) / radius, 2);
                const float add = static_cast<float>(peak * std::exp(-r2));
                p[x] += cv::Vec3f(add, add, add);
            }
        }
    }
}

// A shadow over the capstan and the pinch roller: its soft left edge comes in
// from the frame's right edge and stops left of the capstan area, shading
// everything right of it by the depth.
void addShadow(const Scene& sc, double t, cv::Mat& frame) {
    const auto& o = sc.options;
    const Layout& l = sc.layout;
    if (o.shadowMs <= 0.0 || t < o.shadowMs) return;
    const double soft = 30 * l.s, stop = l.capX0 - 40 * l.s;
    // At the start the ramp begins exactly at the frame's right border, so nothing is dark yet. At
    // 1920x1080 the edge travels from 1950 to 1468, and the light falls off over the 30 columns
    // before it.
    const double edge = o.width + soft + (stop - o.width - soft) * smoothstep((t - o.shadowMs) / SHADOW_MOVE_MS);
    const int top = std::max(0, static_cast<int>(l.capTop - 60 * l.s)),
              bottom = std::min(frame.rows, static_cast<int>(l.rollBottom + 40 * l.s));
    const int from = std::max(0, static_cast<int>(std::floor(edge - soft)));
    for (int y = top; y < bottom; ++y) {
        cv::Vec3b* p = frame.ptr<cv::Vec3b>(y);
        for (int x = from; x < frame.cols; ++x) {
            const double light = 1.0 - o.shadowDepth * clamp01((x + 0.5 - (edge - soft)) / soft);
            for (int ch = 0; ch < 3; ++ch) p[x][ch] = cv::saturate_cast<uchar>(p[x][ch] * light);
        }
    }
}

// Even rows from the first field, odd rows from the second.
cv::Mat weave(const cv::Mat& top, const cv::Mat& bottom) {
    // The clone leaves the first field's picture untouched. Both pictures must have the same size
    // and type.
    cv::Mat frame = top.clone();
    for (int y = 1; y < frame.rows; y += 2) bottom.row(y).copyTo(frame.row(y));
    return frame;
}

}  // namespace

// The order of the calls is the depth order: the tape passes over the shaft, the roller lies over
// the tape, the hand covers the head and the shadow darkens what is already there.
cv::Mat renderScene(const Scene& sc, int index, int field) {
    const auto& o = sc.options;
    const Layout& l = sc.layout;
    const double t = fieldTimeMs(o, index, field);
    // The scene is shared between frames, so drawing must go into a copy of its still picture.
    cv::Mat frame = sc.base.clone();
    drawCapstanShaft(sc, t, frame);
    const int rows = l.tapeBottom - l.tapeTop;
    // Floating point lets textures, stretches, blur and glints add up without rounding or clipping
    // until the single conversion to bytes.
    cv::Mat band(rows, o.width, CV_32FC3);
    drawBand(sc, t, band);
    // Tape where it exists: right of its tail.
    const double tail = tailX(sc, t);
    // Added after the blur, so the glints stay sharp, and before the tail is cut, so none appears
    // where the tape has gone.
    if (o.glints > 0) addGlints(sc, index, field, band);
    cv::Mat bandBytes;
    band.convertTo(bandBytes, CV_8UC3);
    // A view into the frame, not a copy: writing to dst changes the frame itself.
    cv::Mat dst = frame(cv::Rect(0, l.tapeTop, o.width, rows));
    // With the tail this far left, even its slanted cut is out of sight and the whole band is
    // copied. Otherwise each row starts at its own edge, and the still picture and shaft show to
    // the left of it.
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
    addShadow(sc, t, frame);
    return frame;
}

// The Mat parameter shares its pixels with the caller's, and the steps below write in place, so
// pass a picture that is not needed unchanged afterwards.
cv::Mat applyCamera(const Scene& sc, int index, cv::Mat frame, int field) {
    const auto& o = sc.options;
    // The same draws for both fields of a frame: the noise of a woven frame is
    // one frame's noise.
    cv::RNG rng(mixSeed(o.seed, 0xF0000000ULL + static_cast<std::uint64_t>(index)));
    const double ms = fieldTimeMs(o, index, field), t = ms / 1000.0;
    if (o.shakePx > 0.0 || o.driftPx != 0.0 || o.breathing != 0.0) {
        double dx = 0, dy = 0;
        if (o.shakePx > 0.0) {
            // A slow sway and a random jitter, together within shakePx. These draws happen only
            // when shake is on, so switching it on also changes the noise offsets drawn later.
            dx = o.shakePx * (0.7 * std::sin(2 * CV_PI * 1.3 * t) + 0.3 * rng.uniform(-1.0, 1.0));
            dy = o.shakePx * (0.7 * std::sin(2 * CV_PI * 0.9 * t + 1.0) + 0.3 * rng.uniform(-1.0, 1.0));
        }
        // Runs from 0 to 1 over the recording, so a driftPx of 8 has moved the picture 4 across
        // and 2 down at half time. The lower limit avoids dividing by zero seconds.
        const double along = t / std::max(1e-3, o.seconds);
        dx += o.driftPx * along;
        dy += 0.5 * o.driftPx * along;
        // Breathing scales about the frame's centre.
        const double scale = 1.0 + o.breathing * std::sin(2 * CV_PI * 0.2 * t);
        const double cx = o.width / 2.0, cy = o.height / 2.0;
        // The term with 1 - scale holds the centre still: at scale 1.01 and cx = 960, 969.6 - 9.6
        // gives 960 again, plus the shift dx.
        const cv::Mat m = (cv::Mat_<double>(2, 3) << scale, 0, dx + cx * (1 - scale), 0, scale, dy + cy * (1 - scale));
        // Repeats the border pixels where the shifted picture leaves the frame bare, instead of
        // showing black edges.
        cv::warpAffine(frame, frame, m, frame.size(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    }
    const double disturbance = disturbanceGainAt(o, ms);
    if (o.flicker > 0.0 || disturbance != 1.0) {
        // A slow drift of the light: a jump from one frame to the next would make
        // the encoder update every still block at once.
        const double drift = o.flicker > 0.0 ? 1.0 + o.flicker * std::sin(2 * CV_PI * 0.4 * t) : 1.0;
        // Both gains go into one factor, so the picture is rounded to bytes once; values above 255
        // are clipped.
        frame.convertTo(frame, CV_8UC3, drift * disturbance);
    }
    if (!sc.noisePlus.empty()) {
        const int ox = rng.uniform(0, 64), oy = rng.uniform(0, 64);
        // Offsets run from 0 to 63, so the noise pictures must be at least 63 columns and rows
        // larger than the frame.
        const cv::Rect r(ox, oy, o.width, o.height);
        // Swapping the two pictures turns the noise's sign round, which doubles the patterns to 64
        // * 64 * 2 = 8192.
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

// The camera's effects are applied to each field before weaving, because the fields are taken at
// different times. Warping a woven frame would move both alike and mix their rows.
cv::Mat cameraFrame(const Scene& sc, int index) {
    if (fieldsPerFrame(sc.options) == 1) return applyCamera(sc, index, renderScene(sc, index));
    return weave(applyCamera(sc, index, renderScene(sc, index, 0), 0),
                 applyCamera(sc, index, renderScene(sc, index, 1), 1));
}

cv::Mat renderFrame(const SampleTapeOptions& options, int index) {
    return cameraFrame(*cachedScene(options, options.headAngleDeg), index);
}

// Leaves out only what applyCamera adds; the glints, the hand and the shadow belong to the scene
// and stay.
cv::Mat renderCleanFrame(const SampleTapeOptions& options, int index) {
    const auto sc = cachedScene(options, options.headAngleDeg);
    if (fieldsPerFrame(options) == 1) return renderScene(*sc, index);
    return weave(renderScene(*sc, index, 0), renderScene(*sc, index, 1));
}

cv::Mat headTemplate(const SampleTapeOptions& options) {
    SampleTapeOptions upright = options;
    upright.headAngleDeg = 0.0;
    // The template needs the head even when the options leave it out of the video.
    upright.renderHead = true;
    const Scene sc = makeScene(upright, 0.0);
    // The clone gives the crop its own pixels; without it the small view would keep the whole grey
    // frame in memory.
    return toGrey(renderScene(sc, 0))(sc.layout.headCrop).clone();
}

cv::Mat capstanTemplate(const SampleTapeOptions& options) {
    SampleTapeOptions upright = options;
    upright.headAngleDeg = 0.0;
    const Scene sc = makeScene(upright, 0.0);
    return toGrey(renderScene(sc, 0))(sc.layout.capstanCrop).clone();
}

}  // namespace sampletape
