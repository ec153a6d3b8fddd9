// Times the processing-area search on a frame of the sample tape (1920x1080 by
// default, head turned by the given angle), with the detector settings of the
// sample's configuration: the whole search, the reading-head stage (as the
// search reports it) and the capstan stage (features, matching, homography).
//
// Usage: area_search_bench [angle [width height]]

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <vector>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "areas/area_search.h"
#include "areas/capstan.h"
#include "config/program_state.h"
#include "sample_tape.h"

namespace fs = std::filesystem;

int main(int argc, char* argv[]) {
    sampletape::SampleTapeOptions options;
    options.headAngleDeg = argc > 1 ? std::atof(argv[1]) : 0.0;
    if (argc > 3) {
        options.width = std::atoi(argv[2]);
        options.height = std::atoi(argv[3]);
    }

    // The search reads ../input and writes log.txt here, the area file under
    // VISTREL_AREA_FOLDER and the picture in outputPath.
    const fs::path root = fs::temp_directory_path() / "vistrel_area_search_bench";
    fs::remove_all(root);
    for (const char* sub : {"input", "run", "out", "AreaJSONs/Auto"}) fs::create_directories(root / sub);
    const cv::Mat capstanTemplate = sampletape::capstanTemplate(options);
    cv::imwrite((root / "input/readingHead.png").string(), sampletape::headTemplate(options));
    cv::imwrite((root / "input/capstanKALMU058prova.png").string(), capstanTemplate);
    fs::current_path(root / "run");
    ::setenv("VISTREL_AREA_FOLDER", root.c_str(), 1);

    const nlohmann::json config = sampletape::sceneConfig(options, root.string());
    minDist = config["MinDist"];
    angleThresh = config["AngleThresh"];
    scaleThresh = config["ScaleThresh"];
    posThresh = config["PosThresh"];
    fileName = "bench";
    outputPath = root / "out";
    const cv::Mat frame = sampletape::renderFrame(options, 12);
    myFrame = frame.clone();
    std::printf("frame %dx%d, head turned %g degrees, threads %d\n", frame.cols, frame.rows, options.headAngleDeg,
                cv::getNumThreads());

    cv::TickMeter whole;
    whole.start();
    const bool found = findProcessingAreas(config);
    whole.stop();
    std::cout.flush();

    // The capstan stage alone, on the same grey frame.
    cv::Mat grey;
    cv::cvtColor(frame, grey, cv::COLOR_BGR2GRAY);
    cv::TickMeter capstan;
    capstan.start();
    std::vector<cv::Point2f> templatePoints, framePoints;
    double detectionMs = 0;
    matchCapstanFeatures(capstanTemplate, grey, templatePoints, framePoints, detectionMs);
    const cv::Mat homography = capstanHomography(templatePoints, framePoints);
    capstan.stop();

    std::printf("found %d; whole search %.1f ms; capstan stage %.1f ms (features %.1f ms, %zu matches kept%s)\n",
                found ? 1 : 0, whole.getTimeMilli(), capstan.getTimeMilli(), detectionMs, templatePoints.size(),
                homography.empty() ? ", no homography" : "");
    std::printf("tape area (%g, %g) %gx%g angle %g; capstan area (%g, %g) %gx%g\n", rectTape.center.x,
                rectTape.center.y, rectTape.size.width, rectTape.size.height, rectTape.angle, rectCapstan.center.x,
                rectCapstan.center.y, rectCapstan.size.width, rectCapstan.size.height);
    return found ? 0 : 1;
}
