// robust_score: one row of the robust-mode benchmark. Reads a sample tape's
// ground truth, the run's first output Irregularity File and its measurements
// file, and prints what the run found against what was planted:
//
//   robust_score <truth.json> <output folder> <label> <mode> <run seconds>
//
// An event counts as found when an irregularity lies from its first frame to
// one minimum gap and two frames after its last (the scan reports an event in
// the first compared frame after its gap); every other irregularity is a false
// alarm. The capstan test's firing is the row of the measurements file whose
// rule is "capstan"; it counts as on time within a second of the frames in
// which the tail and the pinch roller change the capstan area. A shadow the
// tape was made with (its truth's Disturbances "ShadowMs") is a real change of
// the capstan area, not planted on the tape: an irregularity from its start to
// one minimum gap and two frames after it has moved in is counted apart
// ("fired at the shadow"), neither an event nor a false alarm.

#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/frame_measurements.h"
#include "util/time_label.h"

namespace {

constexpr int MIN_GAP_FAST_MS = 79;  // the scan's minimum gap at 15 inches per second
constexpr int ON_TIME_MS = 1000;
constexpr int SHADOW_MOVE_MS = 500;  // how long the maker's shadow takes to move in

struct Window {
    std::string kind;
    int fromMs = 0, toMs = 0;
    bool found = false;
};

nlohmann::json readJson(const std::string& path) {
    std::ifstream in(path);
    if (!in) return nullptr;
    try {
        return nlohmann::json::parse(in);
    } catch (const nlohmann::json::exception&) {
        return nullptr;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::cerr << "usage: robust_score <truth.json> <output folder> <label> <mode> <run seconds>\n";
        return 2;
    }
    const nlohmann::json truth = readJson(argv[1]);
    const std::string output = argv[2], label = argv[3], mode = argv[4], seconds = argv[5];
    if (truth.is_null()) {
        std::cerr << "robust_score: cannot read " << argv[1] << "\n";
        return 1;
    }
    const double fps = truth["Fps"].get<double>();
    const int frameMs = static_cast<int>(1000.0 / fps + 0.5);
    const double minutes = truth["FrameCount"].get<int>() / fps / 60.0;
    std::vector<Window> windows;
    std::optional<int> capstanFromMs, capstanToMs;
    for (const auto& e : truth["Events"]) {
        Window w;
        w.kind = e["Kind"].get<std::string>();
        w.fromMs = e["FirstMs"].get<int>() - frameMs;
        w.toMs = e["LastMs"].get<int>() + MIN_GAP_FAST_MS + 2 * frameMs;
        windows.push_back(w);
        if (e.contains("CapstanFirstFrame")) {
            capstanFromMs = static_cast<int>(e["CapstanFirstFrame"].get<int>() * 1000.0 / fps);
            capstanToMs = static_cast<int>(e["CapstanLastFrame"].get<int>() * 1000.0 / fps);
        }
    }

    const std::string foundPath = output + "/Vistrel_IrregularityFileOutput1.json";
    const bool readable = std::ifstream(foundPath).good();
    const nlohmann::json found = readJson(foundPath);
    std::vector<int> instants;
    if (found.is_object() && found.contains("Irregularities"))
        for (const auto& entry : found["Irregularities"])
            if (const auto ms = parseTimeLabel(entry.value("TimeLabel", std::string()))) instants.push_back(*ms);
    std::optional<Window> shadow;
    if (truth.contains("Disturbances") && truth["Disturbances"].value("ShadowMs", 0.0) > 0.0) {
        const int at = static_cast<int>(truth["Disturbances"]["ShadowMs"].get<double>());
        shadow = Window{"shadow", at - frameMs, at + SHADOW_MOVE_MS + MIN_GAP_FAST_MS + 2 * frameMs, false};
    }
    int falseAlarms = 0;
    for (int ms : instants) {
        bool matched = false;
        if (shadow && ms >= shadow->fromMs && ms <= shadow->toMs) {
            shadow->found = true;
            continue;
        }
        for (auto& w : windows)
            if (ms >= w.fromMs && ms <= w.toMs) matched = w.found = true;
        if (!matched) ++falseAlarms;
    }
    int eventsFound = 0;
    std::string missed;
    for (const auto& w : windows) {
        if (w.found)
            ++eventsFound;
        else
            missed += (missed.empty() ? "" : ",") + w.kind;
    }

    std::optional<int> capstanMs;
    std::ifstream rows(output + "/" + MEASUREMENTS_FILE);
    for (std::string line; std::getline(rows, line);)
        if (const auto row = parseMeasurementRow(line); row && row->rule == RULE_CAPSTAN) capstanMs = row->ms;
    char capstan[64] = "-";
    if (capstanMs) std::snprintf(capstan, sizeof capstan, "%.1f", *capstanMs / 1000.0);
    char trueEnd[64] = "-";
    if (capstanFromMs) std::snprintf(trueEnd, sizeof trueEnd, "%.1f", *capstanFromMs / 1000.0);
    const bool onTime = capstanMs && capstanFromMs && *capstanMs >= *capstanFromMs - ON_TIME_MS &&
                        *capstanMs <= *capstanToMs + ON_TIME_MS;
    std::printf(
        "%-14s %-8s %3d/%-3zu %9.2f %8s %8s %6s %8s  %s\n", label.c_str(), mode.c_str(), eventsFound, windows.size(),
        falseAlarms / minutes, capstan, trueEnd, !capstanFromMs ? "-" : (onTime ? "yes" : "no"), seconds.c_str(),
        !readable ? "(no output)"
                  : ((missed.empty() ? "" : "missed " + missed) +
                     (shadow && shadow->found ? (missed.empty() ? "" : "; ") + std::string("fired at the shadow") : ""))
                        .c_str());
    return 0;
}
