/*
 * Cuts a close-up of a rotated area out of a saved picture with page styling alone. The area's
 * corners give a bounding box, which is widened, kept inside the frame and given a scale; the HTML
 * then applies that one box and scale to the picture's size and offset and to the outline, which
 * keeps the two aligned.
 */
#include "report/close_up.h"

#include <algorithm>
#include <cmath>

#include "report/html_text.h"
#include "util/math_constants.h"

namespace {

// Around the area: a share of its longer side, at least this many pixels.
constexpr double MIN_MARGIN = 24;
constexpr double MARGIN_SHARE = 0.15;

std::string cssPx(double value) { return shortNumber(value, 1) + "px"; }

}  // namespace

std::vector<std::pair<double, double>> areaCorners(const FrameArea& area) {
    // As OpenCV's RotatedRect::points: angle in degrees, clockwise on screen.
    const double radians = area.angle * PI / 180.0;
    // Half the cosine and sine, so that multiplying by a full side gives the offset from the
    // centre.
    const double b = std::cos(radians) * 0.5, a = std::sin(radians) * 0.5;
    const double x0 = area.centerX - a * area.height - b * area.width;
    const double y0 = area.centerY + b * area.height - a * area.width;
    const double x1 = area.centerX + a * area.height - b * area.width;
    const double y1 = area.centerY - b * area.height - a * area.width;
    // The last two corners are the first two mirrored through the centre.
    return {{x0, y0},
            {x1, y1},
            {2 * area.centerX - x0, 2 * area.centerY - y0},
            {2 * area.centerX - x1, 2 * area.centerY - y1}};
}

CloseUpBox closeUpBox(const FrameArea& area, int frameWidth, int frameHeight) {
    const auto corners = areaCorners(area);
    double left = corners[0].first, right = left, top = corners[0].second, bottom = top;
    for (const auto& [x, y] : corners) {
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
    }
    // A longer side of 100 gives 15, raised to 24; one of 400 gives 60.
    const double margin = std::max(MIN_MARGIN, MARGIN_SHARE * std::max(right - left, bottom - top));
    CloseUpBox box;
    // Stopping at frameWidth - 1 leaves room for the left + 1 below, so the box is at least one
    // pixel wide and the division for the scale never meets zero. The frame must be at least 1 by
    // 1.
    box.left = std::clamp(std::floor(left - margin), 0.0, static_cast<double>(frameWidth - 1));
    box.top = std::clamp(std::floor(top - margin), 0.0, static_cast<double>(frameHeight - 1));
    box.width = std::clamp(std::ceil(right + margin), box.left + 1, static_cast<double>(frameWidth)) - box.left;
    box.height = std::clamp(std::ceil(bottom + margin), box.top + 1, static_cast<double>(frameHeight)) - box.top;
    // Shrinks but never enlarges: a box 1120 wide gets 0.5, one 300 wide stays at 1.
    box.scale = std::min(1.0, CLOSE_UP_MAX_WIDTH / box.width);
    return box;
}

// pictureLink goes into the attributes as it is, while title is escaped here.
std::string closeUpHtml(const std::string& pictureLink, const FrameArea& area, int frameWidth, int frameHeight,
                        const std::string& title, const std::string& loadingAttributes) {
    const CloseUpBox box = closeUpBox(area, frameWidth, frameHeight);
    const double s = box.scale;
    const std::string w = shortNumber(box.width * s, 1), h = shortNumber(box.height * s, 1);
    std::string points;
    for (const auto& [x, y] : areaCorners(area))
        points +=
            (points.empty() ? "" : " ") + shortNumber((x - box.left) * s, 1) + "," + shortNumber((y - box.top) * s, 1);
    return "<a class=\"closeup\" href=\"" + pictureLink + "\" style=\"width:" + w + "px;height:" + h +
           "px\"><img class=\"closeup-picture\" " + loadingAttributes + " src=\"" + pictureLink +
           "\" style=\"width:" + cssPx(frameWidth * s) + ";height:" + cssPx(frameHeight * s) +
           ";left:" + cssPx(-box.left * s) + ";top:" + cssPx(-box.top * s) + "\" alt=\"" + escapeHtml(title) +
           "\"><svg class=\"area-outline\" width=\"" + w + "\" height=\"" + h + "\" viewBox=\"0 0 " + w + " " + h +
           "\" aria-hidden=\"true\"><polygon points=\"" + points + "\"/></svg></a>";
}
