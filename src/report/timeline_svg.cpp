/*
 * Draws a tape's video findings and Corvath entries as SVG text against time, in three forms: a
 * full timeline, a strip around one event and a tiny bar of ticks. The first two copy a layout,
 * set its time span, build marks and curves and pass them to one painter, which stacks the axis,
 * two rows of marks and the measurement panels; the tiny bar draws its ticks directly. One
 * time-to-pixel mapping places everything, so marks, curves and ticks at the same instant line up,
 * and it needs an end later than the start. The drawing helpers append to a single string, so the
 * order of calls is also the order of painting: what comes later lies on top.
 */
#include "report/timeline_svg.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "report/html_text.h"
#include "util/frame_measurements.h"
#include "util/time_label.h"

namespace {

constexpr int AXIS_HEIGHT = 22;
constexpr int ROW_GAP = 6;
constexpr int PANEL_GAP = 14;
// Curve points further apart than this (pixels) are not joined: frames in
// between were not measured.
constexpr int CURVE_JOIN_GAP = 12;

// Where things go in one timeline picture.
struct Layout {
    int width, plotLeft, plotWidth, rowHeight, panelHeight;
    long long startMs, endMs;
    // Besides naming the background, a non-null value selects the detailed look: panels get scale
    // and threshold texts and larger dots, and the SVG drops the strip class.
    const char* plotId;  // id of the plot's background, or nullptr
    // Maps an instant linearly onto the plot and pins instants outside the span to its edges. In a
    // strip (left 60, width 488) spanning 0 to 10000 ms, 2500 ms gives 60 + 0.25 * 488 = 182. The
    // span must not be empty, since it is the divisor.
    double x(long long ms) const {
        const double share =
            std::clamp(static_cast<double>(ms - startMs) / static_cast<double>(endMs - startMs), 0.0, 1.0);
        return plotLeft + share * plotWidth;
    }
    // The main timeline holds every instant (one past the end at the end); a
    // strip only its own span.
    bool holds(long long ms) const { return plotId != nullptr || (ms >= startMs && ms <= endMs); }
};

// The span of 0 to 1 ms in both layouts is just a non-empty start: timelineSvg sets the end and
// eventStripSvg both ends on their own copies before drawing.
constexpr Layout MAIN_LAYOUT{TIMELINE_WIDTH, TIMELINE_PLOT_LEFT, TIMELINE_PLOT_WIDTH, 26, 84, 0, 1, "timeline-plot"};
constexpr Layout STRIP_LAYOUT{560, 60, 488, 16, 44, 0, 1, nullptr};

std::string px(double value) { return shortNumber(value, 1); }

// Tick spacing so that the axis carries at most ten labels, however long.
long long tickStepMs(long long spanMs) {
    // Round steps in ascending order, so the first that fits is the finest one. For 95 minutes
    // (5700000 ms), 300000 gives 19 and is too fine, while 600000 gives 9, so a tick falls every
    // ten minutes.
    static const long long steps[] = {1000,   2000,   5000,   10000,   15000,   30000,   60000,   120000,
                                      300000, 600000, 900000, 1800000, 3600000, 7200000, 36000000};
    for (long long step : steps)
        if (spanMs / step <= 10) return step;
    // Reached only from 396000000 ms (110 hours) up, where even the ten-hour step divides the span
    // more than ten times.
    return spanMs / 10 + 1;
}

// Whole seconds, with the fraction cut off, and hours only when there are some: 65000 ms reads
// 1:05 and 3725000 ms reads 1:02:05.
std::string tickLabel(long long ms) {
    const long long s = ms / 1000;
    char buffer[32];
    if (s >= 3600)
        std::snprintf(buffer, sizeof buffer, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(buffer, sizeof buffer, "%lld:%02lld", s / 60, s % 60);
    return buffer;
}

void axis(std::string& svg, const Layout& g, int bottom, int ticks) {
    // Scaling the span makes tickStepMs, which aims at ten steps, aim at the given number instead.
    // With 5 ticks a 10 s strip is looked up as 20 s and gets a 2 s step.
    const long long step = tickStepMs((g.endMs - g.startMs) * 10 / ticks);
    // Starts at the first multiple of the step at or after the start, so labels stay round when a
    // strip begins at an odd instant: from 12500 ms with a 2000 ms step the first tick is at
    // 14000.
    for (long long ms = (g.startMs + step - 1) / step * step; ms <= g.endMs; ms += step) {
        const std::string x = px(g.x(ms));
        svg += "<line class=\"tick\" x1=\"" + x + "\" y1=\"" + std::to_string(AXIS_HEIGHT - 4) + "\" x2=\"" + x +
               "\" y2=\"" + std::to_string(bottom) + "\"/>";
        // The label at zero starts at its tick instead of being centred on it, so it does not
        // reach left out of the plot.
        const char* anchor = ms == 0 ? "start" : "middle";
        svg += "<text class=\"tick-label\" x=\"" + x + "\" y=\"13\" text-anchor=\"" + anchor + "\">" + tickLabel(ms) +
               "</text>";
    }
}

// The text goes into the markup as it is, so a caller must escape anything that could hold markup
// characters. It ends 6 pixels left of the plot, and the extra 4 pixels lower the baseline so the
// letters look vertically centred.
void rowLabel(std::string& svg, const Layout& g, int top, int height, const std::string& text) {
    svg += "<text class=\"row-label\" x=\"" + std::to_string(g.plotLeft - 6) + "\" y=\"" +
           std::to_string(top + height / 2 + 4) + "\" text-anchor=\"end\">" + text + "</text>";
}

// One thing to mark on a row.
struct Mark {
    long long ms;
    std::string href;    // what it links to
    std::string anchor;  // id it carries, or empty
    // Written into the SVG unescaped, like href and anchor; the code that builds a mark escapes
    // the time label first.
    std::string title;
    bool missing;  // a Corvath entry without picture
};

// Marks in order of time; those that would overlap the first of a group join
// it: one mark with their count, linking to the first, carrying every id.
void markRow(std::string& svg, const Layout& g, std::vector<Mark> marks, char kind, int top) {
    std::stable_sort(marks.begin(), marks.end(), [](const Mark& a, const Mark& b) { return a.ms < b.ms; });
    for (size_t first = 0; first < marks.size();) {
        const double x = g.x(marks[first].ms);
        // Distance is measured from the group's first mark, not from the previous one, so a dense
        // run cannot chain into one endless group. Marks at 0, 0.6 and 1.2 mark widths give a
        // group of two and then a new mark.
        size_t end = first + 1;
        while (end < marks.size() && g.x(marks[end].ms) - x < MARK_WIDTH) ++end;
        const size_t count = end - first;
        bool missing = false;
        std::string title = count > 1 ? std::to_string(count) + " marks: " : "";
        for (size_t i = first; i < end; ++i) {
            // One entry without a picture is enough to give the whole group the missing look, so
            // grouping does not hide it.
            missing = missing || marks[i].missing;
            // The tooltip names at most five marks: a group of seven reads "7 marks: " with the
            // first five titles and then "; ...".
            if (i < first + 5) title += (i > first ? "; " : "") + marks[i].title;
        }
        if (count > 5) title += "; ...";
        const std::string cls = std::string("mark ") + kind + (missing ? " missing" : "");
        svg += "<a class=\"" + cls + "\" href=\"" + marks[first].href + "\" data-count=\"" + std::to_string(count) +
               "\"" + (marks[first].anchor.empty() ? "" : " id=\"" + marks[first].anchor + "\"") + ">";
        // The other ids of the group, each around the mark, so that every
        // card's link to the timeline lands on it.
        size_t opened = 0;
        for (size_t i = first + 1; i < end; ++i)
            if (!marks[i].anchor.empty()) {
                svg += "<g id=\"" + marks[i].anchor + "\">";
                // Counted because marks without an id open no element; exactly this many must be
                // closed after the rectangle, or the SVG is malformed.
                ++opened;
            }
        svg += "<rect x=\"" + px(x - MARK_WIDTH / 2.0) + "\" y=\"" + std::to_string(top) + "\" width=\"" +
               std::to_string(MARK_WIDTH) + "\" height=\"" + std::to_string(g.rowHeight) + "\"/>";
        for (size_t i = 0; i < opened; ++i) svg += "</g>";
        if (count > 1)
            svg += "<text class=\"mark-count\" x=\"" + px(x + MARK_WIDTH / 2.0 + 1) + "\" y=\"" +
                   std::to_string(top + 10) + "\">" + std::to_string(count) + "</text>";
        svg += "<title>" + title + "</title></a>";
        first = end;
    }
}

std::vector<Mark> corvathMarks(const TapeFolder& tape, const Layout& g) {
    std::vector<Mark> marks;
    for (const ReportEntry& e : tape.corvath) {
        // Entries without an instant have no place on the axis. The test must come first, because
        // the instant is dereferenced right after it.
        if (!e.ms || !g.holds(*e.ms)) continue;
        const bool missing = !e.pictureExists;
        marks.push_back(
            {*e.ms, "#a-" + std::to_string(e.index), "",
             "Corvath #" + std::to_string(e.index) + " " + escapeHtml(e.timeLabel) + (missing ? " (no picture)" : ""),
             missing});
    }
    return marks;
}

struct Curve {
    const char* title;
    std::function<std::optional<double>(const FrameMeasurement&)> value;
    // Without a threshold the panel draws no threshold line and scales by the curve alone.
    std::optional<double> threshold;
    const char* unit;
    const char* firingRule;  // rows with this rule (or, for "tape", tape and brand) are dotted
    // When given, the curve is drawn faint, and strong only over the frames
    // that pass it: the tape rule needs a brightness jump as well.
    std::function<bool(const FrameMeasurement&)> alsoNeeded;
};

// The size of the jump counts, not its direction, so a darkening passes as well as a brightening.
// A frame exactly at the limit, or one without a jump value, does not pass.
bool brightnessJumped(const FrameMeasurement& row) {
    return row.brightnessJump && std::fabs(*row.brightnessJump) > BRIGHTNESS_JUMP_LIMIT;
}

// The largest value of each pixel column of the rows that pass keep.
std::vector<double> columnPeaks(const Layout& g, const std::vector<FrameMeasurement>& rows, const Curve& curve,
                                const std::function<bool(const FrameMeasurement&)>& keep) {
    // -1 marks a column without a measured value, which pathOf skips. Curve values must therefore
    // not be negative, or they would vanish as if never measured.
    std::vector<double> column(static_cast<size_t>(g.plotWidth), -1.0);
    for (const FrameMeasurement& row : rows) {
        // An empty keep lets every row through; it has to be tested before the call, as calling an
        // empty std::function throws.
        if (!g.holds(row.ms) || (keep && !keep(row))) continue;
        const auto v = curve.value(row);
        if (!v) continue;
        // An instant at or past the end maps to the right edge, one beyond the last column: in a
        // strip that is 488, which the clamp brings back to 487.
        const int c = std::clamp(static_cast<int>(g.x(row.ms) - g.plotLeft), 0, g.plotWidth - 1);
        column[static_cast<size_t>(c)] = std::max(column[static_cast<size_t>(c)], *v);
    }
    return column;
}

std::string pathOf(const Layout& g, const std::vector<double>& column, const std::function<double(double)>& y) {
    std::string path;
    // Far enough left that the first point begins a new stroke even in column 0: 0 - (-13) = 13 is
    // more than the gap of 12.
    int last = -CURVE_JOIN_GAP - 1;
    for (int c = 0; c < g.plotWidth; ++c) {
        const double v = column[static_cast<size_t>(c)];
        if (v < 0) continue;
        // "M" lifts the pen and "L" draws on from the last point. With values in columns 0, 12 and
        // 25 the first two are joined (distance 12), and 25 starts anew (distance 13).
        path += (c - last > CURVE_JOIN_GAP ? "M" : "L") + std::to_string(g.plotLeft + c) + " " + px(y(v));
        last = c;
    }
    return path;
}

// The largest value of each pixel column, so that no peak is lost however long
// the tape; frames that fired are dotted.
void panel(std::string& svg, const Layout& g, const std::vector<FrameMeasurement>& rows, const Curve& curve, int top) {
    const std::vector<double> column = columnPeaks(g, rows, curve, {});
    double largest = 0.0;
    for (double v : column) largest = std::max(largest, v);
    // At least 1, so that a curve of zeros neither divides by zero nor blows tiny values up to
    // full height.
    double topValue = std::max(largest, 1.0);
    bool clipped = false;
    if (curve.threshold) {
        // Leaves room above the threshold line. With a threshold of 20 and a largest value of 10
        // the scale ends at 25, and the line sits at four fifths of the height.
        topValue = std::max(topValue, *curve.threshold * 1.25);
        // One extreme peak would press everything near the threshold flat, so the scale is cut and
        // higher values are drawn at the top edge. A threshold of zero is excluded because it
        // would make the scale zero.
        if (*curve.threshold > 0 && largest > *curve.threshold * CLIP_AT_THRESHOLD_TIMES) {
            topValue = *curve.threshold * CLIP_AT_THRESHOLD_TIMES;
            clipped = true;
        }
    }
    const int h = g.panelHeight;
    auto y = [&](double v) { return top + h - std::clamp(v / topValue, 0.0, 1.0) * h; };
    const bool main = g.plotId != nullptr;

    svg += "<rect class=\"panel\" x=\"" + std::to_string(g.plotLeft) + "\" y=\"" + std::to_string(top) + "\" width=\"" +
           std::to_string(g.plotWidth) + "\" height=\"" + std::to_string(h) + "\"/>";
    rowLabel(svg, g, top, main ? h / 2 : h, curve.title);
    const std::string right = std::to_string(g.plotLeft - 6);
    svg += "<text class=\"scale-label\" x=\"" + right + "\" y=\"" + std::to_string(top + h) +
           "\" text-anchor=\"end\">0</text>";
    if (main) {
        svg += "<text class=\"scale-label axis-top\" x=\"" + right + "\" y=\"" + std::to_string(top + 9) +
               "\" text-anchor=\"end\">" + (clipped ? "clipped at " : "") + shortNumber(topValue, 1) + "</text>";
        svg += "<text class=\"scale-label\" x=\"" + right + "\" y=\"" + std::to_string(top + h / 2 + 14) +
               "\" text-anchor=\"end\">max " + shortNumber(largest, 1) + curve.unit + "</text>";
    }
    if (clipped)
        svg += "<line class=\"clip\" x1=\"" + std::to_string(g.plotLeft) + "\" y1=\"" + std::to_string(top) +
               "\" x2=\"" + std::to_string(g.plotLeft + g.plotWidth) + "\" y2=\"" + std::to_string(top) + "\"/>";

    const std::string path = pathOf(g, column, y);
    if (!path.empty())
        svg += std::string("<path class=\"curve") + (curve.alsoNeeded ? " faint" : "") + "\" d=\"" + path + "\"/>";
    if (curve.alsoNeeded) {
        // Uses the same y as the faint curve, so the strong one lies over it. In a column whose
        // highest frame does not pass, the strong curve runs lower, at the highest frame that
        // does.
        const std::string strong = pathOf(g, columnPeaks(g, rows, curve, curve.alsoNeeded), y);
        if (!strong.empty()) svg += "<path class=\"curve strong\" d=\"" + strong + "\"/>";
    }
    if (curve.threshold) {
        const std::string ty = px(y(*curve.threshold));
        svg += "<line class=\"threshold\" x1=\"" + std::to_string(g.plotLeft) + "\" y1=\"" + ty + "\" x2=\"" +
               std::to_string(g.plotLeft + g.plotWidth) + "\" y2=\"" + ty + "\"/>";
        if (main)
            svg += "<text class=\"threshold-label\" x=\"" + std::to_string(g.plotLeft + g.plotWidth - 4) + "\" y=\"" +
                   px(y(*curve.threshold) - 3) + "\" text-anchor=\"end\">threshold " + shortNumber(*curve.threshold) +
                   curve.unit + "</text>";
    }
    // Goes through the rows rather than the columns, so each fired frame gets its own dot, even
    // where several share a column. A fired frame without a value for this curve gets none.
    for (const FrameMeasurement& row : rows) {
        if (!g.holds(row.ms)) continue;
        // The rule name is turned into a std::string so that its text is compared, not two
        // pointers.
        const bool fired =
            row.rule == curve.firingRule || (std::string(curve.firingRule) == RULE_TAPE && row.rule == RULE_BRAND);
        const auto v = curve.value(row);
        if (!fired || !v) continue;
        svg += "<circle class=\"fired\" cx=\"" + px(g.x(row.ms)) + "\" cy=\"" + px(y(*v)) + "\" r=\"" +
               (main ? "3" : "2") + "\"/>";
    }
}

std::vector<Curve> curvesOf(const TapeFolder& tape, const TimelineThresholds& thresholds, bool shortTitles) {
    std::vector<Curve> curves;
    // Without measurements the list is empty, and the picture ends below the two rows of marks.
    if (!tape.hasMeasurements) return curves;
    curves.push_back({shortTitles ? "Tape" : "Tape change",
                      [](const FrameMeasurement& r) { return r.tapeChangedPercent; }, thresholds.tapePercent, " %",
                      RULE_TAPE, brightnessJumped});
    // Shows the absolute jump, matching brightnessJumped; a negative value would be taken for an
    // empty column.
    curves.push_back({shortTitles ? "Jump" : "Brightness",
                      [](const FrameMeasurement& r) -> std::optional<double> {
                          if (!r.brightnessJump) return std::nullopt;
                          return std::fabs(*r.brightnessJump);
                      },
                      static_cast<double>(BRIGHTNESS_JUMP_LIMIT),
                      "",
                      RULE_TAPE,
                      {}});
    curves.push_back({"Capstan",
                      [](const FrameMeasurement& r) { return r.capstanChangedPercent; },
                      thresholds.capstanPercent,
                      " %",
                      RULE_CAPSTAN,
                      {}});
    return curves;
}

// The picture: axis, the two rows of marks, the panels.
std::string timelinePicture(const TapeFolder& tape, const Layout& g, const std::vector<Mark>& videoMarks,
                            const std::string& videoLabel, const std::vector<Curve>& curves, const std::string& id,
                            int ticks) {
    // Everything is stacked from the top, and the height follows from the number of curves. A
    // strip has its rows at 26 and 48 and its panels from 78; three panels of 44 + 14 make it 252
    // high.
    const int videoTop = AXIS_HEIGHT + 4;
    const int corvathTop = videoTop + g.rowHeight + ROW_GAP;
    const int panelsTop = corvathTop + g.rowHeight + PANEL_GAP;
    const int height = panelsTop + static_cast<int>(curves.size()) * (g.panelHeight + PANEL_GAP);

    const std::string cls = g.plotId ? "timeline" : "timeline strip";
    std::string svg = "<svg id=\"" + id + "\" class=\"" + cls + "\" xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
                      std::to_string(g.width) + "\" height=\"" + std::to_string(height) + "\" viewBox=\"0 0 " +
                      std::to_string(g.width) + " " + std::to_string(height) + "\" data-start-ms=\"" +
                      std::to_string(g.startMs) + "\" data-end-ms=\"" + std::to_string(g.endMs) + "\" role=\"img\">";
    svg += std::string("<rect ") + (g.plotId ? "id=\"" + std::string(g.plotId) + "\" " : "") + "class=\"plot\" x=\"" +
           std::to_string(g.plotLeft) + "\" y=\"" + std::to_string(videoTop) + "\" width=\"" +
           std::to_string(g.plotWidth) + "\" height=\"" + std::to_string(corvathTop + g.rowHeight - videoTop) + "\"/>";
    // Comes before the marks and panels so that the tick lines run behind them.
    axis(svg, g, height - PANEL_GAP + 4, ticks);
    rowLabel(svg, g, videoTop, g.rowHeight, videoLabel);
    const std::vector<Mark> corvath = corvathMarks(tape, g);
    // The number counts every Corvath entry, including those without an instant, so it can exceed
    // the marks shown.
    rowLabel(svg, g, corvathTop, g.rowHeight,
             g.plotId ? "Corvath (" + std::to_string(tape.corvath.size()) + ")" : "Corvath");
    markRow(svg, g, videoMarks, 'v', videoTop);
    markRow(svg, g, corvath, 'a', corvathTop);
    int top = panelsTop;
    for (const Curve& curve : curves) {
        panel(svg, g, tape.measurements, curve, top);
        top += g.panelHeight + PANEL_GAP;
    }
    return svg + "</svg>";
}

}  // namespace

std::string timelineSvg(const TapeFolder& tape, const std::vector<ReportEvent>& events, long long durationMs,
                        const TimelineThresholds& thresholds) {
    Layout g = MAIN_LAYOUT;
    // A duration of zero or less becomes 1 ms, which keeps the span from being empty.
    g.endMs = std::clamp(durationMs, 1LL, MAX_TAPE_MS);
    std::vector<Mark> marks;
    for (const ReportEvent& event : events) {
        if (!event.firstMs) continue;
        // Event entries are indices into tape.video. An event with a first instant must have at
        // least one entry, as front() of an empty list is undefined.
        const ReportEntry& first = tape.video[event.entries.front()];
        const size_t n = event.entries.size();
        marks.push_back({*event.firstMs, "#" + eventAnchor(event), eventMarkAnchor(event),
                         "Event " + std::to_string(event.number + 1) + " " + escapeHtml(first.timeLabel) +
                             (n > 1 ? " (" + std::to_string(n) + " irregularities)" : ""),
                         false});
    }
    return timelinePicture(tape, g, marks, "Events (" + std::to_string(events.size()) + ")",
                           curvesOf(tape, thresholds, false), "timeline", 10);
}

std::string eventStripSvg(const TapeFolder& tape, const ReportEvent& event, long long durationMs,
                          const TimelineThresholds& thresholds) {
    Layout g = STRIP_LAYOUT;
    const long long end = std::clamp(durationMs, 1LL, MAX_TAPE_MS);
    // The margin is cut off at the start of the tape here and at its end below. An event without
    // instants is treated as lying at 0.
    g.startMs = std::max(0LL, static_cast<long long>(event.firstMs.value_or(0)) - EVENT_STRIP_MARGIN_MS);
    g.endMs = std::min(end, static_cast<long long>(event.lastMs.value_or(0)) + EVENT_STRIP_MARGIN_MS);
    // An event lying far enough past the given duration would put the start at or after the end,
    // so the strip gets a span of 1 ms.
    if (g.endMs <= g.startMs) g.endMs = g.startMs + 1;
    std::vector<Mark> marks;
    // Looks at all irregularities of the tape, not just this event's, so neighbours inside the
    // margin appear too. Their marks carry no id, since the marks of the main timeline hold the
    // ids that cards link to.
    for (const ReportEntry& e : tape.video)
        if (e.ms && g.holds(*e.ms))
            marks.push_back({*e.ms, "#v-" + std::to_string(e.index), "",
                             "#" + std::to_string(e.index) + " " + escapeHtml(e.timeLabel), false});
    return timelinePicture(tape, g, marks, "Video", curvesOf(tape, thresholds, true), "zoom-" + eventAnchor(event), 5);
}

std::string miniTimelineSvg(const TapeFolder& tape, const std::vector<ReportEvent>& events, long long durationMs) {
    constexpr int height = 16;
    // The plot starts at 0, so x is directly the pixel column. The name "mini" is not written out
    // as an id; being non-null, it makes holds accept every instant.
    const Layout g{
        MINI_TIMELINE_WIDTH, 0, MINI_TIMELINE_WIDTH, height, 0, 0, std::clamp(durationMs, 1LL, MAX_TAPE_MS), "mini"};
    std::string svg = "<svg class=\"mini-timeline\" xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
                      std::to_string(MINI_TIMELINE_WIDTH) + "\" height=\"" + std::to_string(height) +
                      "\" role=\"img\"><title>" + std::to_string(events.size()) + " events over " +
                      durationText(g.endMs) + "</title><rect class=\"plot\" x=\"0\" y=\"0\" width=\"" +
                      std::to_string(MINI_TIMELINE_WIDTH) + "\" height=\"" + std::to_string(height) + "\"/>";
    // One tick per pixel column and row at most: an index of a thousand tapes
    // stays small however many events each has.
    std::vector<bool> corvathAt(MINI_TIMELINE_WIDTH + 1, false), eventAt(MINI_TIMELINE_WIDTH + 1, false);
    auto tick = [&](std::vector<bool>& taken, long long ms, const char* cls, int y1, int y2) {
        const double x = g.x(ms);
        const auto column = static_cast<size_t>(x);
        // The first instant in a column wins: ticks at 40.2 and 40.9 share column 40, and only the
        // one at 40.2 is drawn. Events and Corvath entries have separate lists, so neither hides
        // the other.
        if (taken[column]) return;
        taken[column] = true;
        svg += std::string("<line class=\"") + cls + "\" x1=\"" + px(x) + "\" y1=\"" + std::to_string(y1) + "\" x2=\"" +
               px(x) + "\" y2=\"" + std::to_string(y2) + "\"/>";
    };
    for (const ReportEntry& e : tape.corvath)
        if (e.ms) tick(corvathAt, *e.ms, "mini-a", 11, height);
    for (const ReportEvent& event : events)
        if (event.firstMs) tick(eventAt, *event.firstMs, "mini-v", 0, 11);
    return svg + "</svg>";
}
