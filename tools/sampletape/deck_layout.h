#pragma once
// Where everything of the deck sits: the head assembly, the tape band, the
// capstan and the pinch roller, and the rectangles the analyser should find.

#include <opencv2/core.hpp>

#include "sample_tape_options.h"

namespace sampletape {

// The scene is laid out in units of a 1080-row frame; every length is scaled by
// s = height / 1080 and every x is measured from the frame's vertical centre
// line, so other sizes and aspect ratios keep the head in the middle.
constexpr double REFERENCE_ROWS = 1080.0;
// Pixels per millimetre of tape at 1080 rows: the 6.35 mm wide tape shows as a
// band of 110 rows.
constexpr double PIXELS_PER_MM = 110.0 / 6.35;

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

// v rounded to the nearest even integer.
int even(double v);

Layout makeLayout(const SampleTapeOptions& options);

cv::Rect headTemplateRect(const SampleTapeOptions& options);     // where headTemplate is cut (upright head)
cv::Rect capstanTemplateRect(const SampleTapeOptions& options);  // where capstanTemplate is cut

// Where the search should land: the head template's rectangle placed on the
// (possibly turned) head; angle = options.headAngleDeg.
cv::RotatedRect trueHeadRect(const SampleTapeOptions& options);
// The tape area the search derives from trueHeadRect: centre below the head's
// centre by h/2 + w/10, width w, height w/4, angle of the head.
cv::RotatedRect trueTapeArea(const SampleTapeOptions& options);
// The capstan area the search derives from the capstan template found in place:
// template centre + (10, 45), size (w - 20, h - 90), angle 0.
cv::RotatedRect trueCapstanArea(const SampleTapeOptions& options);

// A patch of the deck where nothing moves: it changes only through noise,
// flicker and the encoder (a key frame shows there as a large change).
cv::RotatedRect stillArea(const SampleTapeOptions& options);

// A rectangle of the picture in the coded frames' pixels (squeezed across by
// widthSqueeze; upright rectangles only when squeezed).
cv::RotatedRect inCodedPixels(const SampleTapeOptions& options, const cv::RotatedRect& r);
cv::Rect inCodedPixels(const SampleTapeOptions& options, const cv::Rect& r);

}  // namespace sampletape
