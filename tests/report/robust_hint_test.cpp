// The hint to try the robust mode: a standard run whose tape rule fired many
// times, spread over most of the video, gets it; a few events, many firings in
// one place, a robust run or a folder without a record do not.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "report/robust_hint.h"
#include "util/frame_measurements.h"

using nlohmann::json;

namespace {

constexpr long long DURATION_MS = 100000;  // ten parts of 10 s

struct HintCase {
    const char* name;
    std::vector<int> firingMs;
    bool measured = true;  // firings as rows of the measurements file (else as the video's irregularities)
    const char* rule = RULE_TAPE;
    bool robust = false;
    bool record = true;
    size_t count;  // firings counted
    int parts;     // parts with firings
    bool hint;
};

// n instants, one every stepMs from firstMs.
std::vector<int> every(int n, int firstMs, int stepMs) {
    std::vector<int> ms;
    for (int i = 0; i < n; ++i) ms.push_back(firstMs + i * stepMs);
    return ms;
}

TapeFolder tapeOf(const HintCase& c) {
    TapeFolder tape;
    if (c.record) {
        tape.runRecord = {{"Outcome", "ok"}, {"Video", {{"DurationMs", DURATION_MS}}}, {"Parameters", json::object()}};
        if (c.robust) tape.runRecord["Parameters"]["Robust"] = true;
    }
    tape.hasMeasurements = c.measured;
    for (int ms = 0; ms < DURATION_MS; ms += 40) {
        FrameMeasurement m;
        m.frame = ms / 40;
        m.ms = ms;
        for (int f : c.firingMs)
            if (f == ms) m.rule = c.rule;
        if (c.measured) tape.measurements.push_back(m);
    }
    if (!c.measured)
        for (int ms : c.firingMs) {
            ReportEntry e;
            e.ms = ms;
            tape.video.push_back(e);
        }
    return tape;
}

TEST(RobustHint, OnlyManyFiringsSpreadOverTheTapeOfAStandardRunSuggestIt) {
    const HintCase cases[] = {
        {"20 firings in all ten parts", every(20, 2000, 5000), true, RULE_TAPE, false, true, 20, 10, true},
        {"19 firings in all ten parts", every(19, 2000, 5000), true, RULE_TAPE, false, true, 19, 10, false},
        {"40 firings in eight parts", every(40, 0, 2000), true, RULE_TAPE, false, true, 40, 8, true},
        {"40 firings in seven parts", every(40, 0, 1720), true, RULE_TAPE, false, true, 40, 7, false},
        {"200 firings within 8 s", every(200, 30000, 40), true, RULE_TAPE, false, true, 200, 1, false},
        {"a few events, as on the sample tape",
         {1000, 1040, 1080, 42000, 42040, 80000, 99960},
         true,
         RULE_TAPE,
         false,
         true,
         7,
         4,
         false},
        {"spread, but the brand rule's", every(20, 2000, 5000), true, RULE_BRAND, false, true, 0, 0, false},
        {"spread, a robust run", every(20, 2000, 5000), true, RULE_TAPE, true, true, 20, 10, false},
        {"spread, no run record", every(20, 2000, 5000), true, RULE_TAPE, false, false, 20, 10, false},
        {"spread, without measurements: the irregularities", every(20, 2000, 5000), false, RULE_TAPE, false, true, 20,
         10, true},
        {"past the video's end: its last part", every(20, 99000, 4000), false, RULE_TAPE, false, true, 20, 1, false},
    };
    for (const HintCase& c : cases) {
        SCOPED_TRACE(c.name);
        const TapeFolder tape = tapeOf(c);
        const BrightnessFirings firings = brightnessFirings(tape);
        EXPECT_EQ(firings.count, c.count);
        EXPECT_EQ(firings.partsWithFirings, c.parts);
        EXPECT_EQ(firings.fromMeasurements, c.measured);
        EXPECT_EQ(suggestsRobustMode(tape, firings), c.hint);
    }
}

}  // namespace
