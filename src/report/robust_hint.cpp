/*
 * Decides whether a tape's page advises another analysis in robust mode: brightnessFirings counts
 * firings and the parts of the video they touch, deckMeasured drops unusable still-patch counts,
 * and suggestsRobustMode weighs both.
 */
#include "report/robust_hint.h"

#include <algorithm>
#include <vector>

#include "util/frame_measurements.h"

BrightnessFirings brightnessFirings(const TapeFolder& tape) {
    BrightnessFirings firings;
    firings.fromMeasurements = tape.hasMeasurements;
    std::vector<long long> instants;
    // Measurements without a tape-rule row count as zero firings; the video entries don't step in.
    if (tape.hasMeasurements) {
        for (const FrameMeasurement& m : tape.measurements)
            if (m.rule == RULE_TAPE) instants.push_back(m.ms);
    } else {
        for (const ReportEntry& e : tape.video)
            if (e.ms) instants.push_back(*e.ms);
    }
    // At least 1, since the span is a divisor below.
    const long long spanMs = std::max<long long>(1, analysedMs(tape).value_or(tapeDurationMs(tape)));
    std::vector<bool> parts(ROBUST_HINT_PARTS, false);
    for (const long long ms : instants) {
        ++firings.count;
        // In a span of 60,000 ms, 30,000 falls in part 5, and 60,000 would give 10, which the
        // clamp turns into 9, the last index.
        parts[static_cast<size_t>(std::clamp<long long>(ms * ROBUST_HINT_PARTS / spanMs, 0, ROBUST_HINT_PARTS - 1))] =
            true;
    }
    firings.partsWithFirings = static_cast<int>(std::count(parts.begin(), parts.end(), true));
    return firings;
}

std::optional<StillPatchCounts> deckMeasured(const TapeFolder& tape) {
    const std::optional<StillPatchCounts> counts = stillPatchCounts(tape);
    if (!counts || counts->patches == 0 || counts->firings == 0) return std::nullopt;
    return counts;
}

bool suggestsRobustMode(const TapeFolder& tape, const BrightnessFirings& firings) {
    const bool spread = tape.runRecord.is_object() && !robustRun(tape) && firings.count >= ROBUST_HINT_FIRINGS &&
                        firings.partsWithFirings >= ROBUST_HINT_PARTS_WITH_FIRINGS;
    const std::optional<StillPatchCounts> deck = deckMeasured(tape);
    // Exactly half is not enough: 10 changes in 20 firings compare 20 > 20, so no hint.
    return spread && (!deck || 2 * deck->changed > deck->firings);
}
