#pragma once
// A tape's output folder as a run leaves it, made in code: run record, both
// Irregularity Files (their picture paths pointing where the folder used to
// be, as after a move), Corvath's file, small pictures, tapeAreas.jpg and the
// measurements file. Names, identifiers and warnings carry markup characters
// so that a page that does not escape them shows it.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace report_fixture {

struct FixtureOptions {
    std::string tape = "tape <b>&\"q\"'";  // the tape's name (and its folder's)
    std::string outcome = "ok";
    int exitStatus = 0;
    long long durationMs = 20000;
    bool measurements = true;
    bool runRecord = true;
    int extraIrregularities = 0;  // more video irregularities, spread over the tape
    // More video irregularities at these instants (a multiple of 40 ms has its
    // row in the measurements file, its rule "tape").
    std::vector<int> extraIrregularityMs = {};
    bool robust = false;  // the run compared the robust way; its record says what it measured (robustMeasured)
    nlohmann::json stillPatches = nullptr;  // the record's "StillPatches" of a standard run; null: none
};

struct FixtureEntry {
    std::string id;
    std::string label;      // "" when the entry has no TimeLabel
    std::optional<int> ms;  // the instant, when the label is one
    bool picture = false;   // a picture was made for it
};

struct TapeFixture {
    std::filesystem::path folder;
    FixtureOptions options;
    std::vector<FixtureEntry> video;
    std::vector<FixtureEntry> corvath;
    std::vector<std::string> warnings;
    double tapeThreshold = 51, capstanThreshold = 20;
    // The areas the record gives with its measurements (frames of 320x180).
    nlohmann::json tapeArea = {
        {"CenterX", 160.0}, {"CenterY", 120.0}, {"Width", 120.0}, {"Height", 30.0}, {"Angle", 0.0}};
    nlohmann::json capstanArea = {
        {"CenterX", 270.0}, {"CenterY", 100.0}, {"Width", 60.0}, {"Height", 60.0}, {"Angle", 0.0}};
};

// The record's "Robust" of a robust run.
nlohmann::json robustMeasured();

// Makes the output folder parent/<options.tape>/ with its files.
TapeFixture makeTapeFixture(const std::filesystem::path& parent, const FixtureOptions& options = {});

}  // namespace report_fixture
