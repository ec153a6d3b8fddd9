#pragma once
// The ground truth of a sample tape: where the areas are, in which frames each
// planted event shows, the entries of Corvath's Irregularity File, and the
// ground-truth file's contents.

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>

#include "sample_tape_options.h"

namespace sampletape {

struct Scene;

struct EventTruth {
    EventKind kind = EventKind::splice;
    int startMs = 0, lengthMs = 0;  // as planted
    // The frames (and their instants) in which the planted stretch can change a
    // pixel of the true tape area (for tapeEnd: from the tail entering the tape
    // area to the pinch roller coming to rest away from the capstan). The frame
    // differencing can still report an event in the frame after its minimum gap
    // (it compares the brightness with the last compared frame).
    int firstFrame = 0, lastFrame = 0;
    int firstMs = 0, lastMs = 0;
    // For tapeEnd only: the frames during which the capstan area changes because
    // the tail leaves it and the pinch roller lets go; -1 otherwise.
    int capstanFirstFrame = -1, capstanLastFrame = -1;
};

// The ground truth of one event in the scene of options (what makeSampleTape
// lists for it).
EventTruth plantedEventTruth(const SampleTapeOptions& options, const PlantedEvent& event);

struct CorvathEntry {
    std::string id;         // version-4 UUID text, drawn from the seed
    std::string timeLabel;  // display form HH:MM:SS.mmm
    int ms = 0;
    bool atEvent = false;  // placed at a planted event
};

struct SampleTapeTruth {
    std::filesystem::path videoPath;            // <working>/PreservationAudioVisualFile/<name>.<ext>
    std::filesystem::path corvathFilePath;      // <working>/temp/<name>/Corvath_IrregularityFileOutput1.json
    std::filesystem::path groundTruthPath;      // <working>/temp/<name>/sample_tape_truth.json
    std::filesystem::path headTemplatePath;     // <templates>/readingHead.png
    std::filesystem::path capstanTemplatePath;  // <templates>/capstanKALMU058prova.png
    std::filesystem::path configPath;           // empty when none was written
    std::string encoder;                        // how the video was encoded, in words
    int frameCount = 0;
    double fps = 0.0;
    cv::RotatedRect head;     // trueHeadRect
    cv::RotatedRect tape;     // trueTapeArea
    cv::RotatedRect capstan;  // trueCapstanArea
    std::vector<EventTruth> events;
    std::vector<CorvathEntry> corvath;
    nlohmann::json json;  // what the ground-truth file holds
};

// The frames in which an event can change a pixel of the true tape area (and,
// for the tape end, of the capstan area), from the same geometry the drawing
// uses: the stretch with its slanted cuts and the motion blur, or the tail.
EventTruth eventTruth(const Scene& sc, const PlantedEvent& e);

// Corvath's entries for the planted events (all but brands, 20 ms after each
// start) and for three instants where nothing was planted, in time order, with
// ids drawn from the options' seed.
std::vector<CorvathEntry> corvathEntries(const SampleTapeOptions& options, const std::vector<EventTruth>& events,
                                         int frameCount);
// Corvath's Irregularity File holding entries.
nlohmann::json corvathFileJson(const std::vector<CorvathEntry>& entries);
// What the ground-truth file holds.
nlohmann::json groundTruthJson(const SampleTapeOptions& options, const SampleTapeTruth& truth,
                               const std::string& fourcc);

}  // namespace sampletape
