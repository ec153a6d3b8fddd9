#include "scene_config.h"

#include <algorithm>
#include <cmath>

#include "deck_layout.h"

namespace sampletape {

namespace {

// Thresholds of the configuration, percent of the area (see the README for the
// figures they were chosen from). The tape threshold is raised by the analyser
// by 20 at 15 ips without brands.
constexpr int TAPE_THRESHOLD = 50;
constexpr int CAPSTAN_THRESHOLD = 80;

}  // namespace

nlohmann::json sceneConfig(const SampleTapeOptions& options, const std::string& workingPath) {
    // Guil votes measured on this scene (see the README): each threshold is about
    // a quarter to a half of the weakest vote of a head turned by up to 3 degrees,
    // at 1080 rows, and the votes fall with a high power of the frame's scale
    // (fitted between 540 and 1080 rows). The minimum distance, in pixels of the
    // halved search image, is half the halved template's width.
    const double s = options.height / REFERENCE_ROWS;
    nlohmann::json c;
    c["WorkingPath"] = workingPath;
    c["FilesName"] = options.name + "." + options.container;
    c["Brands"] = options.brands;
    c["Speed"] = options.tapeSpeedIps;
    c["TapeThresholdPercentual"] = TAPE_THRESHOLD;
    c["CapstanThresholdPercentual"] = CAPSTAN_THRESHOLD;
    c["MinDist"] = std::max(5, static_cast<int>(std::lround(80 * s)));
    c["AngleThresh"] = std::max(10, static_cast<int>(std::lround(100000 * std::pow(s, 8.0))));
    c["ScaleThresh"] = std::max(2, static_cast<int>(std::lround(1500 * std::pow(s, 7.2))));
    c["PosThresh"] = std::max(5, static_cast<int>(std::lround(6000 * std::pow(s, 5.3))));
    // Read by the analyser but used by nothing: the values of the head search.
    for (const char* part : {"Tape", "Capstan"}) {
        c[std::string("MinDist") + part] = c["MinDist"];
        c[std::string("AngleThresh") + part] = c["AngleThresh"];
        c[std::string("ScaleThresh") + part] = c["ScaleThresh"];
        c[std::string("PosThresh") + part] = c["PosThresh"];
    }
    return c;
}

}  // namespace sampletape
