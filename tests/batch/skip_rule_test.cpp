// Whether a tape's run record says it is done: version, run parameters,
// inputs (path, size, modification time) and outcome.

#include <fcntl.h>
#include <sys/stat.h>
#include <utime.h>

#include <filesystem>
#include <ctime>
#include <functional>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "batch/skip_rule.h"
#include "test_support.h"
#include "util/content_digest.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// An input as vistrel records it: the video with the digest of its ends, the
// others with that of their whole content.
json inputOf(const fs::path& path, const char* digestKey = "Sha256") {
    // The digest here covers the file's whole content even when the key is EndsSha256. That agrees
    // with the ends digest for the fixture's 11-byte video, but a video of several MiB needs
    // endsDigest, as in OnlyTheEndsOfALargeVideoAreCompared. The file must already exist, since
    // its size, time and content are read here.
    return {{"Path", path.string()},
            {"Size", fs::file_size(path)},
            {"Modified", modifiedText(path)},
            {digestKey, sha256Hex(testing_support::readFile(path))}};
}

// Gives the file another modification time, its content as it is.
void touch(const fs::path& path) {
    // Access and modification time both get one fixed moment long past, so the time is sure to
    // differ from the one recorded when the fixture wrote the file. A test that changes content
    // calls this after writing, because writing sets the time to now.
    struct utimbuf times {
        1000000000, 1000000000
    };
    ::utime(path.c_str(), &times);
}

// Holds two sides that agree: the facts of the run now wanted, and the record an earlier run would
// have left. A test changes one side, or a file on disk, and looks at what recordOutOfDate says.
// The files are real because sizes, times and digests are taken from disk.
struct RecordFixture {
    fs::path folder = testing_support::makeTestFolder();
    RunFacts facts;
    json record;

    // The files are written before the record is built, since inputOf reads them. The record has
    // no "Started", so the modification times alone cannot vouch for the inputs and their digests
    // have to match as well.
    RecordFixture() {
        facts.version = "1.1.0";
        facts.workingPath = (folder / "work").string();
        facts.filesName = "tape01.mp4";
        facts.brands = false;
        // 7.5 is exact both as a float and as JSON's double, so the two sides compare equal
        // without rounding.
        facts.speed = 7.5f;
        facts.video = folder / "work" / "PreservationAudioVisualFile" / "tape01.mp4";
        facts.configuration = folder / "config.json";
        facts.corvath = folder / "work" / "temp" / "tape01" / "Corvath_IrregularityFileOutput1.json";
        testing_support::writeFile(facts.video, "video bytes");
        testing_support::writeFile(facts.configuration, "{}");
        testing_support::writeFile(facts.corvath, "null");
        testing_support::writeFile(folder / "head.png", "png");
        // The outputs belong beside Corvath's file, in temp/tape01. The names under "Outputs" in
        // the record are relative to this folder.
        facts.outputFolder = facts.corvath.parent_path();
        // The lengths of these three contents are the sizes listed under "Outputs": {"a":1} is 7
        // bytes, {"a":12} is 8 and jpeg is 4. Changing a text here means changing its number
        // there.
        testing_support::writeFile(facts.outputFolder / "Vistrel_IrregularityFileOutput1.json", "{\"a\":1}");
        testing_support::writeFile(facts.outputFolder / "Vistrel_IrregularityFileOutput2.json", "{\"a\":12}");
        testing_support::writeFile(facts.outputFolder / "IrregularityImages" / "0_00-00-02-000.jpg", "jpeg");
        // The facts set above say nothing of head.png: the rule finds the template through the
        // Path recorded under "Inputs". "Robust" and "StationUse" are left out too, and a record
        // without them must still match facts that ask for neither.
        record = {{"Program", "vistrel"},
                  {"Version", "1.1.0"},
                  {"Outcome", "ok"},
                  {"Parameters",
                   {{"WorkingPath", facts.workingPath},
                    {"FilesName", "tape01.mp4"},
                    {"Brands", false},
                    {"Speed", 7.5},
                    {"MinDist", 80}}},
                  {"Inputs",
                   {{"Video", inputOf(facts.video, "EndsSha256")},
                    {"Configuration", inputOf(facts.configuration)},
                    {"Corvath", inputOf(facts.corvath)},
                    {"ReadingHeadTemplate", inputOf(folder / "head.png")}}},
                  {"Outputs",
                   {{"Vistrel_IrregularityFileOutput1.json", 7},
                    {"Vistrel_IrregularityFileOutput2.json", 8},
                    {"IrregularityImages/0_00-00-02-000.jpg", 4}}}};
    }

    // A station file in the facts and in the record, used as use says.
    void useStation(const char* use) {
        // Both sides are set, so the fixture still counts as done after this call; the station
        // cases then spoil one side. The file is written before inputOf reads it.
        facts.station = folder / "station.json";
        facts.stationUse = use;
        testing_support::writeFile(facts.station, "{}");
        record["Parameters"]["StationUse"] = use;
        record["Inputs"]["Station"] = inputOf(facts.station);
    }
};

// An empty reason means the tape is done. The last argument, false, means that failures are not to
// be retried. This is the baseline for the table below: if it broke, a reason found there might
// not come from the change under test.
TEST(RunRecord, DoneWhenEverythingMatches) {
    RecordFixture f;
    EXPECT_EQ(recordOutOfDate(f.record, f.facts, false), "");
    RecordFixture robust;
    robust.facts.robust = true;
    robust.record["Parameters"]["Robust"] = true;
    EXPECT_EQ(recordOutOfDate(robust.record, robust.facts, false), "");
    for (const char* use : {"areas", "fallback"}) {
        RecordFixture withStation;
        withStation.useStation(use);
        EXPECT_EQ(recordOutOfDate(withStation.record, withStation.facts, false), "") << use;
    }
}

// Each case spoils one thing in a fixture that otherwise matches, and names the start of the
// reason expected. A new rule in recordOutOfDate needs a row here, and a matching value in the
// fixture so that the baseline stays done.
TEST(RunRecord, EveryDifferenceNeedsARun) {
    const struct {
        const char* what;
        std::function<void(RecordFixture&)> change;
        const char* reason;
    } cases[] = {
        {"no record", [](RecordFixture& f) { f.record = json(); }, "no run record"},
        {"other program", [](RecordFixture& f) { f.record["Program"] = "vistrel_areas"; },
         "the record is not vistrel's"},
        {"version", [](RecordFixture& f) { f.facts.version = "1.2.0"; }, "analysed by vistrel 1.1.0"},
        {"brands", [](RecordFixture& f) { f.facts.brands = true; }, "analysed with another brands setting"},
        {"speed", [](RecordFixture& f) { f.facts.speed = 15; }, "analysed with another speed"},
        {"working", [](RecordFixture& f) { f.facts.workingPath += "2"; }, "analysed with another working folder"},
        {"configuration path", [](RecordFixture& f) { f.facts.configuration = f.folder / "other.json"; },
         "analysed with another Configuration"},
        {"video size", [](RecordFixture& f) { testing_support::writeFile(f.facts.video, "other bytes!"); },
         "Video changed since the run"},
        {"template content, same size",
         [](RecordFixture& f) {
             // png and PNG are both 3 bytes, so the size cannot show the change; the digest has
             // to.
             testing_support::writeFile(f.folder / "head.png", "PNG");
             touch(f.folder / "head.png");
         },
         "ReadingHeadTemplate changed since the run"},
        {"configuration content, same size",
         [](RecordFixture& f) {
             // Again the same size, 2 bytes, with other content.
             testing_support::writeFile(f.facts.configuration, "[]");
             touch(f.facts.configuration);
         },
         "Configuration changed since the run"},
        {"video end, same size",
         [](RecordFixture& f) {
             // Only the last of the 11 bytes changes, which lies within the ends that the video's
             // digest covers.
             testing_support::writeFile(f.facts.video, "video byteS");
             touch(f.facts.video);
         },
         "Video changed since the run"},
        {"touched, no digest recorded",
         [](RecordFixture& f) {
             // The content stays as it was, but with another time and no digest to compare,
             // nothing can show that, so the input counts as changed.
             f.record["Inputs"]["Corvath"].erase("Sha256");
             touch(f.facts.corvath);
         },
         "Corvath changed since the run"},
        {"corvath gone", [](RecordFixture& f) { fs::remove(f.facts.corvath); }, "Corvath changed since the run"},
        {"robust now", [](RecordFixture& f) { f.facts.robust = true; }, "analysed with another robust setting"},
        {"robust before", [](RecordFixture& f) { f.record["Parameters"]["Robust"] = true; },
         "analysed with another robust setting"},
        {"station given now",
         [](RecordFixture& f) {
             // useStation fills both sides, then the record's half is taken out again: this is the
             // record of a run made without a station file.
             f.useStation("areas");
             f.record["Parameters"].erase("StationUse");
             f.record["Inputs"].erase("Station");
         },
         "analysed with another station file setting"},
        {"station left out",
         [](RecordFixture& f) {
             // The reverse: the record keeps its station, while the facts go back to an empty path
             // and an empty use.
             f.useStation("fallback");
             f.facts.station.clear();
             f.facts.stationUse.clear();
         },
         "analysed with another station file setting"},
        {"station used otherwise",
         [](RecordFixture& f) {
             // The file is the same on both sides; being used as "areas" instead of "fallback" is
             // enough to need a run.
             f.useStation("fallback");
             f.facts.stationUse = "areas";
         },
         "analysed with another station file setting"},
        {"other station file",
         [](RecordFixture& f) {
             // The other file is not created, and the reason expected is still the different path,
             // not a changed file.
             f.useStation("areas");
             f.facts.station = f.folder / "other station.json";
         },
         "analysed with another Station"},
        {"station file changed",
         [](RecordFixture& f) {
             // The text grows from 2 to 16 bytes, so the size differs and no touch is needed.
             f.useStation("areas");
             testing_support::writeFile(f.facts.station, "{\"FrameSize\":{}}");
         },
         "Station changed since the run"},
        // An ok run's outputs, deleted or changed since: both Irregularity
        // Files and the pictures they list, by name and size.
        {"first Irregularity File deleted",
         [](RecordFixture& f) { fs::remove(f.facts.outputFolder / "Vistrel_IrregularityFileOutput1.json"); },
         "an output is missing or changed: Vistrel_IrregularityFileOutput1.json"},
        {"picture deleted",
         [](RecordFixture& f) { fs::remove(f.facts.outputFolder / "IrregularityImages" / "0_00-00-02-000.jpg"); },
         "an output is missing or changed: IrregularityImages/0_00-00-02-000.jpg"},
        {"picture of another size",
         [](RecordFixture& f) {
             // 3 bytes where the record lists 4. Outputs are listed by size alone, so the
             // replacement must have another length to be noticed.
             testing_support::writeFile(f.facts.outputFolder / "IrregularityImages" / "0_00-00-02-000.jpg", "jpg");
         },
         "an output is missing or changed: IrregularityImages/0_00-00-02-000.jpg"},
        {"picture replaced by a folder",
         [](RecordFixture& f) {
             // The name still exists afterwards, so a plain test for existence would pass. The
             // picture is removed first because a folder cannot be made where a file stands.
             const fs::path picture = f.facts.outputFolder / "IrregularityImages" / "0_00-00-02-000.jpg";
             fs::remove(picture);
             fs::create_directory(picture);
         },
         "an output is missing or changed: IrregularityImages/0_00-00-02-000.jpg"},
        // The run could not write it (listed -1), even if a file stands there now.
        {"picture listed as not written",
         [](RecordFixture& f) { f.record["Outputs"]["IrregularityImages/0_00-00-02-000.jpg"] = -1; },
         "an output is missing or changed: IrregularityImages/0_00-00-02-000.jpg"},
        {"no outputs listed", [](RecordFixture& f) { f.record.erase("Outputs"); }, "the record lists no outputs"},
        {"second Irregularity File not listed",
         [](RecordFixture& f) { f.record["Outputs"].erase("Vistrel_IrregularityFileOutput2.json"); },
         "an output is missing or changed: Vistrel_IrregularityFileOutput2.json"},
        {"a name outside the folder", [](RecordFixture& f) { f.record["Outputs"]["../../../config.json"] = 2; },
         "an output is missing or changed: ../../../config.json"},
        {"outcome failed", [](RecordFixture& f) { f.record["Outcome"] = "failed"; }, "its last run ended failed"},
        {"outcome locked", [](RecordFixture& f) { f.record["Outcome"] = "locked"; }, "its last run ended locked"},
        {"outcome disk", [](RecordFixture& f) { f.record["Outcome"] = "output-not-written"; },
         "its last run ended output-not-written"},
        // The station's problem (a missing or forbidden file), not the tape's.
        {"outcome unreadable input", [](RecordFixture& f) { f.record["Outcome"] = "input-unreadable"; },
         "its last run ended input-unreadable"},
    };
    // A fresh fixture for each case, in a folder of its own, keeps one case's damage out of the
    // next.
    for (const auto& c : cases) {
        RecordFixture f;
        c.change(f);
        const std::string reason = recordOutOfDate(f.record, f.facts, false);
        // rfind with position 0 asks whether the reason starts with the expected text, so more
        // detail may follow it. No row of the table expects an empty reason, so an answer of
        // "done" fails here.
        EXPECT_EQ(reason.rfind(c.reason, 0), 0u) << c.what << ": " << reason;
    }
}

TEST(RunRecord, ATouchedInputWithTheSameContentNeedsNoRun) {
    RecordFixture f;
    // Size and digest still match for all four inputs, so another time alone must not cause a new
    // analysis, as after a copy or a restore that resets times.
    for (const fs::path& path : {f.facts.video, f.facts.configuration, f.facts.corvath, f.folder / "head.png"})
        touch(path);
    EXPECT_EQ(recordOutOfDate(f.record, f.facts, false), "");
}

// A modification time in whole seconds, with its fraction given.
void setModified(const fs::path& path, std::time_t seconds, long nanoseconds) {
    // The first entry is the access time and the second the modification time. utimensat is used
    // because utime, as in touch, takes whole seconds and could not set the fractions the next
    // test depends on.
    const struct timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// An unchanged time vouches for the content only if it lies before the second in which the run
// started. With a file time of 1700000000, a start at 1700000001 lets the time decide; a start at
// 1700000000 or earlier, or none recorded, leaves it to the digest, and without a digest the input
// counts as changed.
TEST(RunRecord, AModificationTimeTellsOnlyWhenItIsOlderThanTheRunsStart) {
    // Corvath's file written at MODIFIED.1 and recorded; maybe written again at
    // MODIFIED.9, the same size, which the whole-second time cannot show.
    constexpr std::time_t MODIFIED = 1700000000;
    const struct {
        const char* what;
        std::optional<std::time_t> started;
        bool rewritten;
        bool digestRecorded;
        const char* reason;
    } cases[] = {
        {"written again in the second the run started", MODIFIED, true, true, "Corvath changed since the run"},
        {"written while the run ran", MODIFIED - 5, true, true, "Corvath changed since the run"},
        {"no start recorded", std::nullopt, true, true, "Corvath changed since the run"},
        {"as read, the digest shows it", MODIFIED, false, true, ""},
        {"as read, the time cannot tell and no digest can", MODIFIED, false, false, "Corvath changed since the run"},
        {"as read, written before the run started: the time tells", MODIFIED + 1, false, false, ""},
    };
    for (const auto& c : cases) {
        RecordFixture f;
        // The order matters: the first time is set before inputOf records it, and the second after
        // the rewrite, which would otherwise leave the current time on the file.
        setModified(f.facts.corvath, MODIFIED, 100000000);
        f.record["Inputs"]["Corvath"] = inputOf(f.facts.corvath);
        if (!c.digestRecorded) f.record["Inputs"]["Corvath"].erase("Sha256");
        if (c.started) f.record["Started"] = utcText(*c.started);
        // NULL has the 4 bytes of null, so neither the size nor the whole-second time gives the
        // rewrite away.
        if (c.rewritten) testing_support::writeFile(f.facts.corvath, "NULL");
        setModified(f.facts.corvath, MODIFIED, 900000000);
        // Checks the premise of every case: .1 and .9 of the same second must give the same text.
        // Otherwise the cases would pass or fail because of a differing time.
        ASSERT_EQ(modifiedText(f.facts.corvath), f.record["Inputs"]["Corvath"]["Modified"]) << c.what;
        const std::string reason = recordOutOfDate(f.record, f.facts, false);
        // The empty reason needs a branch of its own: any string starts with an empty one, so the
        // prefix check below would accept every answer.
        if (*c.reason == '\0')
            EXPECT_EQ(reason, "") << c.what;
        else
            EXPECT_EQ(reason.rfind(c.reason, 0), 0u) << c.what << ": " << reason;
    }
}

TEST(RunRecord, OnlyTheEndsOfALargeVideoAreCompared) {
    RecordFixture f;
    // 3 MiB is 3145728 bytes, enough for a middle that lies outside both ends. The record is built
    // by hand because inputOf would hash the whole content.
    std::string content(3 << 20, 'v');
    testing_support::writeFile(f.facts.video, content);
    f.record["Inputs"]["Video"] = {{"Path", f.facts.video.string()},
                                   {"Size", content.size()},
                                   {"Modified", modifiedText(f.facts.video)},
                                   {"EndsSha256", *endsDigest(f.facts.video)}};
    // A change in the middle MiB, with the size and the ends kept, is not seen.
    content[(3 << 20) / 2] = 'x';
    // The byte changed is number 1572864, in the second of the three MiB. The touch that follows
    // makes the time differ, so the unchanged size and ends digest are what let the tape count as
    // done.
    testing_support::writeFile(f.facts.video, content);
    touch(f.facts.video);
    EXPECT_EQ(recordOutOfDate(f.record, f.facts, false), "");
    // The last byte lies in the ends, so the same steps must now report the video as changed.
    content.back() = 'x';
    testing_support::writeFile(f.facts.video, content);
    touch(f.facts.video);
    EXPECT_EQ(recordOutOfDate(f.record, f.facts, false).rfind("Video changed since the run", 0), 0u);
}

TEST(RunRecord, AFailureOfTheTapesOwnInputRepeatsAndIsDoneUnlessRetried) {
    // With unchanged inputs these outcomes would come out the same again, so they count as done
    // until a retry is asked for. The outcomes at the end of the table above, such as "locked",
    // need a run even without that.
    for (const char* outcome : {"video-unreadable", "areas-not-found", "read-stopped-early", "input-missing",
                                "configuration-error", "frame-size-mismatch"}) {
        RecordFixture f;
        f.record["Outcome"] = outcome;
        EXPECT_EQ(recordOutOfDate(f.record, f.facts, false), "") << outcome;
        EXPECT_EQ(recordOutOfDate(f.record, f.facts, true), std::string("its last run ended ") + outcome);
    }
    // Asking for a retry concerns failures: a matching record with outcome "ok" gives no reason to
    // run.
    RecordFixture f;
    EXPECT_EQ(recordOutOfDate(f.record, f.facts, true), "") << "an ok run stays done";
}

// What can stand at a record's name instead of a record: each is read at
// once (never blocking, never growing, never recursing), gives no record,
// and is named as damaged, so that the tape needs a run.
TEST(RunRecord, AnythingButARecordIsNamedAsDamagedAtOnce) {
    // The first rows are things that cannot be read like a file: opening a FIFO for reading would
    // wait for a writer, and /dev/zero has no end. The later ones are regular files whose size,
    // syntax or types are wrong.
    const struct {
        const char* name;
        std::function<void(const fs::path&)> plant;
        const char* why;
    } cases[] = {
        {"FIFO", [](const fs::path& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0); }, "not a regular file"},
        {"link to /dev/zero", [](const fs::path& file) { fs::create_symlink("/dev/zero", file); },
         "not a regular file"},
        {"folder", [](const fs::path& file) { fs::create_directory(file); }, "not a regular file"},
        {"larger than the cap",
         [](const fs::path& file) {
             testing_support::writeFile(file, "{}");
             // resize_file sets the length to one byte over the cap, so the test need not build
             // that much content in memory.
             fs::resize_file(file, MAX_RUN_RECORD_BYTES + 1);
         },
         "larger than 64 MB"},
        {"nested 1,000,000 deep",
         [](const fs::path& file) {
             // The brackets are balanced, so this is valid JSON, and its 2000012 bytes stay under
             // the size cap: the depth is what must refuse it.
             testing_support::writeFile(file,
                                        "{\"Outcome\":" + std::string(1000000, '[') + std::string(1000000, ']') + "}");
         },
         "nested more than 1000 levels deep"},
        {"cut", [](const fs::path& file) { testing_support::writeFile(file, "{\"Outcome\":\"ok\""); },
         "not valid JSON"},
        {"a list", [](const fs::path& file) { testing_support::writeFile(file, "[1]"); }, "not one JSON object"},
        {"Outcome a number", [](const fs::path& file) { testing_support::writeFile(file, "{\"Outcome\":5}"); },
         "\"Outcome\" is not text"},
        {"Started a number", [](const fs::path& file) { testing_support::writeFile(file, "{\"Started\":12}"); },
         "\"Started\" is not text"},
        {"Counts text",
         [](const fs::path& file) { testing_support::writeFile(file, "{\"Counts\":{\"Irregularities\":\"3\"}}"); },
         "\"Counts.Irregularities\" is not a number"},
        {"Warnings of numbers", [](const fs::path& file) { testing_support::writeFile(file, "{\"Warnings\":[1]}"); },
         "\"Warnings.0\" is not text"},
        {"Inputs a list", [](const fs::path& file) { testing_support::writeFile(file, "{\"Inputs\":[]}"); },
         "\"Inputs\" is not an object"},
    };
    for (const auto& planted : cases) {
        SCOPED_TRACE(planted.name);
        const fs::path folder = testing_support::makeTestFolder();
        const fs::path file = folder / "vistrel_run.json";
        // A failed ASSERT inside one of these functions leaves just that function, so the checks
        // below still run for the case.
        planted.plant(file);
        std::string damage;
        EXPECT_FALSE(readRunRecord(folder, &damage));
        // The message has to start with the full path of the record, so that a reader can find the
        // file; the cause is looked for in the rest.
        EXPECT_EQ(damage.rfind("damaged run record " + file.string() + ": ", 0), 0u) << damage;
        EXPECT_NE(damage.find(planted.why), std::string::npos) << damage;
    }
    // Nothing there is no damage; a whole record of the right types is read.
    const fs::path folder = testing_support::makeTestFolder();
    // Starts with old text to show that the call clears it: a caller may reuse one string for many
    // folders without carrying one tape's damage over to the next.
    std::string damage = "left over";
    EXPECT_FALSE(readRunRecord(folder, &damage));
    EXPECT_EQ(damage, "");
    // The values have the right types, but much is left out, such as the video's size: reading
    // checks types, not completeness. The half millisecond shows that a number need not be whole.
    const json whole = {{"Program", "vistrel"},
                        {"Outcome", "ok"},
                        {"ExitStatus", 0},
                        {"Counts", {{"Irregularities", 2}}},
                        {"Video", {{"DurationMs", 4000.5}}},
                        {"Warnings", {"a"}},
                        {"Inputs", {{"Video", {{"Path", "x"}}}}}};
    testing_support::writeFile(folder / "vistrel_run.json", whole.dump());
    const auto read = readRunRecord(folder, &damage);
    ASSERT_TRUE(read) << damage;
    EXPECT_EQ(*read, whole);
    EXPECT_EQ(damage, "");
}

TEST(RunRecord, ReadsTheFolderRecordAndTimes) {
    RecordFixture f;
    // The fixture keeps its record in memory and writes none to disk, so there is nothing to read
    // yet. The damage text may be left out of the call.
    EXPECT_FALSE(readRunRecord(f.folder));
    testing_support::writeFile(f.folder / "vistrel_run.json", "{\"Outcome\":\"ok\"");
    EXPECT_FALSE(readRunRecord(f.folder)) << "a cut record is no record";
    // The line feed after the object must not make the record invalid.
    testing_support::writeFile(f.folder / "vistrel_run.json", f.record.dump() + "\n");
    ASSERT_TRUE(readRunRecord(f.folder));
    EXPECT_EQ(*readRunRecord(f.folder), f.record);

    EXPECT_EQ(utcText(0), "1970-01-01T00:00:00Z");
    // 16:40:05 is 60005 seconds into its day, which starts at 1797811200. The next line goes there
    // and back, so the two functions must agree on the format.
    EXPECT_EQ(utcSeconds("2026-12-21T16:40:05Z"), 1797871205LL);
    EXPECT_EQ(utcSeconds(utcText(1797871205)), 1797871205LL);
    // Without the T and the Z the text is not in the form utcText writes, and it gives no time
    // instead of a guess; the empty text does the same.
    EXPECT_FALSE(utcSeconds("2026-12-21 16:40:05"));
    EXPECT_FALSE(utcSeconds(""));
}

}  // namespace
