#pragma once
// A sample collection: a station folder (config/, input/, AreaJSONs/Auto/,
// run/) and a working folder with a few short sample tapes, each made with the
// sample tape maker, with a manifest of their brands and speeds. One tape is
// damaged (its video cut short, so that it has no index and cannot be opened)
// and, at 540 rows and more, one has its head turned.

#include <filesystem>
#include <string>
#include <vector>

#include "sample_tape.h"

namespace samplecollection {

struct SampleCollectionOptions {
    int width = 960;
    int height = 540;
    double seconds = 4.0;    // of each tape
    bool turnedHead = true;  // a tape with the head turned (needs 540 rows or more)
    double turnDegrees = 2.0;
};

// What the collection holds and how each tape should end.
struct SampleCollectionTape {
    std::string filesName;
    bool brands = false;
    double speed = 15;
    std::string expectedOutcome;  // "ok" or "video-unreadable"
    sampletape::SampleTapeOptions options;
};

struct SampleCollection {
    std::filesystem::path station;    // config/config.json, input/, AreaJSONs/Auto/, run/
    std::filesystem::path working;    // station/work: PreservationAudioVisualFile/ and temp/
    std::filesystem::path config;     // station/config/config.json
    std::filesystem::path templates;  // station/input
    std::filesystem::path manifest;   // station/manifest.csv
    std::vector<SampleCollectionTape> tapes;
};

// The tapes of the collection without making anything.
std::vector<SampleCollectionTape> sampleCollectionTapes(const SampleCollectionOptions& options);

// The collection's paths under station and its tapes, without making anything
// (for a collection made there before, or copied there).
SampleCollection sampleCollectionAt(const SampleCollectionOptions& options, const std::filesystem::path& station);

// Makes everything under station (created when missing).
SampleCollection makeSampleCollection(const SampleCollectionOptions& options, const std::filesystem::path& station);

}  // namespace samplecollection
