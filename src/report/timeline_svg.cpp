#include "report/timeline_svg.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "report/html_text.h"
#include "util/time_label.h"

namespace {

constexpr int AXIS_HEIGHT = 22;
constexpr int ROW_HEIGHT = 26;
constexpr int ROW_GAP = 6;
constexpr int PANEL_HEIGHT = 84;
constexpr int PANEL_GAP = 14;
constexpr int MARK_WIDTH = 3;
// A brightness move of more than this fires the brightness rule.
constexpr double BRIGHTNESS_JUMP_LIMIT = 7.0;
// Curve points further apart than this (pixels) are not joined: frames in
// between were not measured.
constexpr int CURVE_JOIN_GAP = 12;

struct Geometry {
    long long durationMs;
    double x(long long ms) const {
        const double share = std::clamp(static_cast<double>(ms) / static_cast<double>(durationMs), 0.0, 1.0);
        return TIMELINE_PLOT_LEFT + share * TIMELINE_PLOT_WIDTH;
    }
};

std::string px(double value) { return shortNumber(value, 1); }

// Tick spacing so that the axis carries at most ten labels, however long.
long long tickStepMs(long long durationMs) {
    static const long long steps[] = {1000,   2000,   5000,   10000,   15000,   30000,   60000,   120000,
                                      300000, 600000, 900000, 1800000, 3600000, 7200000, 36000000};
    for (long long step : steps)
        if (durationMs / step <= 10) return step;
    return durationMs / 10 + 1;
}

std::string tickLabel(long long ms) {
    const long long s = ms / 1000;
    char buffer[32];
    if (s >= 3600)
        std::snprintf(buffer, sizeof buffer, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(buffer, sizeof buffer, "%lld:%02lld", s / 60, s % 60);
    return buffer;
}

void axis(std::string& svg, const Geometry& g, int bottom) {
    const long long step = tickStepMs(g.durationMs);
    for (long long ms = 0; ms <= g.durationMs; ms += step) {
        const std::string x = px(g.x(ms));
        svg += "<line class=\"tick\" x1=\"" + x + "\" y1=\"" + std::to_string(AXIS_HEIGHT - 4) + "\" x2=\"" + x +
               "\" y2=\"" + std::to_string(bottom) + "\"/>";
        const char* anchor = ms == 0 ? "start" : "middle";
        svg += "<text class=\"tick-label\" x=\"" + x + "\" y=\"13\" text-anchor=\"" + anchor + "\">" + tickLabel(ms) +
               "</text>";
    }
}

void rowLabel(std::string& svg, int top, int height, const std::string& text) {
    svg += "<text class=\"row-label\" x=\"" + std::to_string(TIMELINE_PLOT_LEFT - 8) + "\" y=\"" +
           std::to_string(top + height / 2 + 4) + "\" text-anchor=\"end\">" + text + "</text>";
}

void marks(std::string& svg, const Geometry& g, const std::vector<ReportEntry>& entries, char kind, int top) {
    for (const ReportEntry& e : entries) {
        if (!e.ms) continue;
        const bool missing = kind == 'a' && !e.pictureExists;
        const std::string cls = std::string("mark ") + kind + (missing ? " missing" : "");
        svg += "<a class=\"" + cls + "\" href=\"#" + kind + "-" + std::to_string(e.index) + "\"><rect x=\"" +
               px(g.x(*e.ms) - MARK_WIDTH / 2.0) + "\" y=\"" + std::to_string(top) + "\" width=\"" +
               std::to_string(MARK_WIDTH) + "\" height=\"" + std::to_string(ROW_HEIGHT) + "\"/><title>" +
               (kind == 'v' ? "Video #" : "Corvath #") + std::to_string(e.index) + " " + escapeHtml(e.timeLabel) +
               (missing ? " (no picture)" : "") + "</title></a>";
    }
}

struct Curve {
    const char* title;
    std::function<std::optional<double>(const FrameMeasurement&)> value;
    std::optional<double> threshold;
    const char* unit;
    const char* firingRule;  // rows with this rule (or, for "tape", tape and brand) are dotted
};

// The largest value of each pixel column, so that no peak is lost however long
// the tape; frames that fired are dotted.
void panel(std::string& svg, const Geometry& g, const std::vector<FrameMeasurement>& rows, const Curve& curve,
           int top) {
    std::vector<double> column(TIMELINE_PLOT_WIDTH, -1.0);
    double largest = 0.0;
    for (const FrameMeasurement& row : rows) {
        const auto v = curve.value(row);
        if (!v) continue;
        const int c = std::clamp(static_cast<int>(g.x(row.ms) - TIMELINE_PLOT_LEFT), 0, TIMELINE_PLOT_WIDTH - 1);
        column[c] = std::max(column[c], *v);
        largest = std::max(largest, *v);
    }
    double top_value = std::max(largest, 1.0);
    if (curve.threshold) top_value = std::max(top_value, *curve.threshold * 1.25);
    auto y = [&](double v) { return top + PANEL_HEIGHT - std::clamp(v / top_value, 0.0, 1.0) * PANEL_HEIGHT; };

    svg += "<rect class=\"panel\" x=\"" + std::to_string(TIMELINE_PLOT_LEFT) + "\" y=\"" + std::to_string(top) +
           "\" width=\"" + std::to_string(TIMELINE_PLOT_WIDTH) + "\" height=\"" + std::to_string(PANEL_HEIGHT) + "\"/>";
    rowLabel(svg, top, PANEL_HEIGHT / 2, curve.title);
    svg += "<text class=\"scale-label\" x=\"" + std::to_string(TIMELINE_PLOT_LEFT - 8) + "\" y=\"" +
           std::to_string(top + PANEL_HEIGHT) + "\" text-anchor=\"end\">0</text>";
    svg += "<text class=\"scale-label\" x=\"" + std::to_string(TIMELINE_PLOT_LEFT - 8) + "\" y=\"" +
           std::to_string(top + PANEL_HEIGHT / 2 + 14) + "\" text-anchor=\"end\">max " + shortNumber(largest, 1) +
           curve.unit + "</text>";

    std::string path;
    int last = -CURVE_JOIN_GAP - 1;
    for (int c = 0; c < TIMELINE_PLOT_WIDTH; ++c) {
        if (column[c] < 0) continue;
        path +=
            (c - last > CURVE_JOIN_GAP ? "M" : "L") + std::to_string(TIMELINE_PLOT_LEFT + c) + " " + px(y(column[c]));
        last = c;
    }
    if (!path.empty()) svg += "<path class=\"curve\" d=\"" + path + "\"/>";
    if (curve.threshold) {
        const std::string ty = px(y(*curve.threshold));
        svg += "<line class=\"threshold\" x1=\"" + std::to_string(TIMELINE_PLOT_LEFT) + "\" y1=\"" + ty + "\" x2=\"" +
               std::to_string(TIMELINE_PLOT_LEFT + TIMELINE_PLOT_WIDTH) + "\" y2=\"" + ty + "\"/>";
        svg += "<text class=\"threshold-label\" x=\"" + std::to_string(TIMELINE_PLOT_LEFT + TIMELINE_PLOT_WIDTH - 4) +
               "\" y=\"" + px(y(*curve.threshold) - 3) + "\" text-anchor=\"end\">threshold " +
               shortNumber(*curve.threshold) + curve.unit + "</text>";
    }
    for (const FrameMeasurement& row : rows) {
        const bool fired =
            row.rule == curve.firingRule || (std::string(curve.firingRule) == RULE_TAPE && row.rule == RULE_BRAND);
        const auto v = curve.value(row);
        if (!fired || !v) continue;
        svg += "<circle class=\"fired\" cx=\"" + px(g.x(row.ms)) + "\" cy=\"" + px(y(*v)) + "\" r=\"3\"/>";
    }
}

}  // namespace

std::string timelineSvg(const TapeFolder& tape, long long durationMs, const TimelineThresholds& thresholds) {
    const Geometry g{std::clamp(durationMs, 1LL, MAX_TAPE_MS)};
    std::vector<Curve> curves;
    if (tape.hasMeasurements) {
        curves.push_back({"Tape change", [](const FrameMeasurement& r) { return r.tapeChangedPercent; },
                          thresholds.tapePercent, " %", RULE_TAPE});
        curves.push_back({"Brightness",
                          [](const FrameMeasurement& r) -> std::optional<double> {
                              if (!r.brightnessJump) return std::nullopt;
                              return std::fabs(*r.brightnessJump);
                          },
                          BRIGHTNESS_JUMP_LIMIT, "", RULE_TAPE});
        curves.push_back({"Capstan", [](const FrameMeasurement& r) { return r.capstanChangedPercent; },
                          thresholds.capstanPercent, " %", RULE_CAPSTAN});
    }
    const int videoTop = AXIS_HEIGHT + 4;
    const int corvathTop = videoTop + ROW_HEIGHT + ROW_GAP;
    const int panelsTop = corvathTop + ROW_HEIGHT + PANEL_GAP;
    const int height = panelsTop + static_cast<int>(curves.size()) * (PANEL_HEIGHT + PANEL_GAP);

    std::string svg = "<svg id=\"timeline\" xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
                      std::to_string(TIMELINE_WIDTH) + "\" height=\"" + std::to_string(height) + "\" viewBox=\"0 0 " +
                      std::to_string(TIMELINE_WIDTH) + " " + std::to_string(height) + "\" role=\"img\">";
    svg += "<rect id=\"timeline-plot\" class=\"plot\" x=\"" + std::to_string(TIMELINE_PLOT_LEFT) + "\" y=\"" +
           std::to_string(videoTop) + "\" width=\"" + std::to_string(TIMELINE_PLOT_WIDTH) + "\" height=\"" +
           std::to_string(corvathTop + ROW_HEIGHT - videoTop) + "\"/>";
    axis(svg, g, height - PANEL_GAP + 4);
    rowLabel(svg, videoTop, ROW_HEIGHT, "Video (" + std::to_string(tape.video.size()) + ")");
    rowLabel(svg, corvathTop, ROW_HEIGHT, "Corvath (" + std::to_string(tape.corvath.size()) + ")");
    marks(svg, g, tape.video, 'v', videoTop);
    marks(svg, g, tape.corvath, 'a', corvathTop);
    int top = panelsTop;
    for (const Curve& curve : curves) {
        panel(svg, g, tape.measurements, curve, top);
        top += PANEL_HEIGHT + PANEL_GAP;
    }
    svg += "</svg>";
    return svg;
}
