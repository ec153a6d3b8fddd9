/*
 * Builds the report page of one tape as a single HTML string. tapePageHtml works out the outcome,
 * the length and the events once, then appends one section after another, each made by a function
 * that returns finished HTML, or in some cases nothing when there is nothing to say. The sections
 * are tied together by anchors, so the ids written in one place must match the links written in
 * another. The two picture sheets share a PictureLoading that is used up as they are built, which
 * makes their order of calls part of the result. Values absent from the record become a dash, a
 * note or a fallback size instead of stopping the page.
 */
#include "report/tape_page.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <unordered_map>

#include "report/close_up.h"
#include "report/events.h"
#include "report/html_text.h"
#include "report/page_frame.h"
#include "report/robust_hint.h"
#include "report/timeline_svg.h"
#include "util/frame_measurements.h"
#include "util/tape_folder_layout.h"
#include "util/time_label.h"

using nlohmann::json;

namespace {

// Widths in page pixels. For the pictures of the sheets and of the areas the height is worked out
// by scaledHeight from the frame's proportions.
constexpr int VIDEO_THUMB_WIDTH = 300;
constexpr int CORVATH_THUMB_WIDTH = 220;
constexpr int CORVATH_SHEET_THUMB_WIDTH = 280;
constexpr int AREA_PICTURE_WIDTH = 420;

// Of a list or an object where text belongs, this much is shown.
constexpr size_t QUOTED_VALUE_LIMIT = 200;

// A value of the run record as page text.
std::string valueText(const json& value) {
    // Text is escaped here, so the result can go straight into the page and must not be escaped
    // again. A field the record lacks arrives as JSON null and reads "null".
    if (value.is_string()) return escapeHtml(value.get<std::string>());
    if (value.is_number_float()) return shortNumber(value.get<double>(), 3);
    // A whole number is shown as written, up to the size of any setting.
    if (value.is_number() && std::fabs(value.get<double>()) >= 1e9) return shortNumber(value.get<double>());
    // Cut before escaping: the other way round the cut could fall inside an entity such as &amp;
    // and leave half of it on the page.
    return escapeHtml(value.dump().substr(0, QUOTED_VALUE_LIMIT));
}

// Gives a shared null value for a missing key or for something that is not an object, so calls can
// be nested, as in field(field(record, "Parameters"), "Brands"), with a single type test at the
// end. The reference is tied to the object passed in.
const json& field(const json& object, const char* key) {
    static const json none;
    if (!object.is_object()) return none;
    auto found = object.find(key);
    return found == object.end() ? none : *found;
}

// Both parts are inserted as they are. The caller must hand over HTML that is already escaped,
// which is also what lets a value hold links and spans.
std::string row(const std::string& name, const std::string& valueHtml) {
    return "<tr><th>" + name + "</th><td>" + valueHtml + "</td></tr>\n";
}

struct PictureSize {
    int width, height;  // of the whole frame
};

PictureSize frameSize(const TapeFolder& tape) {
    const json& video = field(tape.runRecord, "Video");
    const json& w = field(video, "Width");
    const json& h = field(video, "Height");
    // Both sizes must be whole and above 0, because scaledHeight divides by the width.
    if (w.is_number_integer() && h.is_number_integer() && w.get<int>() > 0 && h.get<int>() > 0)
        return {w.get<int>(), h.get<int>()};
    // Without a usable size the thumbnails take the proportions of 16 to 9: 300 wide gives 169
    // high.
    return {1920, 1080};
}

// How the page's pictures load: the first ones (the first screens) at once, so
// that a screenshot, a printout or a PDF of the page shows them; a page with
// few pictures loads them all. The rest load when scrolled near, so that a
// page of thousands opens at once.
// (A picture decoded apart from the page's painting may be missing from a
// capture taken at once: only the lazy ones are decoded so.)
struct PictureLoading {
    // How many more pictures may load at once. It is shared by reference among the functions that
    // write pictures, so the count runs on across them.
    size_t eagerLeft;
    const char* next() {
        // Testing for 0 first keeps the unsigned count from wrapping round to a huge number, which
        // would make every later picture eager.
        if (eagerLeft == 0) return "loading=\"lazy\" decoding=\"async\"";
        --eagerLeft;
        return "loading=\"eager\"";
    }
};

// A page with at most this many pictures loads them all at once; a larger one
// the first EAGER_PICTURES (in page order).
constexpr size_t ALL_PICTURES_EAGER = 120;
// With 120 pictures in the folder they all load at once; with 121 only the first 24 do.
constexpr size_t EAGER_PICTURES = 24;

// An <img> of the picture in a link, width x height whatever the picture's own
// proportions (a picture of odd rows is shown at the frame's) (to the picture itself, or to href when
// given); a grey box saying so when the file is not there.
std::string thumbnail(const ReportEntry& e, int width, int height, const std::string& alt, PictureLoading& loading,
                      const std::string& href = "") {
    // Returns before loading.next() is called, so a missing picture does not use up one of the
    // eager places. The box has the size of the picture it stands for and keeps the layout
    // unchanged.
    if (!e.pictureExists)
        return "<div class=\"nopic\" style=\"width:" + std::to_string(width) + "px;height:" + std::to_string(height) +
               "px\">picture missing</div>";
    const std::string link = linkPath(e.picture);
    // next() must be called exactly once for a picture written, as every call takes one place. The
    // alternative text is escaped here, so callers pass it plain; href is inserted as given.
    return "<a href=\"" + (href.empty() ? link : href) + "\"><img class=\"thumb\" " + loading.next() + " src=\"" +
           link + "\" width=\"" + std::to_string(width) + "\" height=\"" + std::to_string(height) +
           "\" style=\"aspect-ratio:" + std::to_string(width) + "/" + std::to_string(height) + "\" alt=\"" +
           escapeHtml(alt) + "\"></a>";
}

int scaledHeight(int width, int pictureWidth, int pictureHeight) {
    // Multiplied as double, so the product cannot overflow an int and the fraction survives until
    // rounding: 300 x 1080 / 1920 is 168.75 and becomes 169. The minimum of 1 covers very flat
    // frames, whose height would round to 0.
    return std::max(1, static_cast<int>(std::lround(static_cast<double>(width) * pictureHeight / pictureWidth)));
}

std::string header(const TapeFolder& tape, const std::string& outcome) {
    const json& record = tape.runRecord;
    std::string html = "<header>\n<h1>" + escapeHtml(tape.tape) + " " + outcomeBadge(outcome) + "</h1>\n";
    html += "<div class=\"sub\">";
    // Without a record the program and times are unknown, so one sentence takes the place of the
    // whole line.
    if (record.is_object()) {
        html += valueText(field(record, "Program")) + " " + valueText(field(record, "Version")) + " &middot; started " +
                valueText(field(record, "Started")) + " &middot; ended " + valueText(field(record, "Ended"));
    } else {
        html += "No run record in this folder: the run did not get far enough, or was made by an older vistrel.";
    }
    html += "</div>\n</header>\n";
    return html;
}

// "11 irregularities in 5 events"
std::string eventCountText(const TapeFolder& tape, const std::vector<ReportEvent>& events) {
    const size_t n = tape.video.size();
    return std::to_string(n) + (n == 1 ? " irregularity" : " irregularities") + " in " + std::to_string(events.size()) +
           (events.size() == 1 ? " event" : " events");
}

// Either threshold may be empty. The texts then say that the record has none, and no value is
// marked as over it.
TimelineThresholds ruleThresholds(const TapeFolder& tape) {
    return {runParameter(tape, "TapeThresholdPercentual"), runParameter(tape, "CapstanThresholdPercentual")};
}

constexpr const char* NO_THRESHOLD = "(no threshold in the record)";

// Close-ups per event at most (a long run of firing frames is one event).
constexpr size_t MAX_CLOSE_UPS = 6;

// Counts by the file, not by missingReason: an entry whose picture was taken but whose file has
// since gone is counted too, although it has no reason. facts and corvathSheet subtract this from
// the size of the same list, so the difference cannot go below 0.
size_t withoutPicture(const TapeFolder& tape) {
    size_t count = 0;
    for (const ReportEntry& e : tape.corvath)
        if (!e.pictureExists) ++count;
    return count;
}

// Gathers the items first and writes the section around them only if there are any, so a tape
// without trouble shows no empty heading.
std::string attention(const TapeFolder& tape, const std::string& outcome) {
    std::string items;
    // The exit status comes from the record, so this item is left out for a tape without one, even
    // when its outcome is a failure.
    if (outcomeIsFailure(outcome) && tape.runRecord.is_object())
        items += "<li>The run ended with <b>" + escapeHtml(outcome) + "</b> (exit status " +
                 valueText(field(tape.runRecord, "ExitStatus")) + ").</li>\n";
    // A missing list arrives as null, and the type test skips it. Entries that are not text are
    // shown in their JSON form by valueText.
    const json& warnings = field(tape.runRecord, "Warnings");
    if (warnings.is_array())
        for (const json& w : warnings) items += "<li>" + valueText(w) + "</li>\n";
    for (const std::string& problem : tape.problems) items += "<li>" + escapeHtml(problem) + "</li>\n";
    // The link leads to the heading that missingCorvath writes under the same condition, so the
    // two tests must stay alike.
    if (const size_t missing = withoutPicture(tape); missing > 0)
        items += "<li><a href=\"#corvath-missing\">" + std::to_string(missing) + " of Corvath's " +
                 std::to_string(tape.corvath.size()) + " entries got no picture</a>.</li>\n";
    if (items.empty()) return "";
    return "<section class=\"attention\">\n<h2>Needs attention</h2>\n<ul>\n" + items + "</ul>\n</section>\n";
}

constexpr const char* COMPARISON_ROBUST = "robust (<code>vistrel --robust</code>)";
constexpr const char* COMPARISON_STANDARD = "standard";

// A measured number as page text, or a dash when the record does not give it.
std::string measuredText(const std::optional<double>& value, const char* unit = "") {
    // Four decimals at most are asked for, and the unit follows only a number. A dash stands for a
    // value that was never recorded or that was taken out as damaged.
    return value ? shortNumber(*value, 4) + unit : std::string("&ndash;");
}

// What the robust comparison measured over the scan (the record's "Robust").
std::string robustFacts(const TapeFolder& tape) {
    const json& measured = field(tape.runRecord, "Robust");
    // A run that was not robust and measured nothing gets no table. Either sign alone is enough: a
    // robust run without results is told so below, and recorded results are shown whatever the
    // parameter says.
    if (!robustRun(tape) && !measured.is_object()) return "";
    std::string html = "<table class=\"robust\">\n<caption>Robust comparison measured</caption>\n";
    if (!measured.is_object())
        return html + row("Not measured", "the run record has no &ldquo;Robust&rdquo; (the scan did not end)") +
               "</table>\n";
    // No key is given, because the number of patches stands directly under "Robust"; the gain and
    // noise values sit one level deeper.
    html += row("Still patches", measuredText(robustMeasured(tape, "Patches")));
    html += row("Camera gain", "<span class=\"gain\">" + measuredText(robustMeasured(tape, "Gain", "Low")) + " to " +
                                   measuredText(robustMeasured(tape, "Gain", "High")) + ", median " +
                                   measuredText(robustMeasured(tape, "Gain", "Median")) +
                                   "</span> (against the first frame)");
    html +=
        row("Noise", "<span class=\"noise\">median " + measuredText(robustMeasured(tape, "NoiseGreyLevels", "Median")) +
                         ", highest " + measuredText(robustMeasured(tape, "NoiseGreyLevels", "High")) +
                         "</span> grey levels (of the frames the capstan test compared)");
    html += row("Capstan tolerance", "<span class=\"tolerance\">" +
                                         measuredText(robustMeasured(tape, "ToleranceGreyLevels")) +
                                         "</span> grey levels (at the median noise)");
    html +=
        row("Brightness limit", "median " + measuredText(robustMeasured(tape, "BrightnessJumpLimit", "Median")) +
                                    ", highest " + measuredText(robustMeasured(tape, "BrightnessJumpLimit", "High")));
    return html + "</table>\n";
}

// The hint to analyse the tape again the robust way (see robust_hint.h).
std::string robustHint(const TapeFolder& tape) {
    const BrightnessFirings firings = brightnessFirings(tape);
    // The decision is left to suggestsRobustMode. The firings are counted once before it and used
    // both for the decision and for the wording.
    if (!suggestsRobustMode(tape, firings)) return "";
    // The count means frames when it comes from the measurements and listed irregularities
    // otherwise, so the sentence has to change with its source.
    const std::string what = firings.fromMeasurements
                                 ? "The tape rule fired at " + std::to_string(firings.count) + " frames"
                                 : std::to_string(firings.count) + " irregularities were found";
    // This sentence is added only when the deck was measured, as the numbers of its firings are
    // otherwise unknown.
    const std::optional<StillPatchCounts> deck = deckMeasured(tape);
    const std::string deckText = deck ? " The deck's still patches beside the tape changed too at " +
                                            std::to_string(deck->changed) + " of the " + std::to_string(deck->firings) +
                                            " firings, as they do when the light or the camera changes."
                                      : "";
    // The word "tenths" is fixed text while the number before it is ROBUST_HINT_PARTS, so the
    // sentence holds only as long as that constant is 10.
    return "<section class=\"hint\" id=\"robust-hint\">\n<h2>Try the robust mode</h2>\n<p>" + what + ", in " +
           std::to_string(firings.partsWithFirings) + " of the " + std::to_string(ROBUST_HINT_PARTS) +
           " tenths of the video." + deckText +
           " Irregularities spread this evenly over a tape usually come from the camera "
           "(auto-exposure, flicker, sensor noise, glints) rather than from splices or leaders. If the cards show none "
           "there, analyse the tape again with <code>vistrel --robust</code>, which takes the camera's light, "
           "noise and motion out of the comparison.</p>\n</section>\n";
}

std::string facts(const TapeFolder& tape, const std::string& outcome, long long durationMs,
                  const std::vector<ReportEvent>& events) {
    const json& record = tape.runRecord;
    const json& video = field(record, "Video");
    const size_t corvathPictures = tape.corvath.size() - withoutPicture(tape);
    std::string html = "<div class=\"facts\">\n<table>\n<caption>Run</caption>\n";
    html += row("Outcome", outcomeBadge(outcome));
    if (record.is_object()) html += row("Exit status", valueText(field(record, "ExitStatus")));
    html += row("Irregularities in the video", "<a href=\"#sheet\">" + eventCountText(tape, events) + "</a>");
    html += row("Corvath entries", "<a href=\"#corvath\">" + std::to_string(tape.corvath.size()) + "</a>, " +
                                       std::to_string(corvathPictures) + " with picture");
    if (video.is_object()) {
        html += row("Video", valueText(field(video, "Width")) + " &times; " + valueText(field(video, "Height")) +
                                 " px, " + valueText(field(video, "FramesPerSecond")) + " frames/s");
    }
    // The test asks for the recorded length because durationMs always has a value, if need be a
    // fallback. When the record has a length, durationMs is that same number. The cast fits:
    // MAX_TAPE_MS is 360,000,000, well below the largest 32-bit int.
    if (recordedDurationMs(tape))
        html += row("Duration",
                    escapeHtml(getTimeLabel(static_cast<int>(durationMs))) + " (" + durationText(durationMs) + ")");
    else
        html += row("Duration",
                    "not known: the run did not read the video (the timeline spans the latest instant "
                    "an entry names)");
    const json& areas = field(record, "Areas");
    if (areas.is_object()) html += row("Areas from", valueText(field(areas, "Source")));
    if (record.is_object())
        html += row("Comparison", robustRun(tape) ? std::string(COMPARISON_ROBUST) : std::string(COMPARISON_STANDARD));
    // Left out for a robust run, whose own patches appear in the table of robustFacts. A count of
    // 0 patches means no comparison took place, so it is worded that way instead of as "changed at
    // 0 of 0".
    if (const std::optional<StillPatchCounts> still = stillPatchCounts(tape); still && !robustRun(tape))
        html += row("Deck at the firings",
                    still->patches == 0 ? std::string("not compared: no still patch of the deck was found")
                                        : "<span class=\"still-patches\">changed at " + std::to_string(still->changed) +
                                              " of " + std::to_string(still->firings) + " tape-rule firings</span> (" +
                                              std::to_string(still->patches) + " still patches beside the tape)");
    // Tells a file without usable rows, shown with 0 frames, from no file at all, where the option
    // that writes one is named.
    html += row("Measurements", tape.hasMeasurements ? std::string(MEASUREMENTS_FILE) + " (" +
                                                           std::to_string(tape.measurements.size()) + " frames)"
                                                     : "none (run vistrel with --measurements)");
    html += "</table>\n";

    const json& parameters = field(record, "Parameters");
    if (parameters.is_object()) {
        html += "<table>\n<caption>Parameters</caption>\n";
        // Every parameter is listed, also those unknown to this code. A json object keeps its keys
        // sorted by default, so the rows come in alphabetical order and not in the order of the
        // record. Keys are escaped like values, since both come from the file.
        for (auto it = parameters.begin(); it != parameters.end(); ++it)
            html += row(escapeHtml(it.key()), valueText(it.value()));
        html += "</table>\n";
    }
    html += robustFacts(tape);
    if (tape.hasAreaPicture) {
        // This picture does not go through PictureLoading: it has no loading attribute and takes
        // none of the eager places. Its height follows the frame's proportions so that the browser
        // can reserve the space before it has loaded.
        const PictureSize size = frameSize(tape);
        const std::string link = linkPath(AREAS_PICTURE_FILE);
        html += "<figure><a href=\"" + link + "\"><img class=\"thumb\" src=\"" + link + "\" width=\"" +
                std::to_string(AREA_PICTURE_WIDTH) + "\" height=\"" +
                std::to_string(scaledHeight(AREA_PICTURE_WIDTH, size.width, size.height)) +
                "\" alt=\"Processing areas\"></a><figcaption>Processing areas found in the middle frame (" +
                AREAS_PICTURE_FILE + ")</figcaption></figure>\n";
    } else {
        html += "<p class=\"none\">No picture of the processing areas (" + std::string(AREAS_PICTURE_FILE) + ").</p>\n";
    }
    html += "</div>\n";
    return html;
}

// The result is HTML with the greater-than sign already written as an entity, so it must not be
// escaped. Without a threshold the unit is dropped too.
std::string thresholdText(const std::optional<double>& threshold, const char* unit) {
    return threshold ? "&gt; " + shortNumber(*threshold) + unit : std::string(NO_THRESHOLD);
}

bool tapeHasBrands(const TapeFolder& tape) {
    // The type is tested before the conversion because checkRunRecord does not look at "Brands",
    // and get<bool>() would throw on another type.
    const json& brands = field(field(tape.runRecord, "Parameters"), "Brands");
    return brands.is_boolean() && brands.get<bool>();
}

// The rules as they decide, with this tape's numbers.
std::string ruleLegend(const TapeFolder& tape) {
    // The thresholds are read from this tape's record and not from any default, so the legend
    // agrees with the dashed lines, which are drawn from the same values.
    const TimelineThresholds t = ruleThresholds(tape);
    std::string html =
        "<p class=\"legend rules\"><b>How a frame fires</b> (this tape's thresholds, after the "
        "raise): the <b>tape rule</b> needs a tape change " +
        thresholdText(t.tapePercent, " %") + " <b>and</b> a brightness jump &gt; " +
        shortNumber(BRIGHTNESS_JUMP_LIMIT) +
        " (the tape curve is faint where the brightness did not jump: no frame there could fire)";
    // The brand rule is explained only for a tape analysed with brands, since the text would
    // otherwise describe a rule that could not have fired.
    if (tapeHasBrands(tape))
        html +=
            "; with brands, the first tape change over its threshold more than 5 s after the start fires once "
            "without the jump (<b>brand rule</b>)";
    html += "; the <b>capstan rule</b> (end of tape, last minute only, until it fires once) needs a capstan change " +
            thresholdText(t.capstanPercent, " %") + ". A panel whose values go far above its threshold is clipped at " +
            shortNumber(CLIP_AT_THRESHOLD_TIMES) + " times the threshold (its top value written).</p>\n";
    return html;
}

// The drawing and the legend get the same thresholds. The heading's id is what the "whole
// timeline" links of the cards lead to.
std::string timeline(const TapeFolder& tape, const std::vector<ReportEvent>& events, long long durationMs) {
    std::string html = "<h2 id=\"timeline-heading\">Timeline</h2>\n<div class=\"timeline-box\">" +
                       timelineSvg(tape, events, durationMs, ruleThresholds(tape)) + "</div>\n";
    html +=
        "<p class=\"legend\"><span class=\"key v\"></span>event found in the video (irregularities less than " +
        shortNumber(EVENT_GAP_MS / 1000.0) +
        " s apart are one event)<span class=\"key a\"></span>Corvath entry<span class=\"key missing\"></span>Corvath "
        "entry without picture; a number beside a mark: marks that share its place (it links to the first)";
    // Curves and rules are explained only when there is a measurements file to draw them from.
    if (tape.hasMeasurements)
        html += " &middot; curves: largest value per pixel column; dashed: threshold; dots: frames that fired";
    html += ". Click a mark to go to its card; each card has the ten seconds around its event.</p>\n";
    if (tape.hasMeasurements) html += ruleLegend(tape);
    return html;
}

std::string missingCorvath(const TapeFolder& tape) {
    // Nothing is written when every entry has its picture, heading included; attention leaves out
    // its link in that case.
    if (withoutPicture(tape) == 0) return "";
    std::string html = "<h2 id=\"corvath-missing\">Corvath entries without picture (" +
                       std::to_string(withoutPicture(tape)) +
                       ")</h2>\n<table>\n<tr><th class=\"num\">#</th>"
                       "<th>TimeLabel</th><th>Identifier</th><th>Why</th></tr>\n";
    for (const ReportEntry& e : tape.corvath) {
        if (e.pictureExists) continue;
        // An empty reason means that readCorvathEntries found the "a" entry made for this one, so
        // a picture was recorded but its file is not there.
        const std::string why = e.missingReason.empty() ? "its picture file is missing" : e.missingReason;
        // The row takes the same kind of id as a card in corvathSheet. An entry goes into one of
        // the two by pictureExists, so the id stays unique on the page and a link to it works in
        // either case.
        html += "<tr id=\"a-" + std::to_string(e.index) + "\"><td class=\"num\">" + std::to_string(e.index) +
                "</td><td class=\"mono\">" + escapeHtml(e.timeLabel) + "</td><td class=\"mono\">" + escapeHtml(e.id) +
                "</td><td>" + escapeHtml(why) +
                (e.timeLabelErrorPrinted ? " (console: &ldquo;TimeLabel error for Corvath Irregularity " +
                                               std::to_string(e.index) + ".&rdquo;)"
                                         : std::string()) +
                "</td></tr>\n";
    }
    return html + "</table>\n";
}

// The row of the measurements file of each video entry: the row at its
// instant in which a rule fired.
std::unordered_map<int, const FrameMeasurement*> firedRows(const TapeFolder& tape) {
    // The pointers lead into tape.measurements, so the map is good only while that list is
    // unchanged. emplace does not overwrite: if two rows of one instant fired, the first in the
    // file is kept.
    std::unordered_map<int, const FrameMeasurement*> rows;
    for (const FrameMeasurement& m : tape.measurements)
        if (!m.rule.empty()) rows.emplace(m.ms, &m);
    return rows;
}

// The measured frame number is exact. Without a row it is estimated and marked as such: 2000 ms at
// 25 frames per second gives about 50. With neither a rate nor an instant the cell stays empty.
std::string frameText(const ReportEntry& e, const FrameMeasurement* measured, double fps) {
    if (measured) return std::to_string(measured->frame);
    if (e.ms && fps > 0) return "&asymp; " + std::to_string(std::lround(*e.ms * fps / 1000.0));
    return "";
}

// A value of the row, marked when it passes its limit.
std::string valueCell(const char* cls, const std::optional<double>& value, int decimals, bool over) {
    // A value that was not measured shows a dash and is not marked, whatever over says. The limit
    // itself is judged by the caller, as it differs from column to column.
    if (!value) return std::string("<td class=\"num ") + cls + "\">&ndash;</td>";
    return std::string("<td class=\"num ") + cls + (over ? " over" : "") + "\">" + shortNumber(*value, decimals) +
           "</td>";
}

// Why the rule named fired, in words with the tape's own numbers.
std::string ruleText(const std::string& rule, const TimelineThresholds& t) {
    // Returns HTML, since the thresholds are already in that form. A rule name that is not one of
    // the three is shown as written, which is why that last case alone needs escaping.
    if (rule == RULE_TAPE)
        return "tape rule: tape change " + thresholdText(t.tapePercent, " %") + " and brightness jump &gt; " +
               shortNumber(BRIGHTNESS_JUMP_LIMIT);
    if (rule == RULE_BRAND)
        return "brand rule: tape change " + thresholdText(t.tapePercent, " %") +
               ", once, more than 5 s after the start, with or without a brightness jump";
    if (rule == RULE_CAPSTAN)
        return "capstan rule (end of tape): capstan change " + thresholdText(t.capstanPercent, " %");
    return escapeHtml(rule);
}

std::string framesTable(const TapeFolder& tape, const ReportEvent& event,
                        const std::unordered_map<int, const FrameMeasurement*>& fired, const TimelineThresholds& t) {
    // The rate is 0 when unknown, and frameText then gives no estimate.
    const double fps = tapeFramesPerSecond(tape);
    std::string html =
        "<table class=\"frames\"><tr><th class=\"num\">#</th><th>TimeLabel</th><th "
        "class=\"num\">Frame</th><th>Rule</th><th class=\"num\">Tape change<br>" +
        thresholdText(t.tapePercent, " %") + "</th><th class=\"num\">Brightness jump<br>&gt; " +
        shortNumber(BRIGHTNESS_JUMP_LIMIT) + "</th><th class=\"num\">Capstan<br>" +
        thresholdText(t.capstanPercent, " %") + "</th></tr>\n";
    for (size_t i : event.entries) {
        const ReportEntry& e = tape.video[i];
        // An entry without an instant gets the map's end, the same as an instant with no fired
        // row, so a single test covers both.
        const auto found = e.ms ? fired.find(*e.ms) : fired.end();
        const FrameMeasurement* m = found == fired.end() ? nullptr : found->second;
        // The "v-" id uses the entry's index among the video entries, which is unique over all
        // events.
        html += "<tr id=\"v-" + std::to_string(e.index) + "\" class=\"frame-row\"><td class=\"num\">" +
                std::to_string(e.index) + "</td><td class=\"mono label\">" + escapeHtml(e.timeLabel) +
                "</td><td class=\"num frame\">" + frameText(e, m, fps) + "</td>";
        // Four columns in one cell: the rule and the three values. The text tells a missing row in
        // an existing file from a run that wrote no file.
        if (!m) {
            html += "<td class=\"rule\" colspan=\"4\">" +
                    std::string(tape.hasMeasurements ? "no row of this instant in " : "not measured: no ") +
                    MEASUREMENTS_FILE + "</td></tr>\n";
            continue;
        }
        // Marked only when both value and threshold are known and the value is strictly greater,
        // as the rules in the legend say. A mark shows that this limit was passed, not that the
        // rule fired.
        const bool tapeOver = m->tapeChangedPercent && t.tapePercent && *m->tapeChangedPercent > *t.tapePercent;
        // The absolute value is compared, so a fall in brightness is marked like a rise of the
        // same size, while the cell shows the number with its sign.
        const bool jumpOver = m->brightnessJump && std::fabs(*m->brightnessJump) > BRIGHTNESS_JUMP_LIMIT;
        const bool capstanOver =
            m->capstanChangedPercent && t.capstanPercent && *m->capstanChangedPercent > *t.capstanPercent;
        html += "<td class=\"rule\">" + escapeHtml(m->rule) + "</td>" +
                valueCell("tape-change", m->tapeChangedPercent, 3, tapeOver) +
                valueCell("brightness-jump", m->brightnessJump, 0, jumpOver) +
                valueCell("capstan-change", m->capstanChangedPercent, 3, capstanOver) + "</tr>\n";
    }
    return html + "</table>\n";
}

std::string eventHead(const TapeFolder& tape, const ReportEvent& event) {
    // The event must hold at least one entry, since front() on an empty list is undefined. Its
    // first entry gives the time in the heading.
    const ReportEntry& first = tape.video[event.entries.front()];
    const size_t n = event.entries.size();
    std::string html = "<div class=\"card-head\"><span class=\"time\">" + escapeHtml(first.timeLabel) +
                       "</span>Event " + std::to_string(event.number + 1) + " &middot; " + std::to_string(n) +
                       (n == 1 ? " irregularity" : " irregularities");
    // Left out for a single instant, where the length would read 0 ms. An event from 12000 to
    // 12480 says "over 480 ms".
    if (event.firstMs && event.lastMs && *event.lastMs > *event.firstMs)
        html += " over " + std::to_string(*event.lastMs - *event.firstMs) + " ms";
    // Without an instant the event has no place on the timeline, so there is no mark to link to.
    if (event.firstMs)
        html += " <span class=\"to-timeline\"><a href=\"#" + eventMarkAnchor(event) + "\">on the timeline</a></span>";
    return html + "</div>\n";
}

// The rules that fired in the event, each once, in words.
std::string eventRules(const TapeFolder& tape, const ReportEvent& event,
                       const std::unordered_map<int, const FrameMeasurement*>& fired, const TimelineThresholds& t) {
    // A list searched from the start instead of a set, so the rules appear in the order in which
    // they first fired in the event. There are few of them, so the search costs nothing.
    std::vector<std::string> rules;
    for (size_t i : event.entries) {
        const ReportEntry& e = tape.video[i];
        const auto found = e.ms ? fired.find(*e.ms) : fired.end();
        if (found == fired.end()) continue;
        if (std::find(rules.begin(), rules.end(), found->second->rule) == rules.end())
            rules.push_back(found->second->rule);
    }
    std::string html;
    for (const std::string& rule : rules)
        html += "<div class=\"fired-rule\">Fired by the " + ruleText(rule, t) + "</div>";
    return html;
}

// Close-ups of the tape area of every frame of the event (the first
// MAX_CLOSE_UPS), and of the capstan area where the capstan rule fired.
std::string eventCloseUps(const TapeFolder& tape, const ReportEvent& event,
                          const std::unordered_map<int, const FrameMeasurement*>& fired, PictureLoading& loading) {
    // The areas are given in pixels of the full frame, so without the frame's size a close-up
    // cannot be placed.
    if (!tape.frameWidth || !tape.frameHeight) return "";
    std::string html;
    size_t shown = 0;
    for (size_t i : event.entries) {
        const ReportEntry& e = tape.video[i];
        // Entries without a picture are passed over and do not count towards the limit, so the
        // close-ups come from the first six entries that have one.
        if (!e.pictureExists || shown == MAX_CLOSE_UPS) continue;
        ++shown;
        const auto found = e.ms ? fired.find(*e.ms) : fired.end();
        // The capstan close-up depends on the rule that fired, not on the value: a capstan change
        // over its threshold is not enough. Without a measurements row the rule is unknown and
        // only the tape area is shown.
        const bool capstan = found != fired.end() && found->second->rule == RULE_CAPSTAN;
        const std::string link = linkPath(e.picture);
        const std::string name = "#" + std::to_string(e.index) + " " + e.timeLabel;
        // The two areas are tested apart, because the record may give one and lack the other. A
        // frame that shows both takes two places from the loading count.
        if (tape.tapeArea)
            html += "<figure class=\"closeup-figure tape-closeup\" data-entry=\"" + std::to_string(e.index) + "\">" +
                    closeUpHtml(link, *tape.tapeArea, *tape.frameWidth, *tape.frameHeight, "Tape area, " + name,
                                loading.next()) +
                    "<figcaption>" + escapeHtml(name) + ": tape area, full resolution</figcaption></figure>";
        if (capstan && tape.capstanArea)
            html += "<figure class=\"closeup-figure capstan-closeup\" data-entry=\"" + std::to_string(e.index) + "\">" +
                    closeUpHtml(link, *tape.capstanArea, *tape.frameWidth, *tape.frameHeight, "Capstan area, " + name,
                                loading.next()) +
                    "<figcaption>" + escapeHtml(name) + ": capstan area, full resolution</figcaption></figure>";
    }
    // Empty when no entry has a picture or when the areas are missing; the empty box is then left
    // out.
    if (html.empty()) return "";
    // The note appears only when the limit was reached and the event has more entries than were
    // shown.
    if (event.entries.size() > shown && shown == MAX_CLOSE_UPS)
        html += "<p class=\"none\">Close-ups of the first " + std::to_string(MAX_CLOSE_UPS) + " frames.</p>";
    return "<div class=\"closeups\">" + html + "</div>\n";
}

std::string contactSheet(const TapeFolder& tape, const std::vector<ReportEvent>& events, long long durationMs,
                         PictureLoading& loading) {
    std::string html =
        "<h2 id=\"sheet\">Irregularities found in the video (" + eventCountText(tape, events) + ")</h2>\n";
    if (tape.video.empty()) return html + "<p class=\"none\">None.</p>\n";
    if (!tape.tapeArea && !tape.video.empty())
        html +=
            "<p class=\"none\">No close-ups: the run record does not give the areas (they come with "
            "<code>vistrel --measurements</code>).</p>\n";
    // The heights are worked out once, as they are the same for all cards of the page.
    const PictureSize size = frameSize(tape);
    // The saved picture holds the frame's odd rows: shown at the frame's
    // proportions, not squashed to half its height.
    const int videoThumbHeight = scaledHeight(VIDEO_THUMB_WIDTH, size.width, size.height);
    const int corvathThumbHeight = scaledHeight(CORVATH_THUMB_WIDTH, size.width, size.height);
    // Built once before the loop and handed to the functions of each card, so the measurements are
    // not searched again for every event.
    const auto fired = firedRows(tape);
    const TimelineThresholds t = ruleThresholds(tape);
    const std::vector<size_t> byTime = corvathPicturesByTime(tape);

    html += "<div class=\"sheet\">\n";
    for (const ReportEvent& event : events) {
        const ReportEntry& first = tape.video[event.entries.front()];
        // The card's id is what a mark on the timeline links to, so both must come from
        // eventAnchor.
        html += "<div class=\"card event\" id=\"" + eventAnchor(event) + "\">" + eventHead(tape, event) +
                eventRules(tape, event, fired, t) + framesTable(tape, event, fired, t);
        html += "<div class=\"ids\">";
        for (size_t i : event.entries)
            html += "<div>#" + std::to_string(tape.video[i].index) + " <span class=\"mono\">" +
                    escapeHtml(tape.video[i].id) + "</span></div>";
        html += "</div>\n" + eventCloseUps(tape, event, fired, loading);
        // The event's number starts at 0, so exactly the first MAX_EVENT_STRIPS events can have a
        // strip. Later ones go without, which bounds the size of a page with very many events.
        if (event.firstMs && static_cast<size_t>(event.number) < MAX_EVENT_STRIPS)
            html += "<div class=\"strip-box\">" + eventStripSvg(tape, event, durationMs, t) +
                    "<div class=\"strip-caption\">" + shortNumber(EVENT_STRIP_MARGIN_MS / 1000.0) +
                    " s on either side; <a href=\"#timeline-heading\">whole timeline</a></div></div>\n";
        html += "<div class=\"pics\"><figure>" +
                thumbnail(first, VIDEO_THUMB_WIDTH, videoThumbHeight, "Irregularity " + first.timeLabel, loading) +
                "<figcaption>#" + std::to_string(first.index) + ", whole frame (odd rows)</figcaption></figure>";
        // The pair is looked for around the first entry of the event, not around its middle or
        // end. Without an instant there is nothing to compare, and the box for no picture is
        // shown.
        const auto pair = first.ms ? closestCorvathPicture(tape, byTime, *first.ms, CORVATH_PAIR_MS) : std::nullopt;
        if (pair) {
            const ReportEntry& a = tape.corvath[*pair];
            // Both instants are known here, as byTime holds only entries with one. Corvath's 10500
            // against 10000 in the video gives +500; a negative number brings its own sign, so
            // only the plus is added by hand.
            const long long delta = static_cast<long long>(*a.ms) - *first.ms;
            // Given to thumbnail as the link, so a click leads to Corvath's card and not to the
            // picture file. That card exists, because byTime lists only entries whose picture is
            // there.
            const std::string entry = "#a-" + std::to_string(a.index);
            html += "<figure class=\"corvath-pair\">" +
                    thumbnail(a, CORVATH_THUMB_WIDTH, corvathThumbHeight, "Corvath " + a.timeLabel, loading, entry) +
                    "<figcaption><a href=\"" + entry + "\">Corvath #" + std::to_string(a.index) + "</a> " +
                    escapeHtml(a.timeLabel) + " (" + (delta >= 0 ? "+" : "") + std::to_string(delta) +
                    " ms)</figcaption></figure>";
        } else {
            // The "1 s" is fixed text while the search uses CORVATH_PAIR_MS, so the two have to be
            // changed together.
            html += "<div class=\"nopic\" style=\"width:" + std::to_string(CORVATH_THUMB_WIDTH) +
                    "px;height:" + std::to_string(corvathThumbHeight) + "px\">no Corvath picture<br>within 1 s</div>";
        }
        html += "</div></div>\n";
    }
    return html + "</div>\n";
}

std::string corvathSheet(const TapeFolder& tape, PictureLoading& loading) {
    std::string html = "<h2 id=\"corvath\">Corvath's entries with picture (" +
                       std::to_string(tape.corvath.size() - withoutPicture(tape)) + " of " +
                       std::to_string(tape.corvath.size()) + ")</h2>\n";
    const PictureSize size = frameSize(tape);
    const int height = scaledHeight(CORVATH_SHEET_THUMB_WIDTH, size.width, size.height);
    // The cards are collected before the surrounding box is written, so that a list without
    // pictures ends in "None." instead of an empty box. Entries without picture are skipped here
    // and listed by missingCorvath.
    std::string cards;
    for (const ReportEntry& e : tape.corvath) {
        if (!e.pictureExists) continue;
        cards += "<div class=\"card\" id=\"a-" + std::to_string(e.index) +
                 "\"><div class=\"card-head\"><span "
                 "class=\"time\">" +
                 escapeHtml(e.timeLabel) + "</span>#" + std::to_string(e.index) + "</div><div class=\"mono\">" +
                 escapeHtml(e.id) + "</div><div class=\"pics\">" +
                 thumbnail(e, CORVATH_SHEET_THUMB_WIDTH, height, "Corvath " + e.timeLabel, loading) + "</div></div>\n";
    }
    if (cards.empty()) return html + "<p class=\"none\">None.</p>\n";
    return html + "<div class=\"corvath-sheet\">\n" + cards + "</div>\n";
}

}  // namespace

std::string tapePageHtml(const TapeFolder& tape, const std::string& writtenBy) {
    const std::string outcome = tapeOutcome(tape);
    const long long durationMs = tapeDurationMs(tape);
    // The events refer to the video entries by their place in tape.video, so that list must stay
    // unchanged until the page is finished.
    const std::vector<ReportEvent> events = groupEvents(tape.video);
    // Counts the pictures of the folder, not the times they are shown: a Corvath picture can
    // appear as a pair and again in its own sheet, and a video picture also as close-ups.
    size_t pictures = 0;
    for (const auto* list : {&tape.video, &tape.corvath})
        for (const ReportEntry& e : *list) pictures += e.pictureExists ? 1 : 0;
    // SIZE_MAX stands for no limit, so a small page stays eager even when its pictures are shown
    // several times. Otherwise the 24 places go to the first pictures written.
    PictureLoading loading{pictures <= ALL_PICTURES_EAGER ? SIZE_MAX : EAGER_PICTURES};
    std::string page = pageStart(tape.tape + " - Vistrel report");
    page += header(tape, outcome);
    page += attention(tape, outcome);
    page += robustHint(tape);
    page += facts(tape, outcome, durationMs, events);
    page += timeline(tape, events, durationMs);
    page += missingCorvath(tape);
    // The two sheets must be built in the order in which they stand on the page, because the eager
    // places are given out as the calls are made. Building Corvath's sheet first would spend them
    // on pictures far down the page.
    page += contactSheet(tape, events, durationMs, loading);
    page += corvathSheet(tape, loading);
    page += pageEnd(writtenBy);
    return page;
}
