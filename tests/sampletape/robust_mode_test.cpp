// The robust comparison (vistrel --robust) on short sample tapes with one
// disturbance each: the standard method raises a false alarm there (or, on dark
// tape, misses the dark splice), the robust one finds every planted event, the
// tape end once by the capstan test while the capstan area changes, and
// nothing else. The standard method's own outputs are held by the exact-output
// tests; here its run record carries no trace of the mode.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "sample_scan.h"
#include "sample_tape.h"
#include "scene_layout.h"
#include "test_support.h"
#include "util/time_label.h"

namespace fs = std::filesystem;
using sampletape::EventKind;
using sampletape::SampleTapeOptions;

namespace {

struct Disturbance {
    const char* name;
    void (*apply)(SampleTapeOptions&);
    bool defaultMissesAnEvent;  // instead of a false alarm
};

struct Findings {
    std::vector<std::string> missed;
    int falseAlarms = 0;        // tape reports outside every event
    int capstanReports = 0;     // by the capstan test
    bool capstanOnTime = true;  // each within the frames the capstan area changes (and its gap)
};

// Milliseconds after a report during which no frame is compared, at 15 ips.
constexpr int MIN_GAP_MS = 79;

Findings judge(const sampletape::SampleTapeTruth& truth, const std::vector<FrameMeasurement>& rows, double fps) {
    Findings f;
    // A report may come one minimum gap after an event's last frame.
    const int late = static_cast<int>(std::ceil((MIN_GAP_MS + 1000.0 / fps) * fps / 1000.0)) + 1;
    for (const auto& e : truth.events) {
        bool seen = false;
        for (const auto& r : rows)
            if (!r.rule.empty() && r.frame >= e.firstFrame && r.frame <= e.lastFrame + late) seen = true;
        if (!seen) f.missed.push_back(sampletape::eventKindName(e.kind));
    }
    for (const auto& r : rows) {
        if (r.rule.empty()) continue;
        if (r.rule == RULE_CAPSTAN) {
            ++f.capstanReports;
            const auto& end = truth.events.back();
            if (r.frame < end.capstanFirstFrame || r.frame > end.capstanLastFrame + late) f.capstanOnTime = false;
            continue;
        }
        bool inEvent = false;
        for (const auto& e : truth.events)
            if (r.frame >= e.firstFrame && r.frame <= e.lastFrame + late) inEvent = true;
        if (!inEvent) ++f.falseAlarms;
    }
    return f;
}

std::string joined(const std::vector<std::string>& words) {
    std::string text;
    for (const auto& w : words) text += (text.empty() ? "" : ",") + w;
    return text;
}

// The short tape of both tests (a splice, a white leader, the tape end, 6 s
// at 640x360) with the case's disturbance, made in its own folder.
struct CaseTape {
    SampleTapeOptions options;
    sampletape::SampleTapeTruth truth;
    fs::path folder;
};

CaseTape makeCaseTape(const Disturbance& c, const fs::path& folder) {
    CaseTape tape;
    SampleTapeOptions& o = tape.options;
    o.width = 640;
    o.height = 360;
    o.seconds = 6;
    o.events = {{EventKind::splice, 1200, 80}, {EventKind::leader, 2200, 600}, {EventKind::tapeEnd, 5000, 0}};
    c.apply(o);
    tape.folder = folder;
    tape.truth = sampletape::makeSampleTape(o, folder);
    return tape;
}

// Every event found, the tape end once by the capstan test on time, and nothing else.
void expectEveryEventAlone(const Findings& f, const std::string& what) {
    EXPECT_TRUE(f.missed.empty()) << what << ": missed " << joined(f.missed);
    EXPECT_EQ(f.falseAlarms, 0) << what;
    EXPECT_EQ(f.capstanReports, 1) << what;
    EXPECT_TRUE(f.capstanOnTime) << what;
}

TEST(RobustMode, EachDisturbanceFoolsTheStandardMethodAndNotTheRobustOne) {
    const Disturbance cases[] = {
        {"exposure steps of 15 %",
         [](SampleTapeOptions& o) {
             o.exposureStep = 0.15;
             o.exposureStepMs = 1000;
         },
         false},
        {"100 Hz light at 29.97 fps",
         [](SampleTapeOptions& o) {
             o.fps = 29.97;
             o.mainsHz = 100;
             o.mainsFlicker = 0.05;
         },
         false},
        {"strong glints",
         [](SampleTapeOptions& o) {
             o.glints = 60;
             o.glintStrength = 200;
         },
         false},
        {"tripod shake of 3 px", [](SampleTapeOptions& o) { o.shakePx = 3; }, false},
        {"sensor noise 12", [](SampleTapeOptions& o) { o.noiseLevel = 12; }, false},
        {"300 kbit/s, a key frame every 12",
         [](SampleTapeOptions& o) {
             o.noiseLevel = 6;
             o.bitrateKbps = 300;
             o.keyFrameInterval = 12;
         },
         false},
        {"glints and a shake of 2 px",
         [](SampleTapeOptions& o) {
             o.glints = 40;
             o.glintStrength = 150;
             o.shakePx = 2;
         },
         false},
        {"low light: noise 10, the light falling by 30 %",
         [](SampleTapeOptions& o) {
             o.noiseLevel = 10;
             o.exposureDrift = -0.3;
         },
         false},
        {"dark splice on dark-brown tape",
         [](SampleTapeOptions& o) {
             o.tapeColour = {{28, 44, 70}};
             o.events.insert(o.events.begin() + 2, {EventKind::darkSplice, 3600, 400});
         },
         true},
    };
    const fs::path root = testing_support::makeTestFolder();
    for (const auto& c : cases) {
        const CaseTape tape = makeCaseTape(c, root / std::to_string(&c - cases));
        const double fps = tape.options.fps;

        const Findings standard =
            judge(tape.truth, scanSample(tape.truth, tape.options, tape.folder / "standard"), fps);
        if (c.defaultMissesAnEvent) {
            EXPECT_FALSE(standard.missed.empty()) << c.name;
        } else {
            EXPECT_TRUE(standard.falseAlarms > 0 || !standard.capstanOnTime) << c.name;
        }

        expectEveryEventAlone(
            judge(tape.truth, scanSample(tape.truth, tape.options, tape.folder / "robust", true), fps), c.name);
    }
}

// What changes the pictures without fooling either method: both find every
// event, the tape end by the capstan test on time, and nothing else.
TEST(RobustMode, InterlacedVideoAndALighterTapeStockKeepEveryEventInBothMethods) {
    const Disturbance cases[] = {
        {"interlaced, the fields 20 ms apart", [](SampleTapeOptions& o) { o.interlaced = true; }, false},
        {"a stretch of lighter tape",
         [](SampleTapeOptions& o) {
             o.events.insert(o.events.begin() + 2, {EventKind::lighterTape, 3400, 600});
         },
         false},
    };
    const fs::path root = testing_support::makeTestFolder();
    for (const auto& c : cases) {
        const CaseTape tape = makeCaseTape(c, root / std::to_string(&c - cases));
        for (const bool robust : {false, true}) {
            const fs::path folder = tape.folder / (robust ? "robust" : "standard");
            expectEveryEventAlone(
                judge(tape.truth, scanSample(tape.truth, tape.options, folder, robust), tape.options.fps),
                std::string(c.name) + (robust ? ", robust" : ", standard"));
        }
    }
}

nlohmann::json runRecord(const robustness::SceneLayout& layout) {
    std::ifstream in(layout.output / "vistrel_run.json");
    nlohmann::json record;
    in >> record;
    return record;
}

TEST(RobustMode, TheRunRecordSaysWhenItWasOnAndWhatItMeasured) {
    sampletape::SampleTapeOptions options = robustness::smallTape(3.0);
    options.events = {{EventKind::splice, 1200, 80}};
    const robustness::SceneLayout layout = robustness::makeSceneLayout(testing_support::makeTestFolder(), options);

    const testing_support::ProgramResult standard = robustness::runIn(layout);
    ASSERT_EQ(standard.status, 0) << standard.out << standard.err;
    const nlohmann::json plain = runRecord(layout);
    EXPECT_FALSE(plain["Parameters"].contains("Robust"));
    EXPECT_FALSE(plain.contains("Robust"));
    const std::string standardOutput =
        testing_support::readFile(layout.output / "Vistrel_IrregularityFileOutput1.json");

    const testing_support::ProgramResult robust = robustness::runIn(layout, {"--robust"});
    ASSERT_EQ(robust.status, 0) << robust.out << robust.err;
    const nlohmann::json record = runRecord(layout);
    EXPECT_EQ(record["Parameters"]["Robust"], true);
    ASSERT_TRUE(record.contains("Robust"));
    const nlohmann::json& measured = record["Robust"];
    EXPECT_GT(measured["Patches"].get<int>(), 0);
    EXPECT_NEAR(measured["Gain"]["Median"].get<double>(), 1.0, 0.02);
    EXPECT_GE(measured["Gain"]["High"].get<double>(), measured["Gain"]["Low"].get<double>());
    EXPECT_GE(measured["NoiseGreyLevels"]["High"].get<double>(), measured["NoiseGreyLevels"]["Median"].get<double>());
    EXPECT_GE(measured["ToleranceGreyLevels"].get<double>(), 4.0);
    EXPECT_GE(measured["BrightnessJumpLimit"]["Median"].get<double>(), 7.0);
    // The robust run reports the splice, and nothing else.
    const nlohmann::json found =
        nlohmann::json::parse(testing_support::readFile(layout.output / "Vistrel_IrregularityFileOutput1.json"));
    ASSERT_FALSE(found["Irregularities"].empty());
    const auto& splice = layout.truth.events.front();
    for (const auto& entry : found["Irregularities"]) {
        const int ms = parseTimeLabel(entry["TimeLabel"].get<std::string>()).value_or(-1);
        EXPECT_GE(ms, splice.firstMs) << entry;
        EXPECT_LE(ms, splice.lastMs + 2 * 157 + 40) << entry;  // the exit, one minimum gap after (7.5 ips)
    }
    EXPECT_FALSE(standardOutput.empty());
    // And the help names the option.
    const testing_support::ProgramResult help = robustness::runIn(layout, {"--help"});
    EXPECT_NE(help.out.find("--robust"), std::string::npos);
}

}  // namespace
