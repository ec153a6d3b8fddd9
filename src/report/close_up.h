#pragma once
// Close-ups of a processing area in a saved picture, cut by the page itself: a
// box of the area's size (with a margin) that shows the picture, drawn at the
// frame's size, shifted so that the area lies in the box, and the area's
// outline drawn over it. The page needs no picture of its own for this: no
// file is written beside the run's outputs (nothing to go stale, nothing
// written through a link someone planted in the folder, and the page is
// written as fast for 2,000 irregularities as for one), the close-up shows
// the saved picture's own pixels, and the browser decodes each picture once
// for its thumbnail and its close-ups. Pictures of the video's irregularities
// hold the frame's odd rows: drawn at the frame's height, each row is shown
// twice, so the close-up keeps the scene's proportions.

#include <string>
#include <vector>

#include "report/tape_folder.h"

// A close-up is at most this wide (CSS pixels); a wider area is shown smaller.
inline constexpr int CLOSE_UP_MAX_WIDTH = 560;

struct CloseUpBox {
    double left = 0, top = 0, width = 0, height = 0;  // of the box, in frame pixels
    double scale = 1;                                 // CSS pixels per frame pixel
};

// The corners of the area in frame pixels, in order around it.
std::vector<std::pair<double, double>> areaCorners(const FrameArea& area);

// The part of the frame a close-up of area shows: its bounding box, a margin
// around it, kept inside the frame.
CloseUpBox closeUpBox(const FrameArea& area, int frameWidth, int frameHeight);

// The close-up of area in the picture at pictureLink (already a link text),
// title names it for the alt text; loadingAttributes are the <img>'s
// (loading="...").
std::string closeUpHtml(const std::string& pictureLink, const FrameArea& area, int frameWidth, int frameHeight,
                        const std::string& title, const std::string& loadingAttributes);
