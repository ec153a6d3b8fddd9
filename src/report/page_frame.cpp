/*
 * Supplies the opening and closing markup that wraps a report page's body, and the coloured labels
 * for run outcomes. A page is a plain string: pageStart leaves the body element open, the caller
 * appends its content, and pageEnd closes it, so the two belong together in that order. The look
 * lives in one constant style sheet written into the head, so class names used in the markup, such
 * as the badge classes built here, must match its selectors. Titles, program names and outcomes
 * are escaped on their way in.
 */
#include "report/page_frame.h"

#include "report/html_text.h"

namespace {

// No script, no fonts, no pictures from elsewhere: the policy lets the page
// show only its own inline style and pictures from the folder it lies in.
constexpr const char* CONTENT_POLICY =
    "default-src 'none'; style-src 'unsafe-inline'; img-src 'self' file: data:; script-src 'none'";

// The CSS delimiter lets the text hold quotes and brackets; only its own closing sequence ends it.
// Some rules depend on order. An element of class order stays hidden until a link targets its id,
// and then hides the default one; the ~ selector reaches later siblings only, so default-order
// must come after the others in the same parent. The separate corvath-sheet card size must stay
// below the shared card rule, as both have equal specificity and the later one wins. Mark rules
// set fill for SVG shapes and background for HTML legend keys.
constexpr const char* STYLE = R"CSS(
:root { color-scheme: light; }
body { font: 14px/1.45 "Liberation Sans", Arial, Helvetica, sans-serif; margin: 16px; color: #1d2430; background: #f4f5f7; }
h1 { font-size: 24px; margin: 0 0 2px; word-break: break-all; }
h2 { font-size: 17px; margin: 26px 0 8px; }
a { color: #0b57d0; }
.sub { color: #5b6472; font-size: 13px; }
.badge { display: inline-block; padding: 1px 10px; border-radius: 11px; font-weight: bold; font-size: 13px; vertical-align: 4px; }
.badge.ok { background: #d7f0dc; color: #13531f; }
.badge.bad { background: #c62828; color: #fff; }
.badge.warn { background: #ffe9a8; color: #5c4300; }
.attention { background: #fff; border-left: 6px solid #c62828; padding: 6px 14px; margin: 14px 0; }
.attention h2 { margin: 4px 0; color: #8a1c14; }
.attention ul { margin: 4px 0; padding-left: 20px; }
.hint { background: #fff; border-left: 6px solid #0b57d0; padding: 6px 14px; margin: 14px 0; }
.hint h2 { margin: 4px 0; color: #0b3d91; }
.hint p { margin: 4px 0; }
.mode { display: inline-block; padding: 0 7px; border-radius: 9px; font-size: 12px; background: #e3ecfb; color: #0b3d91; vertical-align: 4px; white-space: nowrap; }
.facts { display: flex; gap: 18px; flex-wrap: wrap; align-items: flex-start; margin-top: 14px; }
table { border-collapse: collapse; background: #fff; }
th, td { padding: 3px 9px; border-bottom: 1px solid #e3e6ea; text-align: left; vertical-align: top; overflow-wrap: anywhere; }
.facts table { max-width: 440px; }
.tally { margin-right: 14px; white-space: nowrap; }
th { font-weight: bold; color: #3a4350; }
td.num, th.num { text-align: right; font-variant-numeric: tabular-nums; }
caption { text-align: left; font-weight: bold; padding: 4px 0; }
figure { margin: 0; }
figcaption { font-size: 12px; color: #5b6472; }
.mono { font-family: "DejaVu Sans Mono", "Liberation Mono", monospace; font-size: 12px; word-break: break-all; }
.timeline-box { background: #fff; padding: 6px 0; overflow-x: auto; }
.legend { font-size: 12px; color: #5b6472; margin: 4px 0 0; }
.key { display: inline-block; width: 10px; height: 10px; margin: 0 4px 0 12px; vertical-align: -1px; }
svg text { font: 11px "Liberation Sans", Arial, sans-serif; fill: #3a4350; }
svg .row-label { font-weight: bold; }
.plot, .panel { fill: #fafbfc; stroke: #c9ced6; }
.tick { stroke: #e3e6ea; }
.mark.v rect, .key.v { fill: #c62828; background: #c62828; }
.mark.a rect, .key.a { fill: #1565c0; background: #1565c0; }
.mark.missing rect, .key.missing { fill: #f9a825; background: #f9a825; }
.mark:hover rect { fill: #000; }
.curve { fill: none; stroke: #37474f; stroke-width: 1; }
.threshold { stroke: #c62828; stroke-dasharray: 5 3; }
.threshold-label { fill: #c62828; }
.fired { fill: #c62828; }
.curve.faint { stroke: #b0bec5; }
.curve.strong { stroke: #263238; stroke-width: 1.5; }
.clip { stroke: #c62828; stroke-width: 2; stroke-dasharray: 2 2; }
.mark-count { font-size: 9px; font-weight: bold; }
svg :target rect, .mark:target rect { fill: #0b57d0; }
.strip-box { margin-top: 8px; overflow-x: auto; }
.strip-caption, .fired-rule { font-size: 12px; color: #3a4350; }
.frames { font-size: 12px; margin-top: 6px; }
.frames td, .frames th { padding: 2px 6px; }
td.over { color: #c62828; font-weight: bold; }
.ids { margin-top: 4px; }
.closeups { display: flex; flex-wrap: wrap; gap: 8px; margin-top: 6px; }
.closeup { position: relative; display: block; overflow: hidden; background: #222; }
.closeup img { position: absolute; max-width: none; image-rendering: pixelated; }
.area-outline { position: absolute; left: 0; top: 0; }
.area-outline polygon { fill: none; stroke: #00e5ff; stroke-width: 2; }
td.problem { font-size: 12px; max-width: 260px; }
.mini-timeline { display: block; }
.mini-v { stroke: #c62828; stroke-width: 1.5; }
.mini-a { stroke: #1565c0; }
.sheet { display: grid; grid-template-columns: repeat(2, minmax(0, 1fr)); gap: 10px; }
.corvath-sheet { display: grid; grid-template-columns: repeat(4, minmax(0, 1fr)); gap: 10px; }
/* Cards far below the window are laid out only when scrolled near: thousands of them open at once. */
.sheet .card, .corvath-sheet .card { content-visibility: auto; contain-intrinsic-size: auto 760px; }
.corvath-sheet .card { contain-intrinsic-size: auto 260px; }
/* A printout lays out every card, not only those near the window. */
@media print { .sheet .card, .corvath-sheet .card { content-visibility: visible; break-inside: avoid; } }
.card { background: #fff; border: 1px solid #dde1e6; border-radius: 6px; padding: 8px; min-width: 0; }
.card:target, tr:target { outline: 3px solid #0b57d0; }
.card-head { font-weight: bold; }
.card-head .time { font-size: 15px; margin-right: 10px; }
.pics { display: flex; gap: 10px; align-items: flex-start; margin-top: 6px; }
.pics figure { min-width: 0; }
img.thumb { display: block; background: #e3e6ea; max-width: 100%; height: auto; }
.nopic { display: flex; align-items: center; justify-content: center; background: #eef0f3; color: #5b6472; font-size: 12px; text-align: center; }
.none { color: #5b6472; }
.sorts a { margin-right: 10px; }
.order { display: none; }
.order:target { display: block; }
.order:target ~ .default-order { display: none; }
.default-order { display: block; }
tr.failure td:first-child { border-left: 4px solid #c62828; }
footer { margin-top: 28px; color: #5b6472; font-size: 12px; }
)CSS";

}  // namespace

std::string pageStart(const std::string& title) {
    std::string page = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
    // A policy in a meta element governs only what follows it, so it stands ahead of the icon and
    // the style. Its text uses single quotes, which fit inside the double-quoted attribute without
    // escaping.
    page += "<meta http-equiv=\"Content-Security-Policy\" content=\"";
    page += CONTENT_POLICY;
    page += "\">\n<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
    // The empty data: icon keeps the browser from asking for a favicon, and img-src permits data:
    // for it. The title is escaped because a "<" in a name could otherwise end the element early.
    page += "<link rel=\"icon\" href=\"data:,\">\n<title>" + escapeHtml(title) + "</title>\n<style>";
    page += STYLE;
    page += "</style>\n</head>\n<body>\n";
    return page;
}

std::string pageEnd(const std::string& writtenBy) {
    return "<footer>Written by " + escapeHtml(writtenBy) + ".</footer>\n</body>\n</html>\n";
}

// Compares exactly, so an empty or unknown outcome counts as a failure, and so do "no record" and
// "not-run", although outcomeBadge shows these two in amber.
bool outcomeIsFailure(const std::string& outcome) { return outcome != "ok"; }

std::string outcomeBadge(const std::string& outcome) {
    // The class comes from three fixed words and never from the outcome itself, so an unexpected
    // value can't reach the attribute: "not-run" gives warn, while an unknown or empty string
    // falls through to bad.
    const char* cls = outcome == "ok" ? "ok" : outcome == "no record" || outcome == "not-run" ? "warn" : "bad";
    return std::string("<span class=\"badge ") + cls + "\">" + escapeHtml(outcome) + "</span>";
}
