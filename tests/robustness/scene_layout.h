#pragma once
// A run layout around a small sample tape (640 x 360, 25 fps, 7.5 ips, no noise),
// shared by the tests of bad input, killed runs and parallel runs.

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sample_tape.h"
#include "test_support.h"

namespace robustness {

struct SceneLayout {
    std::filesystem::path root;    // holds config/, input/, run/, work/ and AreaJSONs/Auto/
    std::filesystem::path work;    // the working folder
    std::filesystem::path run;     // where the programs are started
    std::filesystem::path output;  // work/temp/<name>
    std::filesystem::path video;   // work/PreservationAudioVisualFile/<name>.<container>
    nlohmann::json config;         // what config/config.json holds
    sampletape::SampleTapeTruth truth;
    std::map<std::string, std::string> env;  // VISTREL_AREA_FOLDER = root
};

// Options of a small scene of the given length without planted events.
sampletape::SampleTapeOptions smallTape(double seconds, const std::string& name = "tape");

// Makes the scene, its templates and the configuration that finds its areas at
// this size under root (created when missing).
SceneLayout makeSceneLayout(const std::filesystem::path& root, const sampletape::SampleTapeOptions& options);

// Replaces config/config.json with text.
void writeConfigText(const SceneLayout& layout, const std::string& text);

// Runs vistrel (or another program) from layout.run with layout.env; inChild
// as for testing_support::runProgram.
testing_support::ProgramResult runIn(const SceneLayout& layout, const std::vector<std::string>& args = {},
                                     const std::string& program = testing_support::vistrelProgram(),
                                     const std::function<void()>& inChild = {});

// Starts program with no arguments in layout.run with layout.env, its standard
// streams on /dev/null, and returns its process id without waiting for it.
pid_t startIn(const SceneLayout& layout, const std::string& program);

// Starts program with no arguments in layout.run and kills it with SIGKILL
// after the given number of milliseconds. Returns true when it was still
// running then (and was killed), false when it had ended before.
bool runAndKill(const SceneLayout& layout, const std::string& program, int afterMs);

// Files under folder that a run must never leave behind: temporary files of an
// atomic replace ("*.tmp.*") and core dumps ("core", "core.<pid>").
std::vector<std::filesystem::path> strayFiles(const std::filesystem::path& folder);

// The first line of text that looks like an uncaught library failure (an
// OpenCV assertion, a C++ terminate, a sanitizer or a crash report) or a line
// of FFmpeg's own log ("[mjpeg @ 0x...] ..."), or "".
std::string rawLibraryFailure(const std::string& text);

// Every file under folder whose name ends in ".json".
std::vector<std::filesystem::path> jsonFiles(const std::filesystem::path& folder);

}  // namespace robustness
