// Time a station file saves per tape: the processing-area search on the middle
// frame of a sample tape against taking the same areas from a station file
// (reading and checking it, drawing the areas, writing the area file, the log
// lines and tapeAreas.jpg), at 1920x1080 and 3840x2160 unless sizes are given.
// Each figure is the median of the repetitions, after one run that warms the
// libraries up.
//
// Usage: station_bench [repetitions [width height ...]]

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>

#include "areas/area_search.h"
#include "areas/station_file.h"
#include "config/program_state.h"
#include "sample_tape.h"

namespace fs = std::filesystem;

namespace {

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Milliseconds of one call of step, its console output kept off the screen.
template <typename Step>
double timed(Step step) {
    std::ostringstream quiet;
    std::streambuf* console = std::cout.rdbuf(quiet.rdbuf());
    cv::TickMeter meter;
    meter.start();
    step();
    meter.stop();
    std::cout.rdbuf(console);
    return meter.getTimeMilli();
}

// Sets the program-wide state for a search in a frame of the sample tape at
// this size: templates, detector settings, log, area folder and output folder
// under root.
cv::Mat prepare(const sampletape::SampleTapeOptions& options, const fs::path& root) {
    fs::remove_all(root);
    for (const char* sub : {"input", "out", "AreaJSONs/Auto"}) fs::create_directories(root / sub);
    cv::imwrite((root / "input/readingHead.png").string(), sampletape::headTemplate(options));
    cv::imwrite((root / "input/capstanKALMU058prova.png").string(), sampletape::capstanTemplate(options));
    const nlohmann::json config = sampletape::sceneConfig(options, root.string());
    minDist = config["MinDist"];
    angleThresh = config["AngleThresh"];
    scaleThresh = config["ScaleThresh"];
    posThresh = config["PosThresh"];
    templatesFolder = root / "input";
    logFilePath = (root / "log.txt").string();
    areaFolderOption = root.string();
    outputPath = root / "out";
    fileName = "bench";
    return sampletape::renderFrame(options, sampletape::frameCount(options) / 2);
}

}  // namespace

int main(int argc, char* argv[]) {
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    std::vector<cv::Size> sizes;
    for (int i = 2; i + 1 < argc; i += 2) sizes.emplace_back(std::atoi(argv[i]), std::atoi(argv[i + 1]));
    if (sizes.empty()) sizes = {{1920, 1080}, {3840, 2160}};
    const fs::path root = fs::temp_directory_path() / ("vistrel_station_bench_" + std::to_string(::getpid()));

    std::printf("%-10s %12s %14s %12s   (median of %d, ms)\n", "frame", "search", "station file", "saved", repetitions);
    for (const cv::Size size : sizes) {
        sampletape::SampleTapeOptions options;
        options.width = size.width;
        options.height = size.height;
        options.seconds = 4;
        const cv::Mat middle = prepare(options, root);
        const fs::path station = root / "station.json";

        std::vector<double> searchMs, stationMs;
        bool found = true;
        for (int run = 0; run <= repetitions; ++run) {
            myFrame = middle.clone();
            const double ms = timed([&] { found = findProcessingAreas(nlohmann::json::object()) && found; });
            if (run > 0) searchMs.push_back(ms);
        }
        std::string reason;
        if (!found || !writeStationFile(station, middle.size(), reason)) {
            std::fprintf(stderr, "%dx%d: the search found no areas or the station file was not written %s\n",
                         size.width, size.height, reason.c_str());
            return 1;
        }
        stationPath = station;
        for (int run = 0; run <= repetitions; ++run) {
            myFrame = middle.clone();
            const double ms = timed([&] {
                const std::optional<StationAreas> areas = readStationFile(station, reason);
                if (areas) placeStationAreas(*areas);
            });
            if (run > 0) stationMs.push_back(ms);
        }
        const double search = median(searchMs), fromFile = median(stationMs);
        std::printf("%4dx%-5d %12.1f %14.1f %12.1f\n", size.width, size.height, search, fromFile, search - fromFile);
    }
    fs::remove_all(root);
    return 0;
}
