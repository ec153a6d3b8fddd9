/*
 * Builds on disk the output folder of a finished run, so that report code can be tested without
 * processing a video. One list of times drives the pictures, the JSON lists and the marked rows of
 * the measurement table, which keeps them in step. What was written is also collected in the
 * returned TapeFixture, for tests to compare with. The options decide whether the run record and
 * the table exist, independently of each other.
 */
#include "report_fixture.h"

#include <algorithm>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "test_support.h"
#include "util/frame_measurements.h"
#include "util/time_label.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace report_fixture {

namespace {

constexpr int WIDTH = 320, HEIGHT = 180;

// The seed varies colour and position so that pictures differ: seed 3 gives blue 90 + 51 = 141 and
// a bar from x = 31 to 81. The bar's right edge is at most 60 + 199 = 259, inside WIDTH.
void writePicture(const fs::path& path, int width, int height, int seed) {
    cv::Mat picture(height, width, CV_8UC3, cv::Scalar(90 + seed * 17 % 120, 110, 140));
    cv::rectangle(picture, {10 + seed * 7 % 200, height / 4}, {60 + seed * 7 % 200, height * 3 / 4}, {240, 240, 240},
                  cv::FILLED);
    // imwrite does not create missing folders, so the parent has to exist first.
    fs::create_directories(path.parent_path());
    cv::imwrite(path.string(), picture);
}

}  // namespace

json robustMeasured() {
    return {{"Patches", 5},
            {"Gain", {{"Low", 0.8731}, {"Median", 1.0042}, {"High", 1.1517}}},
            {"NoiseGreyLevels", {{"Median", 3.2519}, {"High", 7.8803}}},
            {"ToleranceGreyLevels", 9.7557},
            {"BrightnessJumpLimit", {{"Median", 11.5}, {"High", 19.25}}}};
}

TapeFixture makeTapeFixture(const fs::path& parent, const FixtureOptions& options) {
    TapeFixture f;
    f.options = options;
    f.folder = parent / options.tape;
    fs::create_directories(f.folder);
    // The image paths in the JSON point here, while the pictures lie in f.folder. A reader has to
    // find them by folder and file name, as after a move of the output.
    const std::string oldPlace = "/old/place/temp/" + options.tape;

    // 5000 and 5040 are neighbouring frames at 25 frames per second, and the last time is one
    // frame before the end. 12345 is no multiple of 40, so it marks no row in the measurement
    // table.
    std::vector<int> videoMs = {1000, 5000, 5040, 12345, static_cast<int>(options.durationMs) - 40};
    for (int i = 0; i < options.extraIrregularities; ++i)
        videoMs.push_back(static_cast<int>((i + 1) * options.durationMs / (options.extraIrregularities + 2)));
    if (!options.extraIrregularityMs.empty()) {
        videoMs.insert(videoMs.end(), options.extraIrregularityMs.begin(), options.extraIrregularityMs.end());
        std::sort(videoMs.begin(), videoMs.end());  // as a run writes them
    }
    json output1, output2;
    for (size_t i = 0; i < videoMs.size(); ++i) {
        // The id holds a tag and a ready-made entity, so output that skips escaping, or escapes
        // just the tag, differs from the right text.
        FixtureEntry e{"id-" + std::to_string(i) + "-<i>&amp;", getTimeLabel(videoMs[i]), videoMs[i], true};
        // The index in front keeps names apart even when two entries have the same time.
        const std::string name = std::to_string(i) + "_" + getSafeTimeLabel(videoMs[i]) + ".jpg";
        writePicture(f.folder / "IrregularityImages" / name, WIDTH, HEIGHT / 2, static_cast<int>(i));
        output1["Irregularities"].push_back({{"IrregularityID", e.id}, {"Source", "v"}, {"TimeLabel", e.label}});
        output2["Irregularities"].push_back({{"IrregularityID", e.id},
                                             {"Source", "v"},
                                             {"TimeLabel", e.label},
                                             {"ImageURI", oldPlace + "/IrregularityImages/" + name}});
        f.video.push_back(e);
    }

    // Corvath's list: two pictures, one past the end, one without a label, one
    // with a label that is not one, one more picture.
    struct Input {
        // Kept as JSON because ids may be numbers, as 42 below.
        json id;
        std::optional<std::string> label;
        bool picture;
    };
    // The record's Counts state six entries and three pictures as plain numbers, so a change to
    // this list needs the same change there.
    const std::vector<Input> inputs = {{"<script>alert(1)</script>", "00:00:01.200", true},
                                       {42, "00:00:05.000", true},
                                       {"a&b \"q\" 'x'", "00:00:30.000", false},
                                       {"no-label", std::nullopt, false},
                                       {"bad", "1:2", false},
                                       {"z", "00:00:15.000", true}};
    json input;
    input["Irregularities"] = json::array();
    for (const Input& in : inputs) {
        json entry = {{"IrregularityID", in.id}, {"Source", "a"}};
        // Without a label the key is left out altogether, not written as null.
        if (in.label) entry["TimeLabel"] = *in.label;
        input["Irregularities"].push_back(entry);
        // A string id is taken as it is, since dump would put quotes around it; the number 42
        // becomes "42".
        FixtureEntry e{in.id.is_string() ? in.id.get<std::string>() : in.id.dump(), in.label.value_or(""),
                       in.label ? parseTimeLabel(*in.label) : std::nullopt, in.picture};
        if (in.picture) {
            // The time is read unchecked, so an input marked with a picture must have a label that
            // parses.
            const std::string name = "AudioIrregularity_" + getSafeTimeLabel(*e.ms) + ".jpg";
            // The entry is appended after this, so the size is its index: the pictures get seeds
            // 3, 4 and 8.
            writePicture(f.folder / "fromCorvath" / name, WIDTH, HEIGHT, static_cast<int>(f.corvath.size()) + 3);
            output2["Irregularities"].push_back({{"IrregularityID", in.id},
                                                 {"Source", "a"},
                                                 {"TimeLabel", *in.label},
                                                 {"ImageURI", oldPlace + "/fromCorvath/" + name}});
        }
        f.corvath.push_back(e);
    }
    testing_support::writeFile(f.folder / "Vistrel_IrregularityFileOutput1.json", output1.dump() + "\n");
    testing_support::writeFile(f.folder / "Vistrel_IrregularityFileOutput2.json", output2.dump() + "\n");
    testing_support::writeFile(f.folder / "Corvath_IrregularityFileOutput1.json", input.dump(2));
    writePicture(f.folder / "tapeAreas.jpg", WIDTH, HEIGHT, 99);

    f.warnings = {"<i>Warning</i>: cannot write \"x\" & 'y'"};
    if (options.runRecord) {
        json record = {
            {"Program", "vistrel"},
            {"Version", "1.1.0"},
            {"Outcome", options.outcome},
            {"ExitStatus", options.exitStatus},
            {"Tape", options.tape},
            {"Started", "2026-01-02T03:04:05Z"},
            {"Ended", "2026-01-02T03:05:06Z"},
            {"Parameters",
             {{"WorkingPath", "/old/place"},
              {"FilesName", options.tape + ".mp4"},
              {"Brands", false},
              {"Speed", 7.5},
              {"TapeThresholdPercentual", f.tapeThreshold},
              {"CapstanThresholdPercentual", f.capstanThreshold},
              {"MinDist", 10},
              {"AngleThresh", 1000},
              {"ScaleThresh", 100},
              {"PosThresh", 100}}},
            {"Video",
             {{"Width", WIDTH}, {"Height", HEIGHT}, {"FramesPerSecond", 25}, {"DurationMs", options.durationMs}}},
            {"Counts", {{"Irregularities", f.video.size()}, {"CorvathEntries", 6}, {"CorvathPictures", 3}}},
            {"Areas", {{"Source", "search"}}},
            {"Warnings", f.warnings}};
        if (options.robust) {
            record["Parameters"]["Robust"] = true;
            record["Robust"] = robustMeasured();
        }
        // Null means that the key is absent from the record.
        if (!options.stillPatches.is_null()) record["StillPatches"] = options.stillPatches;
        if (options.measurements) {
            record["Measurements"] = MEASUREMENTS_FILE;
            record["Areas"]["TapeArea"] = f.tapeArea;
            record["Areas"]["CapstanArea"] = f.capstanArea;
        }
        testing_support::writeFile(f.folder / "vistrel_run.json", record.dump() + "\n");
    }
    if (options.measurements) {
        std::string csv = std::string(MEASUREMENTS_HEADER) + "\n";
        long frame = 1;
        // Frame n lies at n × 40 ms, starting with frame 1, and the table stops before the
        // duration.
        for (int ms = 40; ms < options.durationMs; ms += 40, ++frame) {
            FrameMeasurement row;
            row.frame = frame;
            row.ms = ms;
            bool fired = false;
            // Only an exact match marks a row; a time between two frames is not moved to the
            // nearest.
            for (const FixtureEntry& e : f.video) fired = fired || *e.ms == ms;
            // Ordinary rows run from 10.0 to 34.5 in a cycle of 50 frames, well below the 80 of a
            // marked row.
            row.tapeChangedPercent = fired ? 80.0 : 10.0 + (frame % 50) * 0.5;
            row.tapeMean = 300;
            row.brightnessJump = fired ? 12 : frame % 5 - 2;
            // Rows before the last minute leave this field unset; a video shorter than a minute
            // has it in all rows, with values from 1 to 7.
            if (ms > options.durationMs - 60000) row.capstanChangedPercent = 1.0 + frame % 7;
            if (fired) row.rule = RULE_TAPE;
            csv += measurementRowText(row);
        }
        testing_support::writeFile(f.folder / MEASUREMENTS_FILE, csv);
    }
    return f;
}

}  // namespace report_fixture
