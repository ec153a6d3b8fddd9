// Reading a tape's output folder for the report: folders left by runs that
// stopped early or were damaged still give a page, with what is missing said;
// Corvath's entries get their pictures or the reason they have none.

#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "report/robust_hint.h"
#include "report/tape_folder.h"
#include "report/tape_page.h"
#include "report_fixture.h"
#include "test_support.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The entries read are compared with the fixture's by position, so this also pins that reading
// keeps their order.
TEST(TapeFolder, FullFolderGivesEveryEntryWithItsPicture) {
    const auto f = report_fixture::makeTapeFixture(testing_support::makeTestFolder());
    const TapeFolder tape = readTapeFolder(f.folder);
    EXPECT_EQ(tape.tape, f.options.tape);
    EXPECT_EQ(tapeOutcome(tape), "ok");
    EXPECT_EQ(tapeDurationMs(tape), f.options.durationMs);
    // The message after << is evaluated only when the check fails, so front() is never called on
    // an empty list.
    EXPECT_TRUE(tape.problems.empty()) << tape.problems.front();
    // ASSERT rather than EXPECT, here and for Corvath's entries: with fewer entries than expected
    // the loop would index past the end.
    ASSERT_EQ(tape.video.size(), f.video.size());
    for (size_t i = 0; i < f.video.size(); ++i) {
        EXPECT_EQ(tape.video[i].id, f.video[i].id);
        EXPECT_EQ(tape.video[i].ms, f.video[i].ms);
        EXPECT_TRUE(tape.video[i].pictureExists) << tape.video[i].picture;
        // rfind with position 0 tests for a prefix. The fixture's files point to where the folder
        // used to be, so the path must have been turned into one relative to this folder.
        EXPECT_EQ(tape.video[i].picture.rfind("IrregularityImages/", 0), 0u) << tape.video[i].picture;
    }
    ASSERT_EQ(tape.corvath.size(), f.corvath.size());
    for (size_t i = 0; i < f.corvath.size(); ++i) {
        EXPECT_EQ(tape.corvath[i].id, f.corvath[i].id);
        EXPECT_EQ(tape.corvath[i].pictureExists, f.corvath[i].picture) << i;
        // A reason is given exactly when the picture is missing, never beside a picture.
        EXPECT_EQ(tape.corvath[i].missingReason.empty(), f.corvath[i].picture) << i;
    }
    // With the default 20000 ms and a row every 40 ms this is 20000 / 40 - 1 = 499 rows.
    EXPECT_EQ(tape.measurements.size(), static_cast<size_t>(f.options.durationMs / 40 - 1));
}

TEST(TapeFolder, RunThatEndedBeforeTheCorvathPicturesStillShowsTheScan) {
    const auto f = report_fixture::makeTapeFixture(testing_support::makeTestFolder());
    fs::remove(f.folder / "Vistrel_IrregularityFileOutput2.json");
    fs::remove(f.folder / "vistrel_run.json");
    const TapeFolder tape = readTapeFolder(f.folder);
    EXPECT_EQ(tapeOutcome(tape), "no record");
    // The tape's name can no longer come from the record, so the folder's name stands in for it.
    EXPECT_EQ(tape.tape, f.folder.filename().string());
    // The scan's pictures are found by the names the scan gives them.
    ASSERT_EQ(tape.video.size(), f.video.size());
    for (const ReportEntry& e : tape.video) EXPECT_TRUE(e.pictureExists) << e.picture;
    for (const ReportEntry& e : tape.corvath) {
        EXPECT_FALSE(e.pictureExists);
        EXPECT_NE(e.missingReason.find("ended before"), std::string::npos) << e.missingReason;
    }
    // Without a record the axis spans the latest instant named: Corvath's
    // entry at 30 s here, past the last frame.
    EXPECT_EQ(tapeDurationMs(tape), 30000);
    EXPECT_EQ(tape.problems.size(), 2u);
}

TEST(TapeFolder, DamagedFilesAndMissingPicturesAreListedAndTheRestShown) {
    const auto f = report_fixture::makeTapeFixture(testing_support::makeTestFolder());
    // The text breaks off inside the array, so it is not valid JSON and no Corvath entry can be
    // taken from it.
    testing_support::writeFile(f.folder / "Corvath_IrregularityFileOutput1.json", "{\"Irregularities\": [");
    fs::remove(f.folder / "IrregularityImages" / "0_00-00-01-000.jpg");
    // One whole row and one unreadable line follow the header: the good row must be kept and the
    // other must not stop the reading.
    testing_support::writeFile(f.folder / "vistrel_frames.csv",
                               std::string(MEASUREMENTS_HEADER) + "\n1,40,1,1,1,,\nbroken\n");
    const TapeFolder tape = readTapeFolder(f.folder);
    EXPECT_TRUE(tape.corvath.empty());
    ASSERT_EQ(tape.video.size(), f.video.size());
    EXPECT_FALSE(tape.video[0].pictureExists);
    EXPECT_TRUE(tape.video[1].pictureExists);
    EXPECT_EQ(tape.measurements.size(), 1u);
    ASSERT_EQ(tape.problems.size(), 3u);
    // The position matters: the unreadable Corvath file is expected first among the three
    // problems.
    EXPECT_NE(tape.problems[0].find("Corvath_IrregularityFileOutput1.json cannot be read"), std::string::npos);
    // The page names a missing picture instead of linking to it.
    const std::string page = tapePageHtml(tape, "vistrel_report test");
    // The closing quote in the searched text makes it match an attribute that ends in the file
    // name; the bare name may still appear in the page's text.
    EXPECT_EQ(page.find("0_00-00-01-000.jpg\""), std::string::npos);
    EXPECT_NE(page.find("picture missing"), std::string::npos);
}

// A standard run's counts of the deck's still patches: trusted when whole and
// within their bounds (then they decide the hint to try the robust mode over
// firings spread all over the tape), otherwise named as damaged and left out,
// as in the record of an earlier run (the spread alone then decides).
TEST(TapeFolder, StillPatchCountsAreTrustedOnlyWholeAndInBounds) {
    const struct {
        const char* name;
        json still;           // the record's "StillPatches"; null: none
        const char* problem;  // the damage named, or null
        bool counted;         // the counts are read
        bool hint;
    } cases[] = {
        {"none, as from an earlier run", nullptr, nullptr, false, true},
        {"changed at most firings", {{"Patches", 4}, {"Firings", 32}, {"Changed", 17}}, nullptr, true, true},
        {"changed at half the firings", {{"Patches", 4}, {"Firings", 32}, {"Changed", 16}}, nullptr, true, false},
        {"unchanged", {{"Patches", 4}, {"Firings", 32}, {"Changed", 0}}, nullptr, true, false},
        {"no still patch found", {{"Patches", 0}, {"Firings", 0}, {"Changed", 0}}, nullptr, true, true},
        {"fewer than none changed",
         {{"Patches", 4}, {"Firings", 32}, {"Changed", -1}},
         "\"StillPatches\": \"Changed\" is -1, not a number from 0 to 32",
         false,
         true},
        {"more changed than firings",
         {{"Patches", 4}, {"Firings", 32}, {"Changed", 33}},
         "\"StillPatches\": \"Changed\" is 33, not a number from 0 to 32",
         false,
         true},
        {"a share of a patch",
         {{"Patches", 2.5}, {"Firings", 32}, {"Changed", 0}},
         "\"StillPatches\": \"Patches\" is 2.5, not a whole number",
         false,
         true},
        {"more patches than a frame holds",
         {{"Patches", 5000}, {"Firings", 32}, {"Changed", 0}},
         "\"StillPatches\": \"Patches\" is 5000, not a number from 0 to",
         false,
         true},
        {"firings beyond any tape",
         {{"Patches", 4}, {"Firings", 1e300}, {"Changed", 0}},
         "\"StillPatches\": \"Firings\" is 1e+300, not a whole number",
         false,
         true},
        {"counts as text", {{"Patches", "4"}, {"Firings", 32}, {"Changed", 0}}, "\"Patches\" is \"4\"", false, true},
        {"a list", json::array({4, 32, 0}), "\"StillPatches\" is [4,32,0], not an object", false, true},
    };
    const fs::path root = testing_support::makeTestFolder();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        report_fixture::FixtureOptions options;
        // The pointer difference is the case's index, which gives tape0, tape1 and so on: the
        // cases share one root and each needs a folder of its own.
        options.tape = "tape" + std::to_string(&c - cases);
        // Without measurements the firings are counted from the video's irregularities, which the
        // next line supplies in number.
        options.measurements = false;
        options.extraIrregularities = 30;  // the tape rule's firings, all over the tape
        const auto f = report_fixture::makeTapeFixture(root, options);
        json record = json::parse(testing_support::readFile(f.folder / "vistrel_run.json"));
        // A null case leaves the field out, as in a record that never had it, instead of writing a
        // JSON null.
        if (!c.still.is_null()) record["StillPatches"] = c.still;
        testing_support::writeFile(f.folder / "vistrel_run.json", record.dump());

        const TapeFolder tape = readTapeFolder(f.folder);
        if (c.problem) {
            // Exactly one problem: a damaged count must be named once and must not bring further
            // complaints with it.
            ASSERT_EQ(tape.problems.size(), 1u);
            EXPECT_NE(tape.problems[0].find(c.problem), std::string::npos) << tape.problems[0];
        } else {
            EXPECT_TRUE(tape.problems.empty()) << tape.problems.front();
        }
        const std::optional<StillPatchCounts> counts = stillPatchCounts(tape);
        // Counts are taken whole or not at all: one bad number among the three leaves the optional
        // empty, even when the other two are sound.
        ASSERT_EQ(counts.has_value(), c.counted);
        if (counts) {
            EXPECT_EQ(counts->patches, c.still["Patches"].get<int>());
            EXPECT_EQ(counts->firings, c.still["Firings"].get<long long>());
            EXPECT_EQ(counts->changed, c.still["Changed"].get<long long>());
        }
        const BrightnessFirings firings = brightnessFirings(tape);
        EXPECT_GE(firings.count, ROBUST_HINT_FIRINGS);
        // The hint needs more than half of the firings changed: 17 of 32 gives 34 > 32 and a hint,
        // 16 gives 32 and none. With no patches found, or no usable counts, the spread decides.
        // The first case has the same firings without counts and gets the hint, so a refusal
        // elsewhere comes from the counts.
        EXPECT_EQ(suggestsRobustMode(tape, firings), c.hint);
    }
}

// What the index counts as analysed: only what a run read of the video.
TEST(TapeFolder, AnalysedLengthIsWhatTheRunRead) {
    // A run that read to the end counts the full recorded duration, even where the rows stop at
    // 7960 ms. One that stopped early or met another frame size counts up to its last row, or
    // nothing without rows. A failed run counts nothing, although it has both a duration and rows.
    const struct {
        const char* outcome;
        bool videoOpened;
        bool measured;
        std::optional<long long> analysed;
    } cases[] = {
        {"ok", true, true, 20000},
        {"ok", true, false, 20000},
        {"output-not-written", true, false, 20000},
        {"read-stopped-early", true, true, 7960},
        {"read-stopped-early", true, false, std::nullopt},
        {"frame-size-mismatch", true, true, 7960},
        {"areas-not-found", true, false, std::nullopt},
        {"video-unreadable", false, false, std::nullopt},
        {"failed", true, true, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.outcome) + (c.measured ? " measured" : ""));
        TapeFolder tape;
        tape.runRecord = {{"Outcome", c.outcome}};
        // The duration is stored as a floating-point number, yet must come back as the whole
        // number 20000.
        if (c.videoOpened) tape.runRecord["Video"] = {{"DurationMs", 20000.0}};
        if (c.measured)
            for (int ms = 40; ms <= 7960; ms += 40) {
                FrameMeasurement row;
                row.ms = ms;
                tape.measurements.push_back(row);
            }
        EXPECT_EQ(analysedMs(tape), c.analysed);
        // The recorded duration depends only on the video's entry in the record, not on the
        // outcome: a failed run still has one.
        EXPECT_EQ(recordedDurationMs(tape), c.videoOpened ? std::optional<long long>(20000) : std::nullopt);
    }
}

TEST(TapeFolder, ClosestCorvathPictureWithinASecond) {
    TapeFolder tape;
    // The instants are out of order and one occurs twice, so the positions 0 to 3 differ from the
    // order in time and the tie between equals is tested too.
    for (int ms : {5000, 1000, 3000, 3000}) {
        ReportEntry e;
        e.index = static_cast<int>(tape.corvath.size());
        e.ms = ms;
        e.pictureExists = true;
        tape.corvath.push_back(e);
    }
    ReportEntry without;
    without.ms = 2000;
    tape.corvath.push_back(without);  // no picture: never chosen
    // Built after the last entry is added, so that the one without a picture is part of what it
    // has to leave out.
    const auto byTime = corvathPicturesByTime(tape);
    // The limit of 1000 ms is inclusive: 0 reaches the entry at 1000, -1 does not. On equal
    // distance the earlier instant wins, so 2000 gives position 1 and 4000 gives 2, while 2001 and
    // 4001 tip over to the later one. Of the two entries at 3000 the first is chosen. At 2000 the
    // entry without a picture would be an exact match, yet is passed over.
    const struct {
        int ms;
        std::optional<size_t> expected;
    } cases[] = {{1000, 1}, {0, 1},    {-1, std::nullopt}, {2000, 1}, {2001, 2},
                 {3000, 2}, {4000, 2}, {4001, 0},          {6000, 0}, {6001, std::nullopt}};
    for (const auto& c : cases) EXPECT_EQ(closestCorvathPicture(tape, byTime, c.ms, 1000), c.expected) << c.ms;
}

}  // namespace
