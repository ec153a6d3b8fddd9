// Whether the deck's still patches changed between the two frames a firing of
// the tape rule compared: a step of the light or the camera moving changes
// them, the sensor's noise, a change of the tape alone or a hand over one
// patch does not; and what the run record gets of it.

#include "scan/still_patches.h"

#include <gtest/gtest.h>

#include "scan/robust_difference.h"
#include "scan_scene.h"

namespace {

using namespace scan_scene::deck;

cv::Mat lit(const cv::Mat& frame, double gain) {
    cv::Mat out;
    frame.convertTo(out, CV_8UC3, gain);
    return out;
}

TEST(StillPatches, LightAndMotionChangeTheDeckNoiseAndTheTapeAloneDoNot) {
    const cv::Mat deck = texturedDeck(FRAME, 4);
    StillPatchWatch watch;
    startStillPatchWatch(watch, deck, deck, TAPE, CAPSTAN);
    ASSERT_GE(watch.patches.size(), 3u);
    cv::Mat tapeBrighter = deck.clone();
    tapeBrighter(TAPE.boundingRect()) += cv::Scalar::all(80);
    cv::Mat handOverOne = deck.clone();
    handOverOne(patchWindow(watch.patches[0])).setTo(cv::Scalar::all(30));
    const struct {
        const char* name;
        cv::Mat before, after;
        bool changed;
    } cases[] = {
        {"noise of 2 grey levels", withNoise(deck, 2, 1), withNoise(deck, 2, 2), false},
        {"noise of 8 grey levels", withNoise(deck, 8, 1), withNoise(deck, 8, 2), false},
        {"the tape 80 brighter", withNoise(deck, 2, 1), withNoise(tapeBrighter, 2, 2), false},
        {"a hand over one patch", withNoise(deck, 2, 1), withNoise(handOverOne, 2, 2), false},
        {"moved a fifth of a pixel", withNoise(deck, 2, 1), withNoise(moved(deck, {0.2, 0.1}), 2, 2), false},
        {"light 3 % up", withNoise(deck, 2, 1), withNoise(lit(deck, 1.03), 2, 2), true},
        {"light 3 % down", withNoise(deck, 2, 1), withNoise(lit(deck, 0.97), 2, 2), true},
        {"light 5 % up under noise of 8", withNoise(deck, 8, 1), withNoise(lit(deck, 1.05), 8, 2), true},
        {"moved a pixel", withNoise(deck, 2, 1), withNoise(moved(deck, {1.0, 0.0}), 2, 2), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(deckChanged(watch, c.before, c.after), c.changed);
    }
    // The hand changes its own patch, and only it.
    EXPECT_TRUE(stillPatchChange(watch, watch.patches[0], deck, handOverOne).changed);
    EXPECT_FALSE(stillPatchChange(watch, watch.patches[1], deck, handOverOne).changed);
}

TEST(StillPatches, TheRecordCountsTheFiringsAndThoseThatChangedTheDeck) {
    const cv::Mat deck = texturedDeck(FRAME, 5);
    StillPatchWatch watch;
    startStillPatchWatch(watch, deck, withNoise(deck, 2, 1), TAPE, CAPSTAN);
    const size_t patches = watch.patches.size();
    ASSERT_GT(patches, 0u);
    countStillPatchFiring(watch, withNoise(deck, 2, 1), withNoise(deck, 2, 2));
    countStillPatchFiring(watch, withNoise(deck, 2, 1), withNoise(lit(deck, 1.1), 2, 2));
    countStillPatchFiring(watch, withNoise(deck, 2, 3), withNoise(deck, 2, 4));
    EXPECT_EQ(stillPatchRecord(watch), nlohmann::json({{"Patches", patches}, {"Firings", 3}, {"Changed", 1}}));

    // A flat deck has no patches: nothing is compared.
    const cv::Mat flat(FRAME, CV_8UC3, cv::Scalar::all(90));
    startStillPatchWatch(watch, flat, flat, TAPE, CAPSTAN);
    countStillPatchFiring(watch, flat, lit(flat, 1.2));
    EXPECT_EQ(stillPatchRecord(watch), nlohmann::json({{"Patches", 0}, {"Firings", 0}, {"Changed", 0}}));
    // Nor is it without a first frame.
    startStillPatchWatch(watch, deck, cv::Mat(), TAPE, CAPSTAN);
    EXPECT_TRUE(watch.patches.empty());
}

}  // namespace
