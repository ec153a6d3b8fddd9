// The report pages loaded in a real browser (Debian's chromium, headless): no
// console error, every link and picture names a file that is there, one
// timeline mark per event and Corvath entry at its instant (none hiding
// another), every card's values those of the measurements file, close-ups with
// the area outlined where the run record puts it, nothing wider than 1280
// pixels, and markup in names shown as text. Screenshots go to
// build/tests/report/screenshots/.

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "headless_browser.h"
#include "report_fixture.h"
#include "scene_layout.h"
#include "test_support.h"
#include "util/frame_measurements.h"
#include "util/time_label.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// What the tests read from a loaded page, gathered in one evaluation.
constexpr const char* PAGE_FACTS = R"JS((() => {
  const visible = (e) => e.getClientRects().length > 0;
  const plot = document.getElementById('timeline-plot');
  const plotBox = plot ? plot.getBoundingClientRect() : null;
  return {
    links: [...document.querySelectorAll('a[href]')].map(a => ({href: a.getAttribute('href'), url: a.href})),
    images: [...document.querySelectorAll('img')].map(i => ({src: i.getAttribute('src'), url: i.src,
        complete: i.complete, naturalWidth: i.naturalWidth})),
    ids: [...document.querySelectorAll('[id]')].map(e => e.id),
    marks: [...document.querySelectorAll('#timeline a.mark')].map(a => {
        const r = a.querySelector('rect').getBoundingClientRect();
        return {href: a.getAttribute('href'), x: r.left + r.width / 2 + window.scrollX,
                left: r.left, right: r.right, count: Number(a.dataset.count), kind: a.classList[1],
                ids: [a, ...a.querySelectorAll('[id]')].map(e => e.id).filter(i => i)}; }),
    strips: [...document.querySelectorAll('svg.strip')].map(s => {
        const p = s.querySelector('rect.plot').getBoundingClientRect();
        return {id: s.id, card: s.closest('.card').id, startMs: Number(s.dataset.startMs),
            endMs: Number(s.dataset.endMs), left: p.left, width: p.width,
            marks: [...s.querySelectorAll('a.mark.v')].map(a => {
                const r = a.querySelector('rect').getBoundingClientRect();
                return {href: a.getAttribute('href'), x: r.left + r.width / 2, count: Number(a.dataset.count)}; })}; }),
    cards: [...document.querySelectorAll('.sheet .card')].map(c => ({id: c.id,
        timelineLinks: [...c.querySelectorAll('.to-timeline a')].map(a => a.getAttribute('href')),
        rows: [...c.querySelectorAll('tr.frame-row')].map(r => ({id: r.id,
            label: r.querySelector('.label').textContent, frame: r.querySelector('.frame').textContent,
            rule: r.querySelector('.rule').textContent,
            tape: r.querySelector('.tape-change') ? r.querySelector('.tape-change').textContent : null,
            jump: r.querySelector('.brightness-jump') ? r.querySelector('.brightness-jump').textContent : null,
            capstan: r.querySelector('.capstan-change') ? r.querySelector('.capstan-change').textContent : null})),
        closeUps: [...c.querySelectorAll('figure.closeup-figure')].map(f => {
            const box = f.querySelector('a.closeup').getBoundingClientRect();
            const img = f.querySelector('img');
            const i = img.getBoundingClientRect();
            const p = f.querySelector('polygon').getBoundingClientRect();
            const stroke = getComputedStyle(f.querySelector('polygon')).stroke;
            return {entry: Number(f.dataset.entry), kind: f.classList.contains('capstan-closeup') ? 'capstan' : 'tape',
                src: img.getAttribute('src'), complete: img.complete, naturalWidth: img.naturalWidth,
                naturalHeight: img.naturalHeight, stroke,
                box: {left: box.left, top: box.top, width: box.width, height: box.height},
                img: {left: i.left, top: i.top, width: i.width, height: i.height},
                outline: {left: p.left, top: p.top, width: p.width, height: p.height}}; }),
        rules: [...c.querySelectorAll('.fired-rule')].map(e => e.textContent)})),
    ruleLegend: document.querySelector('.legend.rules') ? document.querySelector('.legend.rules').textContent : '',
    sheetHeading: document.getElementById('sheet') ? document.getElementById('sheet').textContent : '',
    plot: plotBox ? {left: plotBox.left + window.scrollX, width: plotBox.width} : null,
    scripts: document.querySelectorAll('script').length,
    italics: document.querySelectorAll('i').length,
    heading: document.querySelector('h1') ? document.querySelector('h1').firstChild.textContent : '',
    title: document.title,
    monoTexts: [...document.querySelectorAll('.mono')].map(e => e.textContent),
    attention: [...document.querySelectorAll('.attention li')].map(e => e.textContent),
    missingRows: [...document.querySelectorAll('#corvath-missing + table tr[id]')].map(r =>
        ({id: r.id, text: r.textContent})),
    pairs: [...document.querySelectorAll('.sheet .card')].map(c => ({id: c.id,
        corvath: [...c.querySelectorAll('.corvath-pair a')].map(a => a.getAttribute('href'))})),
    visibleRows: [...document.querySelectorAll('table:not(.totals)')].filter(visible).flatMap(t =>
        [...t.querySelectorAll('tr')].filter(r => r.querySelector('td')).map(r => r.querySelector('td').textContent)),
    scrollWidth: document.documentElement.scrollWidth,
    scrollHeight: document.documentElement.scrollHeight,
  };
})())JS";

// The main timeline's marks, as PAGE_FACTS gives them.
constexpr const char* MARK_FACTS = R"JS((() => ({
    marks: [...document.querySelectorAll('#timeline a.mark')].map(a => {
        const r = a.querySelector('rect').getBoundingClientRect();
        return {left: r.left, right: r.right, kind: a.classList[1]}; })}))())JS";

fs::path screenshotFolder() { return fs::path(VISTREL_REPORT_TEST_BINARY_DIR) / "screenshots"; }

class ReportInBrowser : public ::testing::Test {
protected:
    void SetUp() override {
        root = testing_support::makeTestFolder();
        b = browser::startBrowser(root / "chromium-profile");
    }
    // GoogleTest runs this even when SetUp has thrown; b then still has no process and stopBrowser
    // returns at once.
    void TearDown() override { browser::stopBrowser(b); }

    // Loads the page, lets every lazy picture load by showing the whole page at
    // once, and returns its facts.
    json load(const fs::path& page, const std::string& fragment = "") {
        // A new fragment of the same page would not load the page again.
        browser::navigate(b, "about:blank");
        // The fragment is added after urlOfFile, which would turn its '#' into "%23" and make it
        // part of the file name.
        browser::navigate(b, browser::urlOfFile(page) + fragment);
        // The page's own height becomes the height of the window, up to 20000 pixels, so that
        // pictures far down count as shown and lazy loading starts them.
        const int height = std::min(browser::evaluate(b, "document.documentElement.scrollHeight").get<int>(), 20000);
        browser::command(b, "Emulation.setDeviceMetricsOverride",
                         {{"width", 1280}, {"height", height}, {"deviceScaleFactor", 1}, {"mobile", false}});
        for (int i = 0; i < 200; ++i) {
            // complete is also true for a picture that failed to load, so this shows only that
            // loading is over; expectEverythingResolves tells the two apart by naturalWidth. The
            // loop gives up after 200 rounds without failing the test.
            if (browser::evaluate(b, "[...document.images].every(i => i.complete)").get<bool>()) break;
            browser::evaluate(b, "new Promise(r => setTimeout(r, 25)), 0");
        }
        // The facts are read while the window is still tall; the next command puts it back to 900
        // pixels for what follows, such as a screenshot.
        const json facts = browser::evaluate(b, PAGE_FACTS);
        browser::command(b, "Emulation.setDeviceMetricsOverride",
                         {{"width", 1280}, {"height", 900}, {"deviceScaleFactor", 1}, {"mobile", false}});
        return facts;
    }

    // Every link is relative and leads to an element of the page or to a file
    // that is there; every picture is a file that is there and was decoded.
    void expectEverythingResolves(const json& facts, const fs::path& page) {
        // href is the attribute as written in the page, url the absolute address the browser made
        // of it. The first shows whether a link is relative, the second which file it reaches.
        const std::set<std::string> ids(facts["ids"].begin(), facts["ids"].end());
        for (const json& link : facts["links"]) {
            const std::string href = link["href"];
            SCOPED_TRACE(href);
            // A colon would mean a scheme such as "http:" or "file:", and a leading slash a path
            // from the root. Either would break the report once its folder is moved.
            EXPECT_EQ(href.find(':'), std::string::npos) << "not relative";
            EXPECT_NE(href.front(), '/');
            // A link within the page, such as "#v-0", needs an element with the id "v-0".
            if (href.front() == '#') {
                EXPECT_TRUE(ids.count(href.substr(1))) << "no element " << href;
            } else {
                // fileOfUrl drops the fragment, so for a link into another page only the file is
                // checked, not the element.
                const fs::path file = browser::fileOfUrl(link["url"]);
                EXPECT_TRUE(fs::is_regular_file(file)) << file;
                // rfind from position 0 tests for a prefix. The browser has already resolved "..",
                // so a link that climbs out of the folder shows a different path here.
                EXPECT_EQ(file.string().rfind(page.parent_path().string(), 0), 0u) << "outside the folder";
            }
        }
        for (const json& image : facts["images"]) {
            SCOPED_TRACE(image.dump());
            EXPECT_EQ(image["src"].get<std::string>().find(':'), std::string::npos);
            EXPECT_TRUE(fs::is_regular_file(browser::fileOfUrl(image["url"])));
            // The file may exist and still not be a picture; a broken one has a natural width of
            // 0.
            EXPECT_GT(image["naturalWidth"].get<int>(), 0) << "not decoded";
        }
        // 1280 is the width load gives the window, so a larger scrollWidth means that the page
        // would scroll sideways.
        EXPECT_LE(facts["scrollWidth"].get<int>(), 1280) << "wider than the window";
        // Expressions run by evaluate add no script element, so the count is the page's own.
        EXPECT_EQ(facts["scripts"], 0);
    }

    // Call it after load: the evaluations there also read the events that came in meanwhile.
    // Errors of pages loaded earlier in the same test count as well.
    void expectNoConsoleErrors() {
        const auto errors = browser::consoleErrors(b);
        EXPECT_TRUE(errors.empty()) << errors.size() << " errors, first: " << (errors.empty() ? "" : errors.front());
    }

    // Marks of one row never overlap: those that would share a place are one
    // mark with their count.
    static void expectMarksApart(const json& facts) {
        std::map<std::string, std::vector<std::pair<double, double>>> rows;
        for (const json& m : facts["marks"]) rows[m["kind"]].push_back({m["left"], m["right"]});
        for (auto& [kind, spans] : rows) {
            std::sort(spans.begin(), spans.end());
            for (size_t i = 1; i < spans.size(); ++i)
                EXPECT_LE(spans[i - 1].second, spans[i].first + 0.01) << kind << " marks overlap at " << spans[i].first;
        }
    }

    // Every row of every card shows the values of its frame's row of the
    // measurements file, and every irregularity of the file is in one card.
    static void expectCardsShowTheirMeasurements(const json& facts, const fs::path& folder) {
        std::map<long, FrameMeasurement> byFrame;
        std::map<int, FrameMeasurement> firedAt;
        std::istringstream csv(testing_support::readFile(folder / MEASUREMENTS_FILE));
        for (std::string line; std::getline(csv, line);)
            if (auto row = parseMeasurementRow(line)) {
                byFrame[row->frame] = *row;
                if (!row->rule.empty()) firedAt.emplace(row->ms, *row);
            }
        auto same = [](const json& shown, const std::optional<double>& value) {
            if (!value) return shown.is_null() || shown.get<std::string>() == "\u2013";
            return !shown.is_null() && std::fabs(std::stod(shown.get<std::string>()) - *value) < 1e-9;
        };
        size_t rows = 0, measured = 0;
        for (const json& card : facts["cards"])
            for (const json& r : card["rows"]) {
                SCOPED_TRACE(card["id"].get<std::string>() + " " + r.dump());
                ++rows;
                const auto ms = parseTimeLabel(r["label"]);
                ASSERT_TRUE(ms);
                const auto fired = firedAt.find(*ms);
                if (fired == firedAt.end()) {
                    EXPECT_TRUE(r["tape"].is_null()) << "values without a row of the file";
                    continue;
                }
                ++measured;
                const FrameMeasurement& m = fired->second;
                EXPECT_EQ(r["frame"], std::to_string(m.frame));
                EXPECT_EQ(r["rule"], m.rule);
                EXPECT_TRUE(same(r["tape"], m.tapeChangedPercent)) << r["tape"];
                EXPECT_TRUE(same(r["jump"], m.brightnessJump)) << r["jump"];
                EXPECT_TRUE(same(r["capstan"], m.capstanChangedPercent)) << r["capstan"];
            }
        const json output1 = json::parse(testing_support::readFile(folder / "Vistrel_IrregularityFileOutput1.json"));
        EXPECT_EQ(rows, output1["Irregularities"].size());
        EXPECT_GT(measured, 0u);
    }

    // Each card has a close-up of the tape area of each of its frames (and of
    // the capstan area where the capstan rule fired): the saved picture drawn
    // at the frame's size, so that its proportions are the scene's, with the
    // area's outline where the run record puts the area.
    // Returns the number of capstan close-ups.
    static size_t expectCloseUpsOfTheAreas(const json& facts, const fs::path& folder) {
        const json record = json::parse(testing_support::readFile(folder / "vistrel_run.json"));
        const double frameWidth = record["Video"]["Width"], frameHeight = record["Video"]["Height"];
        size_t tapeCloseUps = 0, capstanCloseUps = 0;
        for (const json& card : facts["cards"]) {
            std::set<int> capstanFrames;
            for (const json& r : card["rows"])
                if (r["rule"] == "capstan") capstanFrames.insert(std::stoi(r["id"].get<std::string>().substr(2)));
            std::set<int> tapeEntries, capstanEntries;
            for (const json& c : card["closeUps"]) {
                SCOPED_TRACE(card["id"].get<std::string>() + " " + c["kind"].get<std::string>());
                (c["kind"] == "tape" ? tapeEntries : capstanEntries).insert(c["entry"].get<int>());
                const json& area = record["Areas"][c["kind"] == "tape" ? "TapeArea" : "CapstanArea"];
                EXPECT_TRUE(c["complete"].get<bool>());
                EXPECT_EQ(c["naturalWidth"].get<double>(), frameWidth) << "the saved picture itself";
                EXPECT_EQ(c["naturalHeight"].get<double>(), frameHeight / 2) << "odd rows";
                const double scale = c["img"]["width"].get<double>() / frameWidth;
                EXPECT_NEAR(c["img"]["height"].get<double>() / scale, frameHeight, 1.0) << "proportions kept";
                EXPECT_LE(scale, 1.0);
                EXPECT_GE(scale * frameWidth, std::min(frameWidth, 560.0) - 1);
                const double outlineLeft =
                    (c["outline"]["left"].get<double>() - c["img"]["left"].get<double>()) / scale;
                const double outlineTop = (c["outline"]["top"].get<double>() - c["img"]["top"].get<double>()) / scale;
                EXPECT_NEAR(outlineLeft, area["CenterX"].get<double>() - area["Width"].get<double>() / 2, 1.5);
                EXPECT_NEAR(outlineTop, area["CenterY"].get<double>() - area["Height"].get<double>() / 2, 1.5);
                EXPECT_NEAR(c["outline"]["width"].get<double>() / scale, area["Width"].get<double>(), 1.5);
                EXPECT_NEAR(c["outline"]["height"].get<double>() / scale, area["Height"].get<double>(), 1.5);
                // The outline lies inside the box that shows the picture.
                EXPECT_GE(c["outline"]["left"].get<double>(), c["box"]["left"].get<double>());
                EXPECT_LE(c["outline"]["left"].get<double>() + c["outline"]["width"].get<double>(),
                          c["box"]["left"].get<double>() + c["box"]["width"].get<double>() + 0.5);
                EXPECT_NE(c["stroke"], "none");
            }
            std::set<int> entries;
            for (const json& r : card["rows"]) entries.insert(std::stoi(r["id"].get<std::string>().substr(2)));
            EXPECT_EQ(tapeEntries, entries) << card["id"];
            EXPECT_EQ(capstanEntries, capstanFrames) << card["id"];
            tapeCloseUps += tapeEntries.size();
            capstanCloseUps += capstanEntries.size();
        }
        EXPECT_GT(tapeCloseUps, 0u);
        return capstanCloseUps;
    }

    void keepScreenshot(const std::string& name, int height) {
        const fs::path shot = root / (name + ".png");
        browser::screenshot(b, shot, 1280, height);
        // A PNG of more than 10000 bytes is taken as a sign that something was drawn. A failed
        // ASSERT leaves only this helper, so the picture is not published but the calling test
        // goes on.
        ASSERT_GT(fs::file_size(shot), 10000u);
        fs::create_directories(screenshotFolder());
        // The copy goes into the target folder first, because a rename cannot cross file systems.
        // The rename then replaces the old picture in one step, and nobody finds a half-written
        // one under the final name.
        fs::copy_file(shot, screenshotFolder() / (name + ".png.part"), fs::copy_options::overwrite_existing);
        fs::rename(screenshotFolder() / (name + ".png.part"), screenshotFolder() / (name + ".png"));
    }

    fs::path root;
    browser::Browser b;
};

TEST_F(ReportInBrowser, TapePageShowsEveryEntryAndResolvesEveryLink) {
    const auto tape = report_fixture::makeTapeFixture(root / "work" / "temp");
    const auto result =
        testing_support::runProgram(testing_support::vistrelReportProgram(), {tape.folder.string()}, root);
    ASSERT_EQ(result.status, 0) << result.err;
    const fs::path page = tape.folder / "report.html";

    const json facts = load(page);
    expectNoConsoleErrors();
    expectEverythingResolves(facts, page);

    // Markup in names, identifiers and warnings is shown as written.
    EXPECT_EQ(facts["heading"], tape.options.tape + " ");
    EXPECT_EQ(facts["title"], tape.options.tape + " - Vistrel report");
    EXPECT_EQ(facts["italics"], 0);
    const std::vector<std::string> monos = facts["monoTexts"];
    for (const auto* list : {&tape.video, &tape.corvath})
        for (const auto& e : *list) EXPECT_NE(std::find(monos.begin(), monos.end(), e.id), monos.end()) << e.id;
    const std::vector<std::string> attention = facts["attention"];
    EXPECT_NE(std::find(attention.begin(), attention.end(), tape.warnings.front()), attention.end());

    // One mark per event and per Corvath entry with an instant, where that
    // instant lies on the axis: irregularities less than a second apart are
    // one event (5000 and 5040 ms here).
    const double left = facts["plot"]["left"], width = facts["plot"]["width"];
    std::map<std::string, std::vector<double>> marks;
    for (const json& m : facts["marks"]) marks[m["href"]].push_back(m["x"]);
    size_t expected = 0;
    auto checkMark = [&](const std::string& href, int ms) {
        SCOPED_TRACE(href);
        ++expected;
        ASSERT_EQ(marks[href].size(), 1u);
        const double share = std::min<double>(ms, tape.options.durationMs) / tape.options.durationMs;
        EXPECT_NEAR(marks[href].front(), left + share * width, 1.0);
    };
    const std::vector<std::pair<std::string, std::vector<size_t>>> events = {
        {"e-0", {0}}, {"e-1", {1, 2}}, {"e-2", {3}}, {"e-3", {4}}};
    for (const auto& [id, entries] : events) checkMark("#" + id, *tape.video[entries.front()].ms);
    for (size_t i = 0; i < tape.corvath.size(); ++i)
        if (tape.corvath[i].ms) checkMark("#a-" + std::to_string(i), *tape.corvath[i].ms);
    EXPECT_EQ(facts["marks"].size(), expected);
    expectMarksApart(facts);
    ASSERT_EQ(facts["cards"].size(), events.size());
    for (size_t k = 0; k < events.size(); ++k) {
        const json& card = facts["cards"][k];
        EXPECT_EQ(card["id"], events[k].first);
        std::vector<std::string> rows;
        for (const json& r : card["rows"]) rows.push_back(r["id"]);
        std::vector<std::string> expectedRows;
        for (size_t i : events[k].second) expectedRows.push_back("v-" + std::to_string(i));
        EXPECT_EQ(rows, expectedRows) << card["id"];
    }
    EXPECT_NE(facts["sheetHeading"].get<std::string>().find("5 irregularities in 4 events"), std::string::npos)
        << facts["sheetHeading"];
    expectCardsShowTheirMeasurements(facts, tape.folder);
    expectCloseUpsOfTheAreas(facts, tape.folder);

    // Corvath's entries without picture, each with its reason.
    std::map<std::string, std::string> missing;
    for (const json& r : facts["missingRows"]) missing[r["id"]] = r["text"];
    ASSERT_EQ(missing.size(), 3u);
    EXPECT_NE(missing["a-2"].find("past the end"), std::string::npos) << missing["a-2"];
    EXPECT_NE(missing["a-3"].find("no \"TimeLabel\""), std::string::npos) << missing["a-3"];
    EXPECT_NE(missing["a-4"].find("not of the form"), std::string::npos) << missing["a-4"];

    // Beside each irregularity the Corvath picture within a second, if any.
    std::map<std::string, std::vector<std::string>> pairs;
    for (const json& p : facts["pairs"]) pairs[p["id"]] = p["corvath"];
    // (The picture links to its entry, as its caption does.)
    const std::map<std::string, std::vector<std::string>> expectedPairs = {
        {"e-0", {"#a-0", "#a-0"}}, {"e-1", {"#a-1", "#a-1"}}, {"e-2", {}}, {"e-3", {}}};
    EXPECT_EQ(pairs, expectedPairs);

    keepScreenshot("tape_page", std::min(facts["scrollHeight"].get<int>(), 2400));
}

// A long tape with the most irregularities a page is made for: 45 minutes (one
// pixel of the timeline is 2.5 s) and an hour, 2,000 irregularities each. The
// page stays small and opens without loading the pictures below the window;
// its marks are grouped so that none hides another, and only the first events
// get a strip of their own. The load time is printed, not judged here (the
// report benchmark's figure is in the README).
TEST_F(ReportInBrowser, ThousandsOfIrregularitiesLoadTheirPicturesOnlyWhenShown) {
    for (const long long durationMs : {2700000LL, 3600000LL}) {
        SCOPED_TRACE(durationMs);
        report_fixture::FixtureOptions options;
        options.tape = "long-" + std::to_string(durationMs);
        options.durationMs = durationMs;
        options.extraIrregularities = 1995;
        const auto tape = report_fixture::makeTapeFixture(root, options);
        ASSERT_EQ(
            testing_support::runProgram(testing_support::vistrelReportProgram(), {tape.folder.string()}, root).status,
            0);
        const fs::path page = tape.folder / "report.html";
        EXPECT_LT(fs::file_size(page), 6u << 20);

        browser::navigate(b, "about:blank");
        browser::navigate(b, browser::urlOfFile(page));
        const json counts = browser::evaluate(
            b,
            "({images: document.images.length, cards: document.querySelectorAll('.sheet .card').length,"
            " rows: document.querySelectorAll('tr.frame-row').length,"
            " marked: [...document.querySelectorAll('#timeline a.mark.v')].reduce((n, a) => n + "
            "Number(a.dataset.count), 0),"
            " strips: document.querySelectorAll('svg.strip').length,"
            " elements: document.getElementsByTagName('*').length,"
            " loadMs: performance.getEntriesByType('navigation')[0].loadEventEnd,"
            " started: performance.getEntriesByType('resource').filter(r => r.initiatorType === 'img').length})");
        expectNoConsoleErrors();
        std::cout << "page of " << durationMs / 60000 << " min, " << counts["rows"]
                  << " irregularities: " << fs::file_size(page) / 1024 << " KB, " << counts["elements"]
                  << " elements, loaded in " << counts["loadMs"] << " ms\n";
        EXPECT_EQ(counts["rows"], 2000);
        EXPECT_EQ(counts["marked"], counts["cards"]) << "every event has its mark or a share of one";
        EXPECT_GE(counts["images"], 2000);
        EXPECT_LE(counts["strips"], 40);
        EXPECT_LT(counts["started"], 60) << "pictures below the window must wait until they are shown";
        // Printed, every card is laid out, not only those near the window.
        browser::command(b, "Emulation.setEmulatedMedia", {{"media", "print"}});
        EXPECT_EQ(browser::evaluate(b,
                                    "[...document.querySelectorAll('.sheet .card')].filter(c =>"
                                    " getComputedStyle(c).contentVisibility !== 'visible').length"),
                  0);
        browser::command(b, "Emulation.setEmulatedMedia", {{"media", ""}});
        // The timeline's marks alone: the whole page's facts would lay out
        // every card.
        const json facts = browser::evaluate(b, MARK_FACTS);
        expectMarksApart(facts);
    }
}

TEST_F(ReportInBrowser, CollectionIndexListsFailuresFirstAndSortsWithoutScript) {
    const fs::path work = root / "work";
    report_fixture::FixtureOptions ok;
    ok.tape = "a-ok";
    report_fixture::FixtureOptions failed;
    // The name is used for the folder, the links and the texts, so the characters special in HTML
    // have to be handled in all of them.
    failed.tape = "b failed <x> & \"y\"";
    failed.outcome = "read-stopped-early";
    failed.exitStatus = 255;
    failed.extraIrregularities = 3;
    report_fixture::FixtureOptions unrun;
    unrun.tape = "c-no-record";
    // Leaves a tape folder without the record of a run, which must still get a page and a row.
    unrun.runRecord = false;
    unrun.measurements = false;
    for (const auto& options : {ok, failed, unrun}) report_fixture::makeTapeFixture(work / "temp", options);
    fs::create_directories(work / "temp" / "not-a-tape");  // holds nothing of a run

    const auto result =
        testing_support::runProgram(testing_support::vistrelReportProgram(), {"--collection", work.string()}, root);
    ASSERT_EQ(result.status, 0) << result.err;
    const fs::path index = work / "temp" / "index.html";
    // One run in collection mode writes the index and also the page of each tape.
    for (const auto& options : {ok, failed, unrun})
        EXPECT_TRUE(fs::is_regular_file(work / "temp" / options.tape / "report.html")) << options.tape;

    json facts = load(index);
    expectNoConsoleErrors();
    expectEverythingResolves(facts, index);
    // visibleRows holds the first cell of the rows in tables that are shown, leaving out tables of
    // class totals. Without a fragment the failed tape and the one without a record come before
    // the good one, although "a-ok" is first by name.
    EXPECT_EQ(facts["visibleRows"], json({failed.tape, unrun.tape, ok.tape}));
    keepScreenshot("collection_index", std::min(facts["scrollHeight"].get<int>(), 1200));

    // The fragment alone selects another order, with no script in the page; the expected rows are
    // now alphabetical.
    facts = load(index, "#by-name");
    EXPECT_EQ(facts["visibleRows"], json({ok.tape, failed.tape, unrun.tape}));
    facts = load(index, "#by-irregularities");
    // Only the first place is checked: failed was given three extra irregularities, while the
    // other two were built with the same setting as each other, which leaves their order open.
    EXPECT_EQ(facts["visibleRows"].front(), failed.tape);
    expectNoConsoleErrors();

    // With the collection command's summary, its tapes are the collection: a
    // tape without a record takes its word there, one without a folder is
    // listed without a link, a folder it does not name is left out.
    const json summary = {{"Program", "vistrel_batch"},
                          {"Tapes",
                           {{{"Tape", ok.tape}, {"Outcome", "ok"}, {"Problem", ""}},
                            {{"Tape", failed.tape}, {"Outcome", "read-stopped-early"}, {"Problem", ""}},
                            {{"Tape", unrun.tape}, {"Outcome", "killed"}, {"Problem", "the run was <killed>"}},
                            {{"Tape", "d-gone"}, {"Outcome", "not-run"}, {"Problem", "no video"}},
                            {{"Tape", "../x"}, {"Outcome", "not-run"}, {"Problem", ""}}}}};
    // The summary also names "../x", which would lead out of the folder of tapes; the rows
    // expected below do not contain it.
    testing_support::writeFile(work / "temp" / "collection.json", summary.dump());
    report_fixture::makeTapeFixture(work / "temp", report_fixture::FixtureOptions{"e-not-listed"});
    ASSERT_EQ(
        testing_support::runProgram(testing_support::vistrelReportProgram(), {"--collection", work.string()}, root)
            .status,
        0);
    facts = load(index);
    expectNoConsoleErrors();
    expectEverythingResolves(facts, index);
    // The tape without a folder is marked as such in its row and still stands before the good one.
    EXPECT_EQ(facts["visibleRows"], json({failed.tape, unrun.tape, "d-gone (no folder)", ok.tape}));
    facts = load(work / "temp" / unrun.tape / "report.html");
    EXPECT_EQ(facts["heading"], unrun.tape + " ");
    // The text comes from the summary's "Problem". Finding it with its angle brackets shows that
    // it was escaped in the page.
    EXPECT_NE(std::find(facts["attention"].begin(), facts["attention"].end(), "the run was <killed>"),
              facts["attention"].end());
    // This folder was made after the first run of the program, so a page in it could only come
    // from the run with the summary.
    EXPECT_FALSE(fs::exists(work / "temp" / "e-not-listed" / "report.html"));

    // Each tape's page, reached from the index, works as well.
    const fs::path failedPage = work / "temp" / failed.tape / "report.html";
    facts = load(failedPage);
    expectNoConsoleErrors();
    expectEverythingResolves(facts, failedPage);
    // The outcome has to be in the first of the attention entries, not just somewhere among them.
    EXPECT_NE(facts["attention"].front().get<std::string>().find("read-stopped-early"), std::string::npos);
}

// The comparison a tape's page names, what the robust one measured (row name
// to text) and the hint to try it, as shown.
constexpr const char* COMPARISON_FACTS = R"JS((() => {
  const visible = (e) => e && e.getClientRects().length > 0;
  const rowText = (table, name) => { const r = table ? [...table.querySelectorAll('tr')].find(r =>
      r.querySelector('th') && r.querySelector('th').textContent === name) : null;
      return r && visible(r) ? r.querySelector('td').textContent : null; };
  const robust = document.querySelector('.facts table.robust');
  const hint = document.getElementById('robust-hint');
  const timeline = document.getElementById('timeline-heading');
  return {
    comparison: rowText(document.querySelector('.facts table'), 'Comparison'),
    deck: rowText(document.querySelector('.facts table'), 'Deck at the firings'),
    measured: visible(robust) ? Object.fromEntries([...robust.querySelectorAll('tr')].map(r =>
        [r.querySelector('th').textContent, r.querySelector('td').textContent])) : null,
    hint: visible(hint) ? hint.textContent : null,
    hintAboveTimeline: visible(hint) && hint.getBoundingClientRect().bottom <= timeline.getBoundingClientRect().top,
    indexModes: [...document.querySelectorAll('section.default-order table tr')].filter(r => r.querySelector('td'))
        .map(r => [r.querySelector('td').textContent, [...r.querySelectorAll('.mode')].filter(visible)
        .map(m => m.textContent).join(' ')]),
  }; })())JS";

// A robust run's page names the mode and shows the gain, noise and tolerance
// its record measured; a standard run whose tape rule fired many times, spread
// over the tape, gets the hint to try the mode (from the measurements file, or
// from its irregularities without one), unless its record says the deck's
// still patches stayed as they were at most firings; a few events, or many
// firings in one place, do not; the index marks both.
TEST_F(ReportInBrowser, PagesNameTheComparisonAndSuggestTheRobustModeForSpreadFirings) {
    const fs::path work = root / "work";
    std::vector<int> spread, clustered;
    for (int i = 0; i < 30; ++i) {
        spread.push_back(320 + i * 640);  // every part of the 20 s, each on a measured frame
        clustered.push_back(8000 + i * 40);
    }
    struct PageCase {
        report_fixture::FixtureOptions options;
        const char* comparison;
        bool measured, hint;
        const char* indexMode;
        const char* deck = nullptr;  // the facts' row of the still patches
    };
    const auto options = [](const char* tape, const std::vector<int>& extraMs, bool robust = false,
                            bool measurements = true, const json& stillPatches = nullptr) {
        report_fixture::FixtureOptions o;
        o.tape = tape;
        o.extraIrregularityMs = extraMs;
        o.robust = robust;
        o.measurements = measurements;
        o.stillPatches = stillPatches;
        return o;
    };
    const json deckChanged = {{"Patches", 4}, {"Firings", 34}, {"Changed", 30}};
    const json deckStill = {{"Patches", 4}, {"Firings", 34}, {"Changed", 0}};
    const PageCase cases[] = {
        {options("a-robust", spread, true), "robust (vistrel --robust)", true, false, "robust"},
        {options("b-spread", spread), "standard", false, true, "try --robust"},
        {options("c-spread-unmeasured", spread, false, false), "standard", false, true, "try --robust"},
        {options("d-clustered", clustered), "standard", false, false, ""},
        {options("e-few-events", {}), "standard", false, false, ""},
        {options("f-spread-deck-changed", spread, false, true, deckChanged), "standard", false, true, "try --robust",
         "changed at 30 of 34 tape-rule firings (4 still patches beside the tape)"},
        {options("g-spread-deck-still", spread, false, true, deckStill), "standard", false, false, "",
         "changed at 0 of 34 tape-rule firings (4 still patches beside the tape)"},
    };
    for (const PageCase& c : cases) report_fixture::makeTapeFixture(work / "temp", c.options);
    const auto result =
        testing_support::runProgram(testing_support::vistrelReportProgram(), {"--collection", work.string()}, root);
    ASSERT_EQ(result.status, 0) << result.err;

    json expectedModes = json::array();
    for (const PageCase& c : cases) {
        SCOPED_TRACE(c.options.tape);
        const fs::path page = work / "temp" / c.options.tape / "report.html";
        load(page);
        const json facts = browser::evaluate(b, COMPARISON_FACTS);
        expectNoConsoleErrors();
        EXPECT_EQ(facts["comparison"], c.comparison);
        EXPECT_EQ(facts["deck"], c.deck ? json(c.deck) : json()) << facts.dump();
        if (c.measured) {
            ASSERT_TRUE(facts["measured"].is_object()) << facts.dump();
            EXPECT_EQ(facts["measured"]["Still patches"], "5");
            EXPECT_EQ(facts["measured"]["Camera gain"], "0.8731 to 1.1517, median 1.0042 (against the first frame)");
            EXPECT_EQ(facts["measured"]["Noise"],
                      "median 3.2519, highest 7.8803 grey levels (of the frames the capstan test compared)");
            EXPECT_EQ(facts["measured"]["Capstan tolerance"], "9.7557 grey levels (at the median noise)");
            EXPECT_EQ(facts["measured"]["Brightness limit"], "median 11.5, highest 19.25");
        } else {
            EXPECT_TRUE(facts["measured"].is_null()) << facts["measured"].dump();
        }
        if (c.hint) {
            ASSERT_TRUE(facts["hint"].is_string());
            const std::string hint = facts["hint"];
            EXPECT_NE(hint.find("vistrel --robust"), std::string::npos) << hint;
            // The fixture's five irregularities and the thirty spread ones, in all ten tenths.
            EXPECT_NE(hint.find(c.options.measurements ? "The tape rule fired at 34 frames, in 10 of"
                                                       : "35 irregularities were found, in 10 of"),
                      std::string::npos)
                << hint;
            EXPECT_EQ(
                hint.find("still patches beside the tape changed too at 30 of the 34 firings") != std::string::npos,
                c.deck != nullptr)
                << hint;
            EXPECT_TRUE(facts["hintAboveTimeline"].get<bool>());
            keepScreenshot("robust_hint", 700);
        } else {
            EXPECT_TRUE(facts["hint"].is_null()) << facts["hint"];
        }
        expectedModes.push_back({c.options.tape, c.indexMode});
    }
    load(work / "temp" / "index.html");
    EXPECT_EQ(browser::evaluate(b, COMPARISON_FACTS)["indexModes"], expectedModes);
    expectNoConsoleErrors();
}

// The index's rows, as a reader sees them: each cell's text, and the ticks of
// the row's mini-timeline relative to it.
constexpr const char* INDEX_ROWS = R"JS((() =>
  [...document.querySelectorAll('section.default-order table tr')].filter(r => r.querySelector('td')).map(r => {
    const svg = r.querySelector('svg.mini-timeline');
    const box = svg ? svg.getBoundingClientRect() : null;
    const ticks = (cls) => svg ? [...svg.querySelectorAll('line.' + cls)].map(l =>
        l.getBoundingClientRect().left + l.getBoundingClientRect().width / 2 - box.left) : [];
    return {cells: [...r.querySelectorAll('td')].map(c => c.textContent.trim()),
            width: box ? box.width : 0, events: ticks('mini-v'), corvath: ticks('mini-a')};
  }))())JS";

// The index says why a tape failed, shows each tape's events over its length,
// and gives no length for a video that was not read (nor counts one in the
// collection's total); the page of a tape whose video could not be read says
// so for Corvath's pictures instead of quoting a time-label error.
TEST_F(ReportInBrowser, CollectionIndexSaysWhyAndCountsOnlyWhatWasRead) {
    const fs::path work = root / "work";
    report_fixture::FixtureOptions ok, stopped, unreadable;
    ok.tape = "a-ok";
    stopped.tape = "b-stopped";
    stopped.outcome = "read-stopped-early";
    stopped.exitStatus = 255;
    unreadable.tape = "c-unreadable";
    unreadable.outcome = "video-unreadable";
    unreadable.exitStatus = 255;
    const auto okTape = report_fixture::makeTapeFixture(work / "temp", ok);
    const auto stoppedTape = report_fixture::makeTapeFixture(work / "temp", stopped);
    const auto unreadableTape = report_fixture::makeTapeFixture(work / "temp", unreadable);
    // As a run whose video cannot be opened leaves its folder.
    json record = json::parse(testing_support::readFile(unreadableTape.folder / "vistrel_run.json"));
    record.erase("Video");
    record.erase("Measurements");
    record["Warnings"] = {"Video unreadable."};
    testing_support::writeFile(unreadableTape.folder / "vistrel_run.json", record.dump());
    for (const char* name : {"Vistrel_IrregularityFileOutput1.json", "Vistrel_IrregularityFileOutput2.json",
                             "vistrel_frames.csv", "tapeAreas.jpg", "IrregularityImages", "fromCorvath"})
        fs::remove_all(unreadableTape.folder / name);

    ASSERT_EQ(
        testing_support::runProgram(testing_support::vistrelReportProgram(), {"--collection", work.string()}, root)
            .status,
        0);
    const fs::path index = work / "temp" / "index.html";
    const json facts = load(index);
    expectNoConsoleErrors();
    expectEverythingResolves(facts, index);
    const json rows = browser::evaluate(b, INDEX_ROWS);
    ASSERT_EQ(rows.size(), 3u);
    std::map<std::string, json> byTape;
    for (const json& r : rows) byTape[r["cells"][0]] = r;
    // Columns: tape, outcome, irregularities (events), Corvath entries, without
    // picture, duration, mini-timeline, ended, warnings, problem.
    EXPECT_EQ(byTape["c-unreadable"]["cells"][9], "Video unreadable.");
    EXPECT_EQ(byTape["b-stopped"]["cells"][9], stoppedTape.warnings.back());
    EXPECT_EQ(byTape["a-ok"]["cells"][9], "");
    EXPECT_EQ(byTape["c-unreadable"]["cells"][5], "not read");
    EXPECT_EQ(byTape["a-ok"]["cells"][5], "20 s");
    EXPECT_EQ(byTape["a-ok"]["cells"][2], "5 (4)");
    EXPECT_TRUE(byTape["c-unreadable"]["events"].empty());
    EXPECT_EQ(byTape["c-unreadable"]["width"], 0);

    // The ok tape's events (the first instant of each) and Corvath's entries,
    // where their instants lie over its 20 s.
    const json& mini = byTape["a-ok"];
    const double width = mini["width"];
    const std::vector<int> eventMs = {1000, 5000, 12345, 19960};
    ASSERT_EQ(mini["events"].size(), eventMs.size());
    for (size_t i = 0; i < eventMs.size(); ++i)
        EXPECT_NEAR(mini["events"][i].get<double>(), eventMs[i] / 20000.0 * width, 1.0) << i;
    std::vector<double> corvath;
    for (const auto& e : okTape.corvath)
        if (e.ms) corvath.push_back(std::min(*e.ms, 20000) / 20000.0 * width);
    ASSERT_EQ(mini["corvath"].size(), corvath.size());
    for (size_t i = 0; i < corvath.size(); ++i) EXPECT_NEAR(mini["corvath"][i].get<double>(), corvath[i], 1.0) << i;

    // Only what was read is counted: the ok tape's 20 s and the stopped tape's
    // 19.96 s up to its last measured frame.
    const std::string totals = browser::evaluate(b, "document.querySelector('table.totals').textContent");
    EXPECT_NE(totals.find("Video analysed39 s, not counting 1 tape whose video was not read through"),
              std::string::npos)
        << totals;

    const fs::path unreadablePage = unreadableTape.folder / "report.html";
    const json pageFacts = load(unreadablePage);
    expectNoConsoleErrors();
    expectEverythingResolves(pageFacts, unreadablePage);
    ASSERT_EQ(pageFacts["missingRows"].size(), unreadableTape.corvath.size());
    for (const json& r : pageFacts["missingRows"]) {
        const std::string text = r["text"];
        EXPECT_NE(text.find("the video could not be read"), std::string::npos) << text;
        EXPECT_EQ(text.find("TimeLabel error"), std::string::npos) << text;
    }
    keepScreenshot("unreadable_tape", std::min(facts["scrollHeight"].get<int>(), 900));
}

// From end to end: vistrel with --measurements on a small generated tape with
// planted splices and its end, then vistrel_report --collection, as the
// collection command runs them.
TEST_F(ReportInBrowser, PageOfARealRunShowsItsEntriesAndCurves) {
    // Events more than a second apart (each its own event on the page).
    sampletape::SampleTapeOptions options = robustness::smallTape(7.0, "sample_tape");
    options.events = {{sampletape::EventKind::splice, 800, 200},
                      {sampletape::EventKind::splice, 2800, 200},
                      {sampletape::EventKind::tapeEnd, 5000, 0}};
    const robustness::SceneLayout layout = robustness::makeSceneLayout(root / "scene", options);
    const auto run = robustness::runIn(layout, {"--measurements"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    const auto report = testing_support::runProgram(testing_support::vistrelReportProgram(),
                                                    {"--collection", layout.work.string()}, root);
    ASSERT_EQ(report.status, 0) << report.err;

    const fs::path page = layout.output / "report.html";
    const json facts = load(page);
    expectNoConsoleErrors();
    expectEverythingResolves(facts, page);
    // A standard run with a few events: no hint to try the robust mode.
    EXPECT_EQ(std::count(facts["ids"].begin(), facts["ids"].end(), "robust-hint"), 0);
    EXPECT_EQ(browser::evaluate(b, COMPARISON_FACTS)["comparison"], "standard");
    const json record = json::parse(testing_support::readFile(layout.output / "vistrel_run.json"));
    const json output1 = json::parse(testing_support::readFile(layout.output / "Vistrel_IrregularityFileOutput1.json"));
    ASSERT_TRUE(output1.is_object());
    const double durationMs = record["Video"]["DurationMs"];
    const double left = facts["plot"]["left"], width = facts["plot"]["width"];
    std::map<std::string, double> marks;
    for (const json& m : facts["marks"]) marks[m["href"]] = m["x"];

    // The events: irregularities less than a second after the one before
    // belong to the one before's event. Each event has its mark on the
    // timeline and its card; each irregularity its mark in its card's strip.
    std::vector<std::vector<int>> events;
    int previous = -1000000;
    for (const json& entry : output1["Irregularities"]) {
        const int ms = *parseTimeLabel(entry["TimeLabel"]);
        if (events.empty() || ms - previous >= 1000) events.emplace_back();
        events.back().push_back(ms);
        previous = ms;
    }
    ASSERT_GE(events.size(), 3u);
    ASSERT_EQ(facts["cards"].size(), events.size());
    ASSERT_EQ(facts["strips"].size(), events.size());
    size_t i = 0;
    for (size_t k = 0; k < events.size(); ++k) {
        const std::string card = "e-" + std::to_string(k);
        SCOPED_TRACE(card);
        ASSERT_TRUE(marks.count("#" + card));
        EXPECT_NEAR(marks["#" + card], left + events[k].front() / durationMs * width, 1.0);
        EXPECT_EQ(facts["cards"][k]["timelineLinks"], json({"#mark-" + card}));
        EXPECT_EQ(facts["cards"][k]["rows"].size(), events[k].size());
        const json& strip = facts["strips"][k];
        EXPECT_EQ(strip["card"], card);
        EXPECT_EQ(strip["startMs"].get<double>(), std::max(0, events[k].front() - 10000));
        EXPECT_EQ(strip["endMs"].get<double>(), std::min(durationMs, events[k].back() + 10000.0));
        std::map<std::string, double> stripMarks;
        for (const json& m : strip["marks"]) stripMarks[m["href"]] = m["x"];
        const double span = strip["endMs"].get<double>() - strip["startMs"].get<double>();
        // Every irregularity within the strip's span, its event's and others'.
        size_t inSpan = 0;
        size_t j = 0;
        for (const json& entry : output1["Irregularities"]) {
            const int ms = *parseTimeLabel(entry["TimeLabel"]);
            const std::string href = "#v-" + std::to_string(j++);
            if (ms < strip["startMs"].get<double>() || ms > strip["endMs"].get<double>()) continue;
            ++inSpan;
            ASSERT_TRUE(stripMarks.count(href)) << href;
            EXPECT_NEAR(stripMarks[href],
                        strip["left"].get<double>() +
                            (ms - strip["startMs"].get<double>()) / span * strip["width"].get<double>(),
                        1.0)
                << href;
        }
        EXPECT_EQ(stripMarks.size(), inSpan);
        i += events[k].size();
    }
    EXPECT_EQ(i, output1["Irregularities"].size());
    for (size_t k = 0; k < layout.truth.corvath.size(); ++k) {
        const std::string href = "#a-" + std::to_string(k);
        ASSERT_TRUE(marks.count(href)) << href;
        EXPECT_NEAR(marks[href], left + layout.truth.corvath[k].ms / durationMs * width, 1.0) << href;
    }
    EXPECT_EQ(marks.size(), events.size() + layout.truth.corvath.size());
    expectMarksApart(facts);
    expectCardsShowTheirMeasurements(facts, layout.output);
    EXPECT_EQ(expectCloseUpsOfTheAreas(facts, layout.output), 1u) << "the end of the tape, at the capstan";

    // The tape rule as it decides: the tape curve faint, and strong where the
    // brightness jumped; the legend with this tape's own thresholds.
    const json curves =
        browser::evaluate(b,
                          "({curves: document.querySelectorAll('#timeline path.curve').length,"
                          " faint: document.querySelectorAll('#timeline path.curve.faint').length,"
                          " strong: document.querySelectorAll('#timeline path.curve.strong').length,"
                          " thresholds: document.querySelectorAll('#timeline line.threshold').length})");
    EXPECT_EQ(curves, json({{"curves", 4}, {"faint", 1}, {"strong", 1}, {"thresholds", 3}}));
    const std::string legend = facts["ruleLegend"];
    const double tapeThreshold = record["Parameters"]["TapeThresholdPercentual"];
    const double capstanThreshold = record["Parameters"]["CapstanThresholdPercentual"];
    std::ostringstream tapeText, capstanText;
    tapeText << "tape change > " << tapeThreshold << " % and a brightness jump > 7";
    capstanText << "capstan change > " << capstanThreshold << " %";
    EXPECT_NE(legend.find(tapeText.str()), std::string::npos) << legend;
    EXPECT_NE(legend.find(capstanText.str()), std::string::npos) << legend;

    // Each panel's threshold can be read: it lies at least a fifth of the
    // panel's height above its bottom, however high the values go (the
    // brightness jumps here reach far beyond 7).
    const json panels = browser::evaluate(b, R"JS([...document.querySelectorAll('#timeline rect.panel')].map(p => {
        const r = p.getBoundingClientRect();
        let t = p.nextElementSibling;
        while (t && !(t.tagName === 'line' && t.classList.contains('threshold'))) {
            if (t.tagName === 'rect' && t.classList.contains('panel')) { t = null; break; }
            t = t.nextElementSibling;
        }
        return t ? (r.bottom - t.getBoundingClientRect().top) / r.height : -1; }))JS");
    ASSERT_EQ(panels.size(), 3u);
    for (const json& share : panels) EXPECT_GE(share.get<double>(), 0.2) << panels;

    // Captured at once, as a screenshot or a printout is: every picture of a
    // page of a few events is there without scrolling.
    browser::navigate(b, "about:blank");
    browser::navigate(b, browser::urlOfFile(page));
    EXPECT_EQ(browser::evaluate(b, "[...document.images].filter(i => !(i.complete && i.naturalWidth > 0)).length"), 0);
    keepScreenshot("real_run", std::min(facts["scrollHeight"].get<int>(), 2000));

    const fs::path index = layout.work / "temp" / "index.html";
    const json indexFacts = load(index);
    expectNoConsoleErrors();
    expectEverythingResolves(indexFacts, index);
    EXPECT_EQ(indexFacts["visibleRows"], json({"sample_tape"}));

    // The same tape compared the robust way: its page shows the numbers its
    // record measured, in their order, and the index marks it.
    ASSERT_EQ(robustness::runIn(layout, {"--measurements", "--robust"}).status, 0);
    ASSERT_EQ(testing_support::runProgram(testing_support::vistrelReportProgram(),
                                          {"--collection", layout.work.string()}, root)
                  .status,
              0);
    load(page);
    expectNoConsoleErrors();
    const json robustFacts = browser::evaluate(b, COMPARISON_FACTS);
    EXPECT_EQ(robustFacts["comparison"], "robust (vistrel --robust)");
    const json measured = json::parse(testing_support::readFile(layout.output / "vistrel_run.json"))["Robust"];
    const auto numbersIn = [](const json& text) {
        std::vector<double> numbers;
        const std::string t = text.is_string() ? text.get<std::string>() : "";
        static const std::regex number("[0-9]+(\\.[0-9]+)?");
        for (auto it = std::sregex_iterator(t.begin(), t.end(), number); it != std::sregex_iterator(); ++it)
            numbers.push_back(std::stod(it->str()));
        return numbers;
    };
    const json& shown = robustFacts["measured"];
    ASSERT_TRUE(shown.is_object()) << robustFacts.dump();
    EXPECT_EQ(numbersIn(shown["Still patches"]), std::vector<double>({measured["Patches"].get<double>()}));
    EXPECT_EQ(numbersIn(shown["Camera gain"]),
              std::vector<double>({measured["Gain"]["Low"], measured["Gain"]["High"], measured["Gain"]["Median"]}));
    EXPECT_EQ(numbersIn(shown["Noise"]),
              std::vector<double>({measured["NoiseGreyLevels"]["Median"], measured["NoiseGreyLevels"]["High"]}));
    EXPECT_EQ(numbersIn(shown["Capstan tolerance"]),
              std::vector<double>({measured["ToleranceGreyLevels"].get<double>()}));
    load(index);
    EXPECT_EQ(browser::evaluate(b, COMPARISON_FACTS)["indexModes"],
              json::array({json::array({"sample_tape", "robust"})}));
}

}  // namespace
