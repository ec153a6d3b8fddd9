// Frames per second of one pass over a video, for the scan benchmark (run.sh):
//
//   scan_bench decode <video>             a cv::VideoCapture read loop alone
//   scan_bench scan <video> <truth.json>  processing() with the sample's tape and
//                                         capstan areas from its ground truth,
//                                         reading through FFmpeg directly where
//                                         it may (told the file, as vistrel is)
//   scan_bench scancapture <video> <truth.json>  the same, every frame read by
//                                         the capture (not told the file)
//   scan_bench scan-measured <video> <truth.json>  the same, writing the
//                                         measurements file (vistrel --measurements)
//   scan_bench scan-robust <video> <truth.json>  the same, comparing the
//                                         robust way (vistrel --robust; the
//                                         still patches chosen on the first frame)
//   scan_bench crop <truth.json>          FFmpeg's crop=w:h:x:y of the upright box
//                                         around the tape area
//
// Prints "<frames> <seconds> <fps> <threads>" on one line, threads being the
// threads of the process after the first frames (the decoder's own threads
// plus the main one and the library's pool). The scan takes the fast or the
// plain path as VISTREL_PLAIN says (read once per process, so run.sh starts one
// process per path). The decoder keeps the library's thread setting.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <utility>

#include <unistd.h>

#include <nlohmann/json.hpp>
#include <opencv2/videoio.hpp>

#include "config/program_state.h"
#include "scan/area_crops.h"
#include "scan/video_scan.h"
#include "util/plain_paths.h"
#include "util/processor_level.h"
#include "video/video_input.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

cv::RotatedRect rectFrom(const nlohmann::json& j) {
    return cv::RotatedRect(cv::Point2f(j.at("CenterX").get<float>(), j.at("CenterY").get<float>()),
                           cv::Size2f(j.at("Width").get<float>(), j.at("Height").get<float>()),
                           j.at("Angle").get<float>());
}

long processThreads() {
    long count = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/task")) count += entry.is_directory() ? 1 : 0;
    return count;
}

int decode(const std::string& video) {
    cv::VideoCapture capture(video, VIDEO_BACK_END);
    if (!capture.isOpened()) return 1;
    const Clock::time_point start = Clock::now();
    cv::Mat frame;
    long frames = 0, threads = 0;
    while (capture.read(frame))
        if (++frames == 10) threads = processThreads();
    const double seconds = secondsSince(start);
    std::cout << frames << ' ' << seconds << ' ' << frames / seconds << ' ' << threads << '\n';
    return 0;
}

int scan(const std::string& videoArgument, const fs::path& truthPath, bool direct, bool measured, bool robust = false) {
    const std::string video = fs::absolute(videoArgument).string();  // the scan runs in a folder of its own
    std::ifstream in(truthPath);
    const nlohmann::json truth = nlohmann::json::parse(in);
    rectTape = rectFrom(truth.at("TapeArea"));
    rectCapstan = rectFrom(truth.at("CapstanArea"));
    // The sample's thresholds after the raise for 15 ips without brands.
    tapeThresholdPercentual = 50.0f + 6.0f;
    capstanThresholdPercentual = 80.0f;
    speed = 15.0f;
    brands = false;
    robustMode = robust;

    const fs::path folder = fs::temp_directory_path() / ("scan_bench_" + std::to_string(::getpid()));
    fs::create_directories(folder / "IrregularityImages");
    irregularityImagesPath = folder / "IrregularityImages";
    fs::current_path(folder);

    cv::VideoCapture capture(video, VIDEO_BACK_END);
    if (!capture.isOpened()) return 1;
    const long frames = static_cast<long>(capture.get(cv::CAP_PROP_FRAME_COUNT));
    std::ostringstream console;  // the progress line is not part of what is timed
    std::streambuf* saved = std::cout.rdbuf(console.rdbuf());
    const Clock::time_point start = Clock::now();
    ScanMeasurements measurements;
    if (measured) measurements.path = (folder / "vistrel_frames.csv").string();
    processing(std::exchange(capture, cv::VideoCapture()), {}, direct ? video : std::string(),
               measured ? &measurements : nullptr);
    const double seconds = secondsSince(start);
    if (measured && !measurements.written) std::cerr << "the measurements file was not written\n";
    std::cout.rdbuf(saved);
    fs::remove_all(folder);
    std::cout << frames << ' ' << seconds << ' ' << frames / seconds << ' ' << processThreads() << '\n';
    return 0;
}

// The forms the scan takes on this video, as its start-up checks decide them on
// the first pair of frames: the processor level of the vector loops, and per
// area the window cut-out or the whole-frame one.
int forms(const std::string& video, const fs::path& truthPath) {
    std::ifstream in(truthPath);
    const nlohmann::json truth = nlohmann::json::parse(in);
    cv::VideoCapture capture(video, VIDEO_BACK_END);
    cv::Mat first, second;
    if (!capture.read(first) || !capture.read(second)) return 1;
    if (plainPathsRequested()) {
        std::cout << "scan forms: plain throughout (VISTREL_PLAIN=1): the library's whole-frame cut-outs\n";
        return 0;
    }
    std::cout << "scan forms: fast, processor level " << processorLevelName(processorLevel());
    for (const char* area : {"TapeArea", "CapstanArea"}) {
        AreaCropCache cache;
        cache.area = rectFrom(truth.at(area));
        cv::Mat prevCrop, currentCrop;
        areaCropsOfPair(cache, first, second, prevCrop, currentCrop);
        std::cout << ", " << area << " cut " << (cache.windowed ? "through its window" : "from the whole frame");
    }
    std::cout << '\n';
    return 0;
}

int crop(const fs::path& truthPath) {
    std::ifstream in(truthPath);
    const cv::Rect box = rectFrom(nlohmann::json::parse(in).at("TapeArea")).boundingRect();
    std::cout << box.width << ':' << box.height << ':' << box.x << ':' << box.y << '\n';
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "decode" && argc >= 3) return decode(argv[2]);
    if (mode == "scan" && argc >= 4) return scan(argv[2], argv[3], true, false);
    if (mode == "scancapture" && argc >= 4) return scan(argv[2], argv[3], false, false);
    if (mode == "scan-measured" && argc >= 4) return scan(argv[2], argv[3], true, true);
    if (mode == "scan-robust" && argc >= 4) return scan(argv[2], argv[3], true, false, true);
    if (mode == "crop" && argc >= 3) return crop(argv[2]);
    if (mode == "forms" && argc >= 4) return forms(argv[2], argv[3]);
    std::cerr << "usage: scan_bench decode <video> | scan|scancapture|scan-measured|scan-robust <video> <truth.json>"
                 " | crop <truth.json> | forms <video> <truth.json>\n";
    return 2;
}
