// The report pages loaded in a real browser (Debian's chromium, headless): no
// console error, every link and picture names a file that is there, one
// timeline mark per entry at its instant, nothing wider than 1280 pixels, and
// markup in names shown as text. Screenshots go to
// build/tests/report/screenshots/.

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "headless_browser.h"
#include "report_fixture.h"
#include "scene_layout.h"
#include "test_support.h"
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
        return {href: a.getAttribute('href'), x: r.left + r.width / 2 + window.scrollX}; }),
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
        corvath: [...c.querySelectorAll('figcaption a')].map(a => a.getAttribute('href'))})),
    visibleRows: [...document.querySelectorAll('table:not(.totals)')].filter(visible).flatMap(t =>
        [...t.querySelectorAll('tr')].filter(r => r.querySelector('td')).map(r => r.querySelector('td').textContent)),
    scrollWidth: document.documentElement.scrollWidth,
    scrollHeight: document.documentElement.scrollHeight,
  };
})())JS";

fs::path screenshotFolder() { return fs::path(VISTREL_REPORT_TEST_BINARY_DIR) / "screenshots"; }

// Gives each test its own folder and its own browser. A test makes a report, calls load for the
// facts of the page, and passes them to the expect helpers; because the browser lasts for the
// whole test, its console errors add up over the pages loaded.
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
    // The program gets the folder of one tape and writes report.html into it. Its error text is
    // shown if it fails, and without the page the rest of the test would be pointless.
    const auto result =
        testing_support::runProgram(testing_support::vistrelReportProgram(), {tape.folder.string()}, root);
    ASSERT_EQ(result.status, 0) << result.err;
    const fs::path page = tape.folder / "report.html";

    const json facts = load(page);
    expectNoConsoleErrors();
    expectEverythingResolves(facts, page);

    // Markup in names, identifiers and warnings is shown as written.
    EXPECT_EQ(facts["heading"], tape.options.tape + " ");
    // heading holds only the first text node of the h1, with the space that separates it from what
    // follows. Comparing it whole shows that markup in the name did not split the text into
    // elements.
    EXPECT_EQ(facts["title"], tape.options.tape + " - Vistrel report");
    // An unescaped i tag from a name would be counted as an element here.
    EXPECT_EQ(facts["italics"], 0);
    // Identifiers are compared with the whole text of an element, so one cut short or altered by
    // escaping is not found.
    const std::vector<std::string> monos = facts["monoTexts"];
    for (const auto* list : {&tape.video, &tape.corvath})
        for (const auto& e : *list) EXPECT_NE(std::find(monos.begin(), monos.end(), e.id), monos.end()) << e.id;
    const std::vector<std::string> attention = facts["attention"];
    EXPECT_NE(std::find(attention.begin(), attention.end(), tape.warnings.front()), attention.end());

    // One mark per entry with an instant, where that instant lies on the axis.
    const double left = facts["plot"]["left"], width = facts["plot"]["width"];
    // Positions are collected per link in a list, so that a second mark for the same entry shows
    // up as a size of 2 and does not replace the first.
    std::map<std::string, std::vector<double>> marks;
    for (const json& m : facts["marks"]) marks[m["href"]].push_back(m["x"]);
    size_t expected = 0;
    // Works out where the mark of an entry belongs and compares the middle of the drawn one with
    // it. expected is raised before the ASSERT, which leaves only the lambda, so the total stays
    // right after a failure.
    auto checkMark = [&](const std::string& href, int ms) {
        SCOPED_TRACE(href);
        ++expected;
        ASSERT_EQ(marks[href].size(), 1u);
        // With a duration of 10000 ms, a plot from x=100 and a width of 1000, an instant of 2500
        // ms gives a share of 0.25 and x=350. An instant after the end is expected at the right
        // edge. min<double> keeps the division from being cut to a whole number.
        const double share = std::min<double>(ms, tape.options.durationMs) / tape.options.durationMs;
        EXPECT_NEAR(marks[href].front(), left + share * width, 1.0);
    };
    // Video entries must each have an instant, as it is read here without a test. A Corvath entry
    // may lack one and is then skipped, and the total below makes sure that it got no mark.
    for (size_t i = 0; i < tape.video.size(); ++i) checkMark("#v-" + std::to_string(i), *tape.video[i].ms);
    for (size_t i = 0; i < tape.corvath.size(); ++i)
        if (tape.corvath[i].ms) checkMark("#a-" + std::to_string(i), *tape.corvath[i].ms);
    EXPECT_EQ(facts["marks"].size(), expected);

    // Corvath's entries without picture, each with its reason.
    std::map<std::string, std::string> missing;
    for (const json& r : facts["missingRows"]) missing[r["id"]] = r["text"];
    // The count comes first so that an entry listed here by mistake fails the test, not just an
    // absent one. The ids go by the entry's place in the full list, the same numbering the marks
    // use.
    ASSERT_EQ(missing.size(), 3u);
    EXPECT_NE(missing["a-2"].find("past the end"), std::string::npos) << missing["a-2"];
    EXPECT_NE(missing["a-3"].find("no \"TimeLabel\""), std::string::npos) << missing["a-3"];
    EXPECT_NE(missing["a-4"].find("not of the form"), std::string::npos) << missing["a-4"];

    // Beside each irregularity the Corvath picture within a second, if any.
    std::map<std::string, std::vector<std::string>> pairs;
    // A card without a Corvath picture still enters the map, with an empty list.
    for (const json& p : facts["pairs"]) pairs[p["id"]] = p["corvath"];
    // One Corvath picture may stand beside two irregularities, as a-1 does for v-1 and v-2.
    // Comparing the whole map also demands that the sheet holds exactly these five cards.
    const std::map<std::string, std::vector<std::string>> expectedPairs = {
        {"v-0", {"#a-0"}}, {"v-1", {"#a-1"}}, {"v-2", {"#a-1"}}, {"v-3", {}}, {"v-4", {}}};
    EXPECT_EQ(pairs, expectedPairs);

    keepScreenshot("tape_page", std::min(facts["scrollHeight"].get<int>(), 2400));
}

TEST_F(ReportInBrowser, ThousandsOfIrregularitiesLoadTheirPicturesOnlyWhenShown) {
    report_fixture::FixtureOptions options;
    options.tape = "long";
    options.durationMs = 3600000;
    // With the five irregularities the fixture makes anyway, this gives the 2000 marks expected
    // below.
    options.extraIrregularities = 1995;
    const auto tape = report_fixture::makeTapeFixture(root, options);
    ASSERT_EQ(testing_support::runProgram(testing_support::vistrelReportProgram(), {tape.folder.string()}, root).status,
              0);

    // load is not used here: it makes the window as tall as the page, up to its limit, and would
    // start the very pictures that must wait.
    browser::navigate(b, browser::urlOfFile(tape.folder / "report.html"));
    const json counts = browser::evaluate(
        b,
        "({images: document.images.length, marks: document.querySelectorAll('#timeline a.mark.v').length,"
        " started: performance.getEntriesByType('resource').filter(r => r.initiatorType === 'img').length})");
    expectNoConsoleErrors();
    EXPECT_EQ(counts["marks"], 2000);
    // Makes sure that the pictures are in the page, since a page without them would meet the limit
    // on started loads too.
    EXPECT_GE(counts["images"], 2000);
    EXPECT_LT(counts["started"], 60) << "pictures below the window must wait until they are shown";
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

// From end to end: vistrel with --measurements on a small generated tape with
// planted splices and its end, then vistrel_report --collection, as the
// collection command runs them.
TEST_F(ReportInBrowser, PageOfARealRunShowsItsEntriesAndCurves) {
    sampletape::SampleTapeOptions options = robustness::smallTape(4.0, "sample_tape");
    options.events = {{sampletape::EventKind::splice, 600, 200},
                      {sampletape::EventKind::splice, 1300, 200},
                      {sampletape::EventKind::tapeEnd, 2600, 0}};
    // The run gets its files from this layout, which also keeps the truth about the Corvath
    // entries that the marks are compared with further down.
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
    // The duration and the irregularities are read from the files the run wrote, so the page is
    // checked against its real input and not against fixed numbers.
    const json record = json::parse(testing_support::readFile(layout.output / "vistrel_run.json"));
    const json output1 = json::parse(testing_support::readFile(layout.output / "Vistrel_IrregularityFileOutput1.json"));
    // The entries are read by key below, which needs an object, so any other shape has to end the
    // test here.
    ASSERT_TRUE(output1.is_object());
    const double durationMs = record["Video"]["DurationMs"];
    const double left = facts["plot"]["left"], width = facts["plot"]["width"];
    std::map<std::string, double> marks;
    for (const json& m : facts["marks"]) marks[m["href"]] = m["x"];
    size_t i = 0;
    // Marks are numbered in the order of this list, so the running i gives the link of each entry.
    for (const json& entry : output1["Irregularities"]) {
        const std::string href = "#v-" + std::to_string(i++);
        ASSERT_TRUE(marks.count(href)) << href;
        // For a label at 1000 ms in a video of 4000 ms and a plot 800 pixels wide, the mark
        // belongs 200 pixels right of the plot's left edge. The label must be one that
        // parseTimeLabel can read, since its result is used without a test.
        EXPECT_NEAR(marks[href], left + *parseTimeLabel(entry["TimeLabel"]) / durationMs * width, 1.0) << href;
    }
    for (size_t k = 0; k < layout.truth.corvath.size(); ++k) {
        const std::string href = "#a-" + std::to_string(k);
        ASSERT_TRUE(marks.count(href)) << href;
        EXPECT_NEAR(marks[href], left + layout.truth.corvath[k].ms / durationMs * width, 1.0) << href;
    }
    // After the loop i is the number of irregularities, so the sum leaves no room for marks that
    // belong to no entry.
    EXPECT_EQ(marks.size(), i + layout.truth.corvath.size());
    const json curves =
        browser::evaluate(b,
                          "({curves: document.querySelectorAll('#timeline path.curve').length,"
                          " thresholds: document.querySelectorAll('#timeline line.threshold').length})");
    // Both counts are compared as one object, so a failure prints the two together.
    EXPECT_EQ(curves, json({{"curves", 3}, {"thresholds", 3}}));
    keepScreenshot("real_run", std::min(facts["scrollHeight"].get<int>(), 2000));

    const fs::path index = layout.work / "temp" / "index.html";
    const json indexFacts = load(index);
    expectNoConsoleErrors();
    expectEverythingResolves(indexFacts, index);
    // The collection holds this one tape, so a second row would mean that another folder was taken
    // for a tape.
    EXPECT_EQ(indexFacts["visibleRows"], json({"sample_tape"}));
}

}  // namespace
