/*
 * Paints the still parts of the scene and the textures that rendering later scrolls or pastes.
 * Random surfaces share one recipe: fill with normal noise, blur it by lengths that scale with the
 * frame, then bring it back to a fixed spread, because blurring shrinks the contrast. The head
 * assembly is drawn on its own canvas as a colour picture with a coverage mask, so that it can be
 * turned and shaded before it is laid over the deck. The random generator is passed in and
 * advanced, so the order of the calls that share it decides the picture.
 */
#include "deck_drawing.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <opencv2/imgproc.hpp>

namespace sampletape {

namespace {

constexpr double GRAIN = 4.0;  // standard deviation of the tape's mottle, grey levels

}  // namespace

cv::Scalar grey(double v) { return cv::Scalar(v, v, v); }

cv::Mat makeDeck(const SampleTapeOptions& o, const Layout& l, cv::RNG& rng) {
    const int W = o.width, H = o.height;
    cv::Mat streak(H, W, CV_32F);
    rng.fill(streak, cv::RNG::NORMAL, 0.0, 1.0);
    // Blurring far along the rows and hardly across them is what turns plain noise into horizontal
    // brushing.
    cv::GaussianBlur(streak, streak, cv::Size(0, 0), std::max(2.0, 40.0 * l.s), 0.7 * l.s + 0.3);
    cv::Scalar mean, dev;
    cv::meanStdDev(streak, mean, dev);
    // Sets the streaks to a mean of 0 and a standard deviation of 5 grey levels; the floor of 1e-6
    // avoids dividing by zero on a flat picture.
    streak = (streak - mean[0]) * (5.0 / std::max(1e-6, dev[0]));
    cv::Mat deck(H, W, CV_32FC3);
    for (int y = 0; y < H; ++y) {
        const float* st = streak.ptr<float>(y);
        cv::Vec3f* d = deck.ptr<cv::Vec3f>(y);
        const double ny = (y - H * 0.55) / H;
        for (int x = 0; x < W; ++x) {
            const double nx = (x - W * 0.5) / W;
            // The light is brightest at mid-width and 55% of the height. In a top corner nx*nx +
            // ny*ny is 0.25 + 0.3025, so 148 falls to about 125 before the streaks.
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
        // Narrow frames lose the outer screws: at 720 x 540, s is 0.5 and the left one would sit
        // at 360 - 430 = -70. A skipped screw draws no slot angle, so the generator's later values
        // shift too.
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
            // Shades the guide as an upright cylinder, with u running from -1 to 1 across it. The
            // highlight lies left of the middle: at u = -0.3 the grey is 120 + 95 - 3.6, about
            // 211.
            const double v = 120 + 95 * std::exp(-std::pow((u + 0.3) / 0.35, 2)) - 40 * u * u;
            out.at<cv::Vec3b>(y, x) =
                cv::Vec3b(cv::saturate_cast<uchar>(v), cv::saturate_cast<uchar>(v), cv::saturate_cast<uchar>(v + 3));
        }
    }
    return out;
}

namespace {

// The head assembly at local coordinates (1080-row units, origin at the head
// template's centre) drawn into a canvas; returns colour and coverage.
void drawHead(const Layout& l, cv::Mat& colour, cv::Mat& mask, cv::Point2d origin) {
    const double s = l.s;
    // The drawing calls take whole numbers, so coordinates are passed in sixteenths of a pixel. A
    // position of 105.5 becomes 1688, and a small head keeps its proportions instead of snapping
    // to whole pixels.
    const int sh = 4;  // sub-pixel bits of the drawing calls
    const double k = 1 << sh;
    auto P = [&](double x, double y) {
        return cv::Point(static_cast<int>(std::lround((origin.x + x * s) * k)),
                         static_cast<int>(std::lround((origin.y + y * s) * k)));
    };
    // Radii need the same factor as the points, since the drawing calls shift both by sh bits.
    auto R = [&](double r) { return static_cast<int>(std::lround(r * s * k)); };
    // Draws the same shape into the colour and the coverage; a part missing from the mask would
    // vanish when the head is laid over the deck.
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
        // The screws go into the colour alone because they lie wholly inside the block, which the
        // mask covers already.
        cv::circle(colour, P(sx, 56), R(16), grey(34), cv::FILLED, cv::LINE_AA, sh);
        cv::circle(colour, P(sx, 56), R(13), grey(196), cv::FILLED, cv::LINE_AA, sh);
        cv::line(colour, P(sx - 9, 56 - 5), P(sx + 9, 56 + 5), grey(60), std::max(1, (int)std::lround(4 * s)),
                 cv::LINE_AA, sh);
    }
    // Side guides with rounded tops.
    for (double gx : {-112.0, 112.0}) {
        fillPoly(rectPts(gx - 10, -24, gx + 10, 14), 176);
        // With y pointing down, 180 to 360 degrees is the upper half of the ellipse. It rises
        // above the guide's rectangle, so it has to be added to the mask as well.
        cv::ellipse(colour, P(gx, -24), cv::Size(R(10), R(6)), 0, 180, 360, grey(176), cv::FILLED, cv::LINE_AA, sh);
        cv::ellipse(mask, P(gx, -24), cv::Size(R(10), R(6)), 0, 180, 360, cv::Scalar(255), cv::FILLED, cv::LINE_AA, sh);
    }
    // The head: a tombstone shape, a dark rim, a polished face with the gap.
    std::vector<cv::Point> outline;
    // ellipse2Poly rounds to whole numbers, so the arc is built in hundredths of a unit and
    // divided by 100 afterwards. It runs from the left end over the top to the right end, which
    // lets the two foot points close the shape.
    cv::ellipse2Poly(cv::Point(0, 0), cv::Size(8000, 4200), 0, 180, 360, 5, outline);
    std::vector<cv::Point> body;
    body.push_back(P(-80, 14));
    for (const auto& p : outline) body.push_back(P(p.x / 100.0, -46 + p.y / 100.0));
    body.push_back(P(80, 14));
    fillPoly(body, 92);
    std::vector<cv::Point> face;
    face.push_back(P(-75, 14));
    // The same arc shrunk to 75 by 37 units. Its top is at -83 against -88 for the body, so a rim
    // 5 units wide stays visible at the sides and the top.
    for (const auto& p : outline) face.push_back(P(p.x / 100.0 * 75 / 80, -46 + p.y / 100.0 * 37 / 42));
    face.push_back(P(75, 14));
    {
        // The face needs a mask of its own: the assembly's mask also covers the rim, the guides
        // and the block, which must not take this shading.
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
                // The grey falls from about 222 in the middle (u = 0) to 164 at the sides (u = 1
                // or -1), with a faint highlight left of the middle.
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

}  // namespace

void placeHead(cv::Mat& deck, const Layout& l, double angleDeg) {
    // The margin leaves room for the shadow's blur and shift and for the corners of a turned head,
    // which would otherwise be cut off at the canvas edge. A 320 x 200 crop gives a pad of 240 and
    // a canvas of 800 x 680.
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
    // Moves the shadow 7 units right and 9 down, scaled by s.
    const cv::Mat shift = (cv::Mat_<double>(2, 3) << 1, 0, 7 * l.s, 0, 1, 9 * l.s);
    cv::warpAffine(shadow, shadow, shift, shadow.size());
    if (angleDeg != 0.0) {
        // getRotationMatrix2D turns counter-clockwise for positive angles.
        const cv::Mat rot = cv::getRotationMatrix2D(origin, -angleDeg, 1.0);
        // Colour, mask and shadow are turned by one matrix about the head's centre, so they stay
        // aligned with each other and the centre stays where the layout puts it.
        cv::warpAffine(colour, colour, rot, colour.size(), cv::INTER_LINEAR);
        cv::warpAffine(mask, mask, rot, mask.size(), cv::INTER_LINEAR);
        cv::warpAffine(shadow, shadow, rot, shadow.size(), cv::INTER_LINEAR);
    }
    // The canvas may reach past the frame, so only the overlap is visited; subtracting the canvas
    // origin gives the matching canvas pixel.
    const cv::Rect inFrame = canvasRect & cv::Rect(0, 0, deck.cols, deck.rows);
    for (int y = inFrame.y; y < inFrame.y + inFrame.height; ++y) {
        cv::Vec3b* d = deck.ptr<cv::Vec3b>(y);
        const cv::Vec3b* c = colour.ptr<cv::Vec3b>(y - canvasRect.y);
        const uchar* m = mask.ptr<uchar>(y - canvasRect.y);
        const uchar* sd = shadow.ptr<uchar>(y - canvasRect.y);
        for (int x = inFrame.x; x < inFrame.x + inFrame.width; ++x) {
            const int cx = x - canvasRect.x;
            // The shadow darkens the deck by at most 40%, so a grey of 150 becomes 90. The head is
            // then blended over the darkened deck and is not darkened itself.
            const double dark = 1.0 - 0.4 * sd[cx] / 255.0;
            const double a = m[cx] / 255.0;
            for (int ch = 0; ch < 3; ++ch)
                d[x][ch] = cv::saturate_cast<uchar>(d[x][ch] * dark * (1 - a) + c[cx][ch] * a);
        }
    }
}

cv::Mat makeTapeStrip(const SampleTapeOptions& o, double s, int rows, cv::Vec3f colour, double textureGain,
                      cv::RNG& rng) {
    // A reader starts at a column up to the period and takes the frame's width, then does so again
    // one column further on for sub-pixel motion. The extra columns let both crops stay inside the
    // strip without wrapping.
    const int cols = TAPE_PERIOD + o.width + 4;
    cv::Mat strip(rows, cols, CV_32FC3);
    std::vector<double> streak(rows);
    // One value for a whole row makes a streak that runs the length of the tape.
    for (auto& v : streak) v = rng.gaussian(1.2);
    cv::Mat slow(1, TAPE_PERIOD, CV_32F);
    rng.fill(slow, cv::RNG::NORMAL, 0.0, 1.0);
    // One value per column, blurred over a long distance, gives density changes that span the
    // tape's full width.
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
        // The sixth power keeps the shading near the edges: halfway out (e = 0.5) the factor is
        // still 0.996, while at the very edge it approaches 0.75.
        const double edge = 1.0 - 0.25 * std::pow(std::abs(e), 6.0);
        cv::Vec3f* p = strip.ptr<cv::Vec3f>(y);
        const float* g = grain.ptr<float>(y);
        for (int x = 0; x < TAPE_PERIOD; ++x) {
            // The gain scales the texture but not the base colour, so 0 gives an even colour with
            // just the edge shading.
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
    // Has to come last, so that the repeated columns carry the specks too and the picture runs on
    // unbroken where a reader passes the end of the period.
    for (int y = 0; y < rows; ++y) {
        cv::Vec3f* p = strip.ptr<cv::Vec3f>(y);
        for (int x = TAPE_PERIOD; x < cols; ++x) p[x] = p[x - TAPE_PERIOD];
    }
    return strip;
}

cv::Mat makeCapLabel(int size) {
    // Black marks the pixels outside the disc that pasting leaves out, so everything printed on
    // the label must be lighter than 0; the darkest text is grey 30.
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

}  // namespace sampletape
