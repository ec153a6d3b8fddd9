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
};

// Makes the output folder parent/<options.tape>/ with its files.
TapeFixture makeTapeFixture(const std::filesystem::path& parent, const FixtureOptions& options = {});

}  // namespace report_fixture
