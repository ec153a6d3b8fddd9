/*
 * Turns the picture size into pixel positions for the deck and into the rectangles an analyser
 * should find there. makeLayout does the arithmetic in units of a 1080-row frame, and the head,
 * tape and capstan rectangles are derived from its result, so a change there moves templates and
 * expected answers together. The layout is worked out afresh from the options on each call, with
 * no state kept. inCodedPixels comes last, for results that must refer to squeezed frames.
 */
#include "deck_layout.h"

#include <algorithm>
#include <cmath>

namespace sampletape {

int even(double v) { return 2 * static_cast<int>(std::lround(v / 2.0)); }

Layout makeLayout(const SampleTapeOptions& o) {
    Layout l;
    l.s = o.height / REFERENCE_ROWS;
    l.cx = o.width / 2.0;
    const double s = l.s;
    // The minimum sizes take over only in tiny frames. At 1920x1080 the crop is 320x200 at (800,
    // 590), which puts the head's centre at (960, 690).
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
    // At 1080 rows the plain band wins: 790 + 110 = 900, against 790 + 72 + 9.8 + 3, rounded up to
    // 875, for the turned head.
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

cv::Rect headTemplateRect(const SampleTapeOptions& options) { return makeLayout(options).headCrop; }
cv::Rect capstanTemplateRect(const SampleTapeOptions& options) { return makeLayout(options).capstanCrop; }

cv::RotatedRect trueHeadRect(const SampleTapeOptions& options) {
    const Layout l = makeLayout(options);
    return cv::RotatedRect(cv::Point2f(static_cast<float>(l.headCentre.x), static_cast<float>(l.headCentre.y)),
                           cv::Size2f(static_cast<float>(l.headCrop.width), static_cast<float>(l.headCrop.height)),
                           static_cast<float>(options.headAngleDeg));
}

cv::RotatedRect trueTapeArea(const SampleTapeOptions& options) {
    const cv::RotatedRect head = trueHeadRect(options);
    const float w = head.size.width, h = head.size.height;
    // With w = 320 and h = 200 the centre lies 100 + 32 rows below the head's and the area is 80
    // rows high. The shift is straight down whatever the head's angle.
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

// Scaling centre and width is exact for upright rectangles only: a turned one would become a
// parallelogram, which this type cannot hold.
cv::RotatedRect inCodedPixels(const SampleTapeOptions& options, const cv::RotatedRect& r) {
    const float squeeze = static_cast<float>(widthSqueeze(options));
    return cv::RotatedRect(cv::Point2f(r.center.x * squeeze, r.center.y),
                           cv::Size2f(r.size.width * squeeze, r.size.height), r.angle);
}

cv::Rect inCodedPixels(const SampleTapeOptions& options, const cv::Rect& r) {
    const double squeeze = widthSqueeze(options);
    // Both edges are rounded, not the width, so rectangles that share an edge still meet after
    // squeezing.
    const int x0 = static_cast<int>(std::lround(r.x * squeeze)),
              x1 = static_cast<int>(std::lround((r.x + r.width) * squeeze));
    return cv::Rect(x0, r.y, x1 - x0, r.height);
}

// Takes off the margins makeLayout added: at 1920x1080 the 245x312 crop has its centre at (1637.5,
// 756), which moves to (1647.5, 801), and the size shrinks to 225x222, the same as capstanArea.
cv::RotatedRect trueCapstanArea(const SampleTapeOptions& options) {
    const cv::Rect c = makeLayout(options).capstanCrop;
    const float cx = c.x + c.width / 2.0f, cy = c.y + c.height / 2.0f;
    return cv::RotatedRect(cv::Point2f(cx + 10, cy + 45),
                           cv::Size2f(static_cast<float>(c.width - 20), static_cast<float>(c.height - 90)), 0.0f);
}

}  // namespace sampletape
