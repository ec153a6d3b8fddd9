// Times the processing-area search on a frame of the sample tape (1920x1080 by
// default, head turned by the given angle) with two sets of reading-head
// detector settings: the sample's configuration, whose high vote thresholds
// leave one candidate at the first step, and low thresholds (PosThresh 100,
// AngleThresh 3000, ScaleThresh 200, MinDist 100) that leave many, so that
// the plain stepping runs many detects. For each it prints:
//
// - the whole search with the plain threshold stepping (VISTREL_PLAIN=1) and
//   with the fast one, each in a process of its own since the setting is read
//   once per process, and whether the two found the same areas and drew the
//   same picture;
// - the floor of the fast search: one detect per pass (2 detects) at the
//   initial threshold, in turn and the longer of the two (the fast search
//   runs them at once), plus the capstan stage (features, matching,
//   homography), and the ratio of the fast search to the longer detect plus
//   the capstan stage (target: at most 1.3);
// - SURF (detect and compute) on the full grey frame and on the capstan
//   template.
//
// Usage: area_search_bench [angle [width height]]
// (area_search_bench --search|--floor <folder> angle width height posThresh
// angleThresh scaleThresh minDist are the child runs; 0 keeps the sample's.)

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "areas/area_search.h"
#include "areas/capstan.h"
#include "areas/reading_head.h"
#include "areas/shape_detection.h"
#include "config/program_state.h"
#include "sample_tape.h"
#include "util/plain_paths.h"
#include "util/processor_level.h"

namespace fs = std::filesystem;

namespace {

// Reading-head detector settings; 0 keeps the sample configuration's value.
struct DetectorSettings {
    const char* label;
    int posThresh, angleThresh, scaleThresh, minDist;
};

const DetectorSettings SETTINGS[] = {
    {"sample configuration", 0, 0, 0, 0},
    {"low thresholds, many candidates", 100, 3000, 200, 100},
};

sampletape::SampleTapeOptions benchOptions(double angle, int width, int height) {
    sampletape::SampleTapeOptions options;
    options.headAngleDeg = angle;
    options.width = width;
    options.height = height;
    return options;
}

// The search reads ../input and writes log.txt in root/run, the area file
// under VISTREL_AREA_FOLDER and the picture in outputPath; the detector
// settings come from the sample's configuration.
void prepareSearch(const sampletape::SampleTapeOptions& options, const DetectorSettings& settings,
                   const fs::path& root) {
    fs::remove_all(root);
    for (const char* sub : {"input", "run", "out", "AreaJSONs/Auto"}) fs::create_directories(root / sub);
    cv::imwrite((root / "input/readingHead.png").string(), sampletape::headTemplate(options));
    cv::imwrite((root / "input/capstanKALMU058prova.png").string(), sampletape::capstanTemplate(options));
    fs::current_path(root / "run");
    ::setenv("VISTREL_AREA_FOLDER", root.c_str(), 1);
    const nlohmann::json config = sampletape::sceneConfig(options, root.string());
    minDist = config["MinDist"];
    angleThresh = config["AngleThresh"];
    scaleThresh = config["ScaleThresh"];
    posThresh = config["PosThresh"];
    if (settings.posThresh) posThresh = settings.posThresh;
    if (settings.angleThresh) angleThresh = settings.angleThresh;
    if (settings.scaleThresh) scaleThresh = settings.scaleThresh;
    if (settings.minDist) minDist = settings.minDist;
    fileName = "bench";
    outputPath = root / "out";
}

// One detect per pass with the search's own detector and initial threshold,
// in turn; longestMs is the longer of the two.
double twoDetectsMs(const cv::Mat& searchImage, const cv::Mat& halfTemplate, double& longestMs) {
    const cv::Ptr<cv::GeneralizedHoughGuil> detector =
        createReadingHeadDetector(halfTemplate, minDist, angleThresh, scaleThresh, posThresh);
    std::vector<cv::Vec4f> positions;
    cv::Mat votes;
    double totalMs = 0;
    longestMs = 0;
    for (const auto& [minAngle, maxAngle] : {std::pair(0.0, 3.0), std::pair(357.0, 360.0)}) {
        detector->setMinAngle(minAngle);
        detector->setMaxAngle(maxAngle);
        cv::TickMeter meter;
        meter.start();
        detector->detect(searchImage, positions, votes);
        meter.stop();
        totalMs += meter.getTimeMilli();
        longestMs = std::max(longestMs, meter.getTimeMilli());
    }
    return totalMs;
}

}  // namespace

// The capstan stage as the search runs it: SURF on the template and the
// frame, matching and the homography. matchesKept: the pairs the homography
// was estimated from (0 when there is none).
double capstanStageMs(const cv::Mat& capstanTemplate, const cv::Mat& grey, size_t& matchesKept) {
    cv::TickMeter meter;
    meter.start();
    std::vector<cv::Point2f> templatePoints, framePoints;
    double featuresMs = 0;
    matchCapstanFeatures(capstanTemplate, grey, templatePoints, framePoints, featuresMs);
    const cv::Mat homography = capstanHomography(templatePoints, framePoints);
    meter.stop();
    matchesKept = homography.empty() ? 0 : templatePoints.size();
    return meter.getTimeMilli();
}

// The search image and halved head template, cut as the search cuts them.
void searchInputs(const cv::Mat& grey, const cv::Mat& headTemplate, cv::Mat& searchImage, cv::Mat& halfTemplate) {
    cv::Mat halfFrame;
    cv::pyrDown(grey, halfFrame, cv::Size(grey.cols / 2, grey.rows / 2));
    cv::pyrDown(headTemplate, halfTemplate, cv::Size(headTemplate.cols / 2, headTemplate.rows / 2));
    const int W = halfFrame.cols, H = halfFrame.rows;
    searchImage = halfFrame(cv::Rect(W / 4, H / 2, W / 2, H / 2));
}

// Child: one whole search, or (floor) its floor alone: 2 detects and the
// capstan stage. Each runs in a fresh process, so that both pay the same first
// use of the libraries. Prints on one line the times, the time the search
// itself reports for the reading head, and the areas.
int runChildPart(bool floor, const fs::path& root, const sampletape::SampleTapeOptions& options,
                 const DetectorSettings& settings) {
    prepareSearch(options, settings, root);
    bool found = true;
    double wholeMs = 0, headMs = 0, detectsMs = 0, longestMs = 0, capstanMs = 0;
    if (floor) {
        cv::Mat grey, searchImage, halfTemplate;
        cv::cvtColor(sampletape::renderFrame(options, 12), grey, cv::COLOR_BGR2GRAY);
        searchInputs(grey, sampletape::headTemplate(options), searchImage, halfTemplate);
        detectsMs = twoDetectsMs(searchImage, halfTemplate, longestMs);
        size_t matchesKept = 0;
        capstanMs = capstanStageMs(sampletape::capstanTemplate(options), grey, matchesKept);
    } else {
        myFrame = sampletape::renderFrame(options, 12);
        std::ostringstream searchOutput;
        std::streambuf* console = std::cout.rdbuf(searchOutput.rdbuf());
        cv::TickMeter whole;
        whole.start();
        found = findProcessingAreas(nlohmann::json::object());
        whole.stop();
        std::cout.rdbuf(console);
        wholeMs = whole.getTimeMilli();
        const std::string text = searchOutput.str();
        const char* headTime = "Reading head detection time: ";
        const size_t at = text.find(headTime);
        headMs = at == std::string::npos ? -1 : std::atof(text.c_str() + at + std::strlen(headTime));
    }
    std::printf("RESULT %d %.1f %.1f %.1f %.1f %.1f %d %.9g %.9g %.9g %.9g %.9g %.9g %.9g %.9g %.9g %.9g\n",
                found ? 1 : 0, wholeMs, headMs, detectsMs, longestMs, capstanMs, plainPathsRequested() ? 1 : 0,
                rect.center.x, rect.center.y, rect.size.width, rect.size.height, rect.angle, rectTape.center.x,
                rectTape.center.y, rectTape.size.width, rectTape.size.height, rectCapstan.center.x);
    return found ? 0 : 1;
}

struct SearchRun {
    bool ok = false;
    double wholeMs = 0, headMs = 0, detectsMs = 0, longestMs = 0, capstanMs = 0;
    bool plain = false;
    std::string areas;    // the numbers of rect, rectTape and rectCapstan
    std::string picture;  // bytes of tapeAreas.jpg
};

SearchRun runChild(const fs::path& self, const char* part, const fs::path& root, bool plain,
                   const sampletape::SampleTapeOptions& o, const DetectorSettings& d) {
    std::ostringstream command;
    command << "VISTREL_PLAIN=" << (plain ? "1" : "0") << " '" << self.string() << "' " << part << " '" << root.string()
            << "' " << o.headAngleDeg << " " << o.width << " " << o.height << " " << d.posThresh << " " << d.angleThresh
            << " " << d.scaleThresh << " " << d.minDist;
    SearchRun run;
    FILE* child = ::popen(command.str().c_str(), "r");
    if (!child) return run;
    char line[1024];
    while (std::fgets(line, sizeof line, child)) {
        if (std::strncmp(line, "RESULT ", 7) != 0) continue;
        std::istringstream fields(line + 7);
        int found = 0, plainSeen = 0;
        fields >> found >> run.wholeMs >> run.headMs >> run.detectsMs >> run.longestMs >> run.capstanMs >> plainSeen;
        std::getline(fields, run.areas);
        run.ok = found == 1;
        run.plain = plainSeen == 1;
    }
    if (::pclose(child) != 0) run.ok = false;
    std::ifstream picture(root / "out/tapeAreas.jpg", std::ios::binary);
    run.picture.assign(std::istreambuf_iterator<char>(picture), std::istreambuf_iterator<char>());
    return run;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

int main(int argc, char* argv[]) {
    if (argc == 10 && (std::strcmp(argv[1], "--search") == 0 || std::strcmp(argv[1], "--floor") == 0)) {
        const DetectorSettings settings{"", std::atoi(argv[6]), std::atoi(argv[7]), std::atoi(argv[8]),
                                        std::atoi(argv[9])};
        return runChildPart(std::strcmp(argv[1], "--floor") == 0, argv[2],
                            benchOptions(std::atof(argv[3]), std::atoi(argv[4]), std::atoi(argv[5])), settings);
    }

    const sampletape::SampleTapeOptions options =
        benchOptions(argc > 1 ? std::atof(argv[1]) : 0.0, argc > 3 ? std::atoi(argv[2]) : 1920,
                     argc > 3 ? std::atoi(argv[3]) : 1080);
    const fs::path self = fs::canonical("/proc/self/exe");
    const fs::path base = fs::temp_directory_path() / "vistrel_area_search_bench";
    std::printf("area search, frame %dx%d, head turned %g degrees, %d threads\n", options.width, options.height,
                options.headAngleDeg, cv::getNumThreads());

    // SURF alone, on the frame and on the capstan template.
    cv::Mat grey;
    cv::cvtColor(sampletape::renderFrame(options, 12), grey, cv::COLOR_BGR2GRAY);
    const cv::Mat capstanTemplate = sampletape::capstanTemplate(options);
    std::vector<double> surfFrameMs, surfTemplateMs;
    size_t frameKeyPoints = 0;
    for (int i = 0; i < 3; ++i) {
        std::vector<cv::KeyPoint> keyPoints;
        cv::Mat descriptors;
        cv::TickMeter surf;
        surf.start();
        detectCapstanFeatures(grey, keyPoints, descriptors);
        surf.stop();
        surfFrameMs.push_back(surf.getTimeMilli());
        frameKeyPoints = keyPoints.size();
        surf.reset();
        surf.start();
        detectCapstanFeatures(capstanTemplate, keyPoints, descriptors);
        surf.stop();
        surfTemplateMs.push_back(surf.getTimeMilli());
    }
    std::printf("%-58s %10.1f   (%zu key points)\n", "SURF on the full grey frame, median of 3", median(surfFrameMs),
                frameKeyPoints);
    std::printf("%-58s %10.1f\n", "SURF on the capstan template, median of 3", median(surfTemplateMs));
    std::fflush(stdout);

    // What the search's start-up checks chose on this machine.
    std::printf("\nforms taken: reading-head stepping %s, processor level %s\n",
                plainPathsRequested()       ? "plain (VISTREL_PLAIN=1)"
                : guilFilteringReproduced() ? "fast (one detect per pass)"
                                            : "plain (the start-up check found the detector different)",
                processorLevelName(processorLevel()));

    bool allSame = true;
    for (const DetectorSettings& settings : SETTINGS) {
        prepareSearch(options, settings, base / "settings");  // for the values printed
        std::printf("\nreading head: %s (PosThresh %d, AngleThresh %d, ScaleThresh %d, MinDist %d)\n", settings.label,
                    posThresh, angleThresh, scaleThresh, minDist);
        std::fflush(stdout);

        // The whole search, plain once (a detect per threshold step), fast
        // three times (the median is taken).
        const SearchRun plain = runChild(self, "--search", base / "plain", true, options, settings);
        std::vector<SearchRun> fastRuns;
        std::vector<double> fastWhole, fastHead, detectsMs, longestMs, capstanMs;
        for (int i = 0; i < 3; ++i) {
            fastRuns.push_back(runChild(self, "--search", base / "fast", false, options, settings));
            const SearchRun floor = runChild(self, "--floor", base / "floor", false, options, settings);
            detectsMs.push_back(floor.detectsMs);
            longestMs.push_back(floor.longestMs);
            capstanMs.push_back(floor.capstanMs);
        }
        bool fastConsistent = true;
        for (const SearchRun& run : fastRuns) {
            fastWhole.push_back(run.wholeMs);
            fastHead.push_back(run.headMs);
            fastConsistent = fastConsistent && run.ok && !run.plain && run.areas == fastRuns[0].areas &&
                             run.picture == fastRuns[0].picture;
        }
        const SearchRun& fast = fastRuns[0];
        // The passes run at once, so the search waits for the longer detect.
        const double floorMs = median(longestMs) + median(capstanMs);

        std::printf("%-58s %10s %16s\n", "", "whole ms", "reading head ms");
        std::printf("%-58s %10.1f %16.1f\n", "search, plain stepping (VISTREL_PLAIN=1)", plain.wholeMs, plain.headMs);
        std::printf("%-58s %10.1f %16.1f\n", "search, fast (one detect per pass), median of 3", median(fastWhole),
                    median(fastHead));
        std::printf("%-58s %10.1f\n", "one detect per pass (2 detects) in turn, median of 3", median(detectsMs));
        std::printf("%-58s %10.1f\n", "the longer of the two detects, median of 3", median(longestMs));
        std::printf("%-58s %10.1f\n", "capstan stage (SURF, matching, homography), median of 3", median(capstanMs));
        std::printf("%-58s %10.2f   (target <= 1.3)\n", "fast search / (longer detect + capstan stage)",
                    median(fastWhole) / floorMs);
        std::printf("%-58s %10.2f\n", "plain search / fast search", plain.wholeMs / median(fastWhole));
        const bool same = plain.ok && fast.ok && plain.plain && fastConsistent && plain.areas == fast.areas &&
                          !plain.picture.empty() && plain.picture == fast.picture;
        std::printf("areas found: plain %s, fast %s; same areas and picture: %s\n", plain.ok ? "yes" : "NO",
                    fast.ok ? "yes" : "NO", same ? "yes" : "NO");
        std::printf("areas (head x y w h angle, tape x y w h, capstan x):%s\n", fast.areas.c_str());
        std::fflush(stdout);
        allSame = allSame && same;
    }
    return allSame ? 0 : 1;
}
