#include "report/tape_page.h"

#include <cmath>
#include <unordered_map>

#include "report/html_text.h"
#include "report/page_frame.h"
#include "report/timeline_svg.h"
#include "util/tape_folder_layout.h"
#include "util/time_label.h"

using nlohmann::json;

namespace {

constexpr int VIDEO_THUMB_WIDTH = 300;
constexpr int CORVATH_THUMB_WIDTH = 220;
constexpr int CORVATH_SHEET_THUMB_WIDTH = 280;
constexpr int AREA_PICTURE_WIDTH = 420;

// A value of the run record as page text.
std::string valueText(const json& value) {
    if (value.is_string()) return escapeHtml(value.get<std::string>());
    if (value.is_number_float()) return shortNumber(value.get<double>(), 3);
    return escapeHtml(value.dump());
}

const json& field(const json& object, const char* key) {
    static const json none;
    if (!object.is_object()) return none;
    auto found = object.find(key);
    return found == object.end() ? none : *found;
}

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
    if (w.is_number_integer() && h.is_number_integer() && w.get<int>() > 0 && h.get<int>() > 0)
        return {w.get<int>(), h.get<int>()};
    return {1920, 1080};
}

// An <img> of the picture, lazily loaded, in a link to the picture itself; a
// grey box saying so when the file is not there.
std::string thumbnail(const ReportEntry& e, int width, int height, const std::string& alt) {
    if (!e.pictureExists)
        return "<div class=\"nopic\" style=\"width:" + std::to_string(width) + "px;height:" + std::to_string(height) +
               "px\">picture missing</div>";
    const std::string link = linkPath(e.picture);
    return "<a href=\"" + link + "\"><img class=\"thumb\" loading=\"lazy\" decoding=\"async\" src=\"" + link +
           "\" width=\"" + std::to_string(width) + "\" height=\"" + std::to_string(height) + "\" alt=\"" +
           escapeHtml(alt) + "\"></a>";
}

int scaledHeight(int width, int pictureWidth, int pictureHeight) {
    return std::max(1, static_cast<int>(std::lround(static_cast<double>(width) * pictureHeight / pictureWidth)));
}

std::string header(const TapeFolder& tape, const std::string& outcome) {
    const json& record = tape.runRecord;
    std::string html = "<header>\n<h1>" + escapeHtml(tape.tape) + " " + outcomeBadge(outcome) + "</h1>\n";
    html += "<div class=\"sub\">";
    if (record.is_object()) {
        html += valueText(field(record, "Program")) + " " + valueText(field(record, "Version")) + " &middot; started " +
                valueText(field(record, "Started")) + " &middot; ended " + valueText(field(record, "Ended"));
    } else {
        html += "No run record in this folder: the run did not get far enough, or was made by an older vistrel.";
    }
    html += "</div>\n</header>\n";
    return html;
}

size_t withoutPicture(const TapeFolder& tape) {
    size_t count = 0;
    for (const ReportEntry& e : tape.corvath)
        if (!e.pictureExists) ++count;
    return count;
}

std::string attention(const TapeFolder& tape, const std::string& outcome) {
    std::string items;
    if (outcomeIsFailure(outcome) && tape.runRecord.is_object())
        items += "<li>The run ended with <b>" + escapeHtml(outcome) + "</b> (exit status " +
                 valueText(field(tape.runRecord, "ExitStatus")) + ").</li>\n";
    const json& warnings = field(tape.runRecord, "Warnings");
    if (warnings.is_array())
        for (const json& w : warnings) items += "<li>" + valueText(w) + "</li>\n";
    for (const std::string& problem : tape.problems) items += "<li>" + escapeHtml(problem) + "</li>\n";
    if (const size_t missing = withoutPicture(tape); missing > 0)
        items += "<li><a href=\"#corvath-missing\">" + std::to_string(missing) + " of Corvath's " +
                 std::to_string(tape.corvath.size()) + " entries got no picture</a>.</li>\n";
    if (items.empty()) return "";
    return "<section class=\"attention\">\n<h2>Needs attention</h2>\n<ul>\n" + items + "</ul>\n</section>\n";
}

std::string facts(const TapeFolder& tape, const std::string& outcome, long long durationMs) {
    const json& record = tape.runRecord;
    const json& video = field(record, "Video");
    const size_t corvathPictures = tape.corvath.size() - withoutPicture(tape);
    std::string html = "<div class=\"facts\">\n<table>\n<caption>Run</caption>\n";
    html += row("Outcome", outcomeBadge(outcome));
    if (record.is_object()) html += row("Exit status", valueText(field(record, "ExitStatus")));
    html += row("Irregularities in the video", "<a href=\"#sheet\">" + std::to_string(tape.video.size()) + "</a>");
    html += row("Corvath entries", "<a href=\"#corvath\">" + std::to_string(tape.corvath.size()) + "</a>, " +
                                       std::to_string(corvathPictures) + " with picture");
    if (video.is_object()) {
        html += row("Video", valueText(field(video, "Width")) + " &times; " + valueText(field(video, "Height")) +
                                 " px, " + valueText(field(video, "FramesPerSecond")) + " frames/s");
    }
    html +=
        row("Duration", escapeHtml(getTimeLabel(static_cast<int>(durationMs))) + " (" + durationText(durationMs) + ")");
    const json& areas = field(record, "Areas");
    if (areas.is_object()) html += row("Areas from", valueText(field(areas, "Source")));
    html += row("Measurements", tape.hasMeasurements ? std::string(MEASUREMENTS_FILE) + " (" +
                                                           std::to_string(tape.measurements.size()) + " frames)"
                                                     : "none (run vistrel with --measurements)");
    html += "</table>\n";

    const json& parameters = field(record, "Parameters");
    if (parameters.is_object()) {
        html += "<table>\n<caption>Parameters</caption>\n";
        for (auto it = parameters.begin(); it != parameters.end(); ++it)
            html += row(escapeHtml(it.key()), valueText(it.value()));
        html += "</table>\n";
    }
    if (tape.hasAreaPicture) {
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

std::string timeline(const TapeFolder& tape, long long durationMs) {
    const TimelineThresholds thresholds{runParameter(tape, "TapeThresholdPercentual"),
                                        runParameter(tape, "CapstanThresholdPercentual")};
    std::string html = "<h2 id=\"timeline-heading\">Timeline</h2>\n<div class=\"timeline-box\">" +
                       timelineSvg(tape, durationMs, thresholds) + "</div>\n";
    html +=
        "<p class=\"legend\"><span class=\"key v\"></span>irregularity found in the video"
        "<span class=\"key a\"></span>Corvath entry<span class=\"key missing\"></span>Corvath entry without "
        "picture";
    if (tape.hasMeasurements)
        html += " &middot; curves: largest value per pixel column; dashed: threshold; dots: frames that fired";
    html += ". Click a mark to go to its entry.</p>\n";
    return html;
}

std::string missingCorvath(const TapeFolder& tape) {
    if (withoutPicture(tape) == 0) return "";
    std::string html = "<h2 id=\"corvath-missing\">Corvath entries without picture (" +
                       std::to_string(withoutPicture(tape)) +
                       ")</h2>\n<table>\n<tr><th class=\"num\">#</th>"
                       "<th>TimeLabel</th><th>Identifier</th><th>Why</th></tr>\n";
    for (const ReportEntry& e : tape.corvath) {
        if (e.pictureExists) continue;
        const std::string why = e.missingReason.empty() ? "its picture file is missing" : e.missingReason;
        html += "<tr id=\"a-" + std::to_string(e.index) + "\"><td class=\"num\">" + std::to_string(e.index) +
                "</td><td class=\"mono\">" + escapeHtml(e.timeLabel) + "</td><td class=\"mono\">" + escapeHtml(e.id) +
                "</td><td>" + escapeHtml(why) + " (console: &ldquo;TimeLabel error for Corvath Irregularity " +
                std::to_string(e.index) + ".&rdquo;)</td></tr>\n";
    }
    return html + "</table>\n";
}

std::string frameText(const ReportEntry& e, const std::unordered_map<int, long>& measuredFrames, double fps) {
    if (!e.ms) return "";
    if (auto it = measuredFrames.find(*e.ms); it != measuredFrames.end())
        return " &middot; frame " + std::to_string(it->second);
    if (fps > 0) return " &middot; frame &asymp; " + std::to_string(std::lround(*e.ms * fps / 1000.0));
    return "";
}

std::string contactSheet(const TapeFolder& tape) {
    std::string html =
        "<h2 id=\"sheet\">Irregularities found in the video (" + std::to_string(tape.video.size()) + ")</h2>\n";
    if (tape.video.empty()) return html + "<p class=\"none\">None.</p>\n";
    const PictureSize size = frameSize(tape);
    const int videoThumbHeight = scaledHeight(VIDEO_THUMB_WIDTH, size.width, size.height / 2);
    const int corvathThumbHeight = scaledHeight(CORVATH_THUMB_WIDTH, size.width, size.height);
    std::unordered_map<int, long> measuredFrames;
    for (const FrameMeasurement& m : tape.measurements)
        if (!m.rule.empty()) measuredFrames.emplace(m.ms, m.frame);
    const double fps = tapeFramesPerSecond(tape);
    const std::vector<size_t> byTime = corvathPicturesByTime(tape);

    html += "<div class=\"sheet\">\n";
    for (const ReportEntry& e : tape.video) {
        html += "<div class=\"card\" id=\"v-" + std::to_string(e.index) +
                "\"><div class=\"card-head\"><span "
                "class=\"time\">" +
                escapeHtml(e.timeLabel) + "</span>#" + std::to_string(e.index) + frameText(e, measuredFrames, fps) +
                "</div><div class=\"mono\">" + escapeHtml(e.id) + "</div>";
        html += "<div class=\"pics\"><figure>" +
                thumbnail(e, VIDEO_THUMB_WIDTH, videoThumbHeight, "Irregularity " + e.timeLabel) +
                "<figcaption>video, odd rows</figcaption></figure>";
        const auto pair = e.ms ? closestCorvathPicture(tape, byTime, *e.ms, CORVATH_PAIR_MS) : std::nullopt;
        if (pair) {
            const ReportEntry& a = tape.corvath[*pair];
            const long long delta = static_cast<long long>(*a.ms) - *e.ms;
            html += "<figure>" + thumbnail(a, CORVATH_THUMB_WIDTH, corvathThumbHeight, "Corvath " + a.timeLabel) +
                    "<figcaption><a href=\"#a-" + std::to_string(a.index) + "\">Corvath #" + std::to_string(a.index) +
                    "</a> " + escapeHtml(a.timeLabel) + " (" + (delta >= 0 ? "+" : "") + std::to_string(delta) +
                    " ms)</figcaption></figure>";
        } else {
            html += "<div class=\"nopic\" style=\"width:" + std::to_string(CORVATH_THUMB_WIDTH) +
                    "px;height:" + std::to_string(corvathThumbHeight) + "px\">no Corvath picture<br>within 1 s</div>";
        }
        html += "</div></div>\n";
    }
    return html + "</div>\n";
}

std::string corvathSheet(const TapeFolder& tape) {
    std::string html = "<h2 id=\"corvath\">Corvath's entries with picture (" +
                       std::to_string(tape.corvath.size() - withoutPicture(tape)) + " of " +
                       std::to_string(tape.corvath.size()) + ")</h2>\n";
    const PictureSize size = frameSize(tape);
    const int height = scaledHeight(CORVATH_SHEET_THUMB_WIDTH, size.width, size.height);
    std::string cards;
    for (const ReportEntry& e : tape.corvath) {
        if (!e.pictureExists) continue;
        cards += "<div class=\"card\" id=\"a-" + std::to_string(e.index) +
                 "\"><div class=\"card-head\"><span "
                 "class=\"time\">" +
                 escapeHtml(e.timeLabel) + "</span>#" + std::to_string(e.index) + "</div><div class=\"mono\">" +
                 escapeHtml(e.id) + "</div><div class=\"pics\">" +
                 thumbnail(e, CORVATH_SHEET_THUMB_WIDTH, height, "Corvath " + e.timeLabel) + "</div></div>\n";
    }
    if (cards.empty()) return html + "<p class=\"none\">None.</p>\n";
    return html + "<div class=\"corvath-sheet\">\n" + cards + "</div>\n";
}

}  // namespace

std::string tapePageHtml(const TapeFolder& tape, const std::string& writtenBy) {
    const std::string outcome = tapeOutcome(tape);
    const long long durationMs = tapeDurationMs(tape);
    std::string page = pageStart(tape.tape + " - Vistrel report");
    page += header(tape, outcome);
    page += attention(tape, outcome);
    page += facts(tape, outcome, durationMs);
    page += timeline(tape, durationMs);
    page += missingCorvath(tape);
    page += contactSheet(tape);
    page += corvathSheet(tape);
    page += pageEnd(writtenBy);
    return page;
}
