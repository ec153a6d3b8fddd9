#pragma once
// Whether the deck changed where a standard scan's tape rule fired: the light
// of an exposure step or of flicker, or the camera's noise or motion, change
// the whole picture, the deck beside the tape too, while a splice or a leader
// changes the tape alone. The review page takes it into its hint to try the
// robust mode.
//
// The deck's still patches are those the robust comparison takes
// (scanStillPatches, robust_difference.h), chosen once, on the middle frame. At
// each firing of the tape rule every patch of the frame is compared with the
// same patch of the frame before it (the pair the rule compared): after the
// camera's shift is found by registration (measurePatch), a patch changed when
// it moved by more than STILL_SHIFT_LIMIT pixels of its reduced picture, or
// when its mean moved by more than the noise of its pixels (the robust
// standard deviation of their difference, shift and light undone, after the
// comparison's blur) and by more than STILL_LEVEL_LIMIT grey levels. Noise
// alone moves a mean of a patch's thousand pixels far less than the noise of
// one of them. The deck changed at a firing when more than half of the
// patches that could be measured (not black) changed.
//
// Frames are 8-bit BGR of the scan's size; grey levels as in
// robust_difference.h.

#include <vector>

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>

inline constexpr double STILL_LEVEL_LIMIT = 1.0;
inline constexpr double STILL_SHIFT_LIMIT = 0.5;

// What a standard scan keeps of the deck's patches; the scan owns it, and only
// the functions below change it.
struct StillPatchWatch {
    std::vector<cv::Rect> patches;
    double blurSigma = 0.0;
    double scale = 1.0;  // frame pixels per pixel of the reduced pictures
    cv::Mat hanning;     // the registration's window (all patches share one size)
    int firings = 0;     // tape-rule firings at which the patches were compared
    int changed = 0;     // those at which the deck changed
};

// Chooses the patches on patchSource (the middle frame; firstFrame when that
// is empty or of another size).
void startStillPatchWatch(StillPatchWatch& watch, const cv::Mat& patchSource, const cv::Mat& firstFrame,
                          const cv::RotatedRect& tapeArea, const cv::RotatedRect& capstanArea);

// The rectangles of a frame the comparison reads: each patch's window.
std::vector<cv::Rect> stillPatchWindows(const StillPatchWatch& watch);

// Whether one of the patches changed from before to after (nothing when it
// cannot be measured: black in before).
struct PatchChange {
    bool usable = false;
    bool changed = false;
};
PatchChange stillPatchChange(const StillPatchWatch& watch, const cv::Rect& patch, const cv::Mat& before,
                             const cv::Mat& after);

// Whether the deck changed from before to after (see above).
bool deckChanged(const StillPatchWatch& watch, const cv::Mat& before, const cv::Mat& after);

// Counts a firing of the tape rule between before and after.
void countStillPatchFiring(StillPatchWatch& watch, const cv::Mat& before, const cv::Mat& after);

// The run record's key for it, and its value: {"Patches", "Firings",
// "Changed"}.
inline constexpr const char* STILL_PATCHES_RECORD_KEY = "StillPatches";
nlohmann::json stillPatchRecord(const StillPatchWatch& watch);
