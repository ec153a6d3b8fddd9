// Corvath's pictures cut as the scan reads the frames, on every kind of rate:
// each picture shows the frame whose presentation time, as ffprobe gives it,
// is nearest to the instant (a tie to the later frame), and an instant past
// the last frame gets the message. Frame i carries its number in blocks of
// black and white, so that a picture tells which frame it shows.

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include "config/program_state.h"
#include "irregularity/audio_irregularity_images.h"
#include "scan/video_scan.h"
#include "scan_scene.h"
#include "test_support.h"
#include "util/console_colours.h"
#include "util/time_label.h"
#include "video/video_input.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

const cv::Size SIZE(480, 272);  // holds both of the scene's areas
constexpr int FRAMES = 60;
constexpr int BITS = 10;
constexpr int BLOCK = 32;

cv::Mat numberedFrame(int i) {
    cv::Mat frame = scan_scene::sceneFrame(SIZE, 40);
    for (int bit = 0; bit < BITS; ++bit)
        frame(cv::Rect(bit * BLOCK, 0, BLOCK, BLOCK)).setTo(cv::Scalar::all((i >> bit) & 1 ? 230 : 20));
    return frame;
}

int numberOf(const cv::Mat& picture) {
    int number = 0;
    for (int bit = 0; bit < BITS; ++bit)
        if (cv::mean(picture(cv::Rect(bit * BLOCK + 8, 8, BLOCK - 16, BLOCK - 16)))[0] > 128) number |= 1 << bit;
    return number;
}

std::string commandOutput(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
        ::pclose(pipe);
    }
    return out;
}

// Presentation times of the frames in the order the decoder hands them out,
// from the stream's start, in milliseconds, as ffprobe reads them.
std::vector<double> ffprobeFrameTimes(const fs::path& video) {
    const std::string probe = "ffprobe -v error -select_streams v:0 ";
    const double start =
        std::stod(commandOutput(probe + "-show_entries stream=start_time -of csv=p=0 '" + video.string() + "'"));
    std::istringstream lines(
        commandOutput(probe + "-show_entries frame=best_effort_timestamp_time -of csv=p=0 '" + video.string() + "'"));
    std::vector<double> times;
    for (std::string line; std::getline(lines, line);)
        if (!line.empty() && line != ",") times.push_back((std::stod(line) - start) * 1000);
    return times;
}

// The frame nearest to ms among times, a tie to the later one; nothing past
// the end one period after the last frame.
std::optional<int> expectedFrame(const std::vector<double>& times, double periodMs, int ms) {
    const double tie = 1e-6;
    if (ms >= times.back() + periodMs / 2 - tie) return std::nullopt;
    size_t best = 0;
    for (size_t i = 1; i < times.size(); ++i)
        if (std::fabs(times[i] - ms) <= std::fabs(times[best] - ms) + tie) best = i;
    return static_cast<int>(best);
}

struct RateCase {
    const char* name;
    const char* file;
    double sourceFps;    // of the MJPG source OpenCV's writer makes
    const char* ffmpeg;  // options that make the video from it
};

// clang-format off
const RateCase RATES[] = {
    {"Fps25",      "t.mp4", 25.0, "-c:v libx264 -bf 2 -g 30 -pix_fmt yuv420p"},
    {"Fps2997",    "t.mp4", 29.97, "-r 2997/100 -fps_mode passthrough -c:v libx264 -bf 2 -g 30 -pix_fmt yuv420p"},
    {"Fps30000by1001", "t.mp4", 30000.0 / 1001, "-r 30000/1001 -fps_mode passthrough -c:v libx264 -bf 2 -g 30 -pix_fmt yuv420p"},
    {"Fps50",      "t.mp4", 50.0, "-c:v libx264 -bf 2 -g 30 -pix_fmt yuv420p"},
    {"Variable",   "t.mp4", 25.0, "-vf \"settb=1/90000,setpts='st(1,if(N,ld(1)+(0.8+0.4*random(0))*0.04/TB,0))'\" "
                                  "-fps_mode passthrough -enc_time_base:v 1/90000 -c:v libx264 -bf 2 -g 30 -pix_fmt yuv420p"},
    {"MjpegAvi",   "t.avi", 25.0, "-c:v mjpeg -q:v 3"},
};
// clang-format on

class CorvathPictures : public ::testing::TestWithParam<RateCase> {};

TEST_P(CorvathPictures, EachInstantShowsTheNearestFrame) {
    const RateCase& rate = GetParam();
    const fs::path savedCwd = fs::current_path();
    const fs::path folder = testing_support::makeTestFolder();
    const fs::path source = folder / "source.avi";
    ASSERT_TRUE(testing_support::writeVideo(source, FRAMES, SIZE, rate.sourceFps, numberedFrame));
    const fs::path video = folder / rate.file;
    ASSERT_EQ(std::system(("ffmpeg -nostdin -loglevel error -y -i '" + source.string() + "' " + rate.ffmpeg + " '" +
                           video.string() + "'")
                              .c_str()),
              0);
    const std::vector<double> times = ffprobeFrameTimes(video);
    ASSERT_EQ(times.size(), static_cast<size_t>(FRAMES));
    cv::VideoCapture probe(video.string(), VIDEO_BACK_END);
    const double fps = probe.get(cv::CAP_PROP_FPS);
    const double periodMs = 1000.0 / fps;
    probe.release();

    // Instants at each frame, just before and after each halfway point, and
    // around and past the end.
    std::vector<int> instants;
    for (int i = 0; i < FRAMES; ++i) {
        const double next = i + 1 < FRAMES ? times[i + 1] : times[i] + periodMs;
        const double halfway = (times[i] + next) / 2;
        instants.insert(instants.end(), {static_cast<int>(std::lround(times[i])), static_cast<int>(std::floor(halfway)),
                                         static_cast<int>(std::ceil(halfway))});
    }
    instants.push_back(static_cast<int>(times.back()) + 5000);
    json list = json::array();
    for (const int ms : instants) list.push_back({{"IrregularityID", ms}, {"TimeLabel", getTimeLabel(ms)}});
    const json input = {{"Irregularities", list}};

    // The scan reading FFmpeg directly, the scan decoding ahead, and the plain extraction.
    std::vector<std::string> consoles;
    std::vector<std::vector<std::string>> pictures;
    for (int way = 0; way < 3; ++way) {
        const fs::path run = folder / ("run" + std::to_string(way));
        scan_scene::startScan(run);
        nlohmann::json output;
        ::testing::internal::CaptureStdout();
        if (way < 2) {
            AudioPicturesInTurn planned;
            planAudioPictures(planned, run.string(), video.string(), input, fps);
            processing(cv::VideoCapture(video.string(), VIDEO_BACK_END), audioPicturesTap(planned),
                       way == 0 ? video.string() : std::string());
            ::testing::internal::GetCapturedStdout();  // the scan's own lines
            ::testing::internal::CaptureStdout();
            finishAudioPictures(planned, output);
        } else {
            extractIrregularityImagesForAudio(run.string(), video.string(), input, output);
        }
        consoles.push_back(::testing::internal::GetCapturedStdout());
        std::vector<std::string>& bytes = pictures.emplace_back();
        std::string expectedMessages;
        for (size_t e = 0; e < instants.size(); ++e) {
            std::string safe = getTimeLabel(instants[e]);
            for (const size_t at : {2, 5, 8}) safe[at] = '-';
            const fs::path picture = run / CORVATH_PICTURES_FOLDER / (AUDIO_PICTURE_PREFIX + safe + ".jpg");
            const std::optional<int> expected = expectedFrame(times, periodMs, instants[e]);
            if (!expected) {
                expectedMessages += std::string(RESET_DARK_RED) + TIME_LABEL_ERROR + std::to_string(e) + ".\n";
                EXPECT_FALSE(fs::exists(picture)) << instants[e] << " ms, way " << way;
                continue;
            }
            const cv::Mat shown = cv::imread(picture.string());
            ASSERT_FALSE(shown.empty()) << instants[e] << " ms, way " << way;
            EXPECT_EQ(numberOf(shown), *expected) << instants[e] << " ms, way " << way;
            bytes.push_back(testing_support::readFile(picture));
        }
        EXPECT_EQ(consoles.back(), expectedMessages) << "way " << way;
        EXPECT_NE(expectedMessages, "");
    }
    fs::current_path(savedCwd);
    EXPECT_TRUE(pictures[0] == pictures[2]);
    EXPECT_TRUE(pictures[1] == pictures[2]);

    // At 25 frames per second the pictures are, byte for byte, those of frame
    // round(ms * 25 / 1000) read in turn, and from the frame count on there is none.
    if (fps == 25.0) {
        std::vector<cv::Mat> frames;
        cv::VideoCapture capture(video.string(), VIDEO_BACK_END);
        for (cv::Mat frame; capture.read(frame);) frames.push_back(frame.clone());
        size_t pictured = 0;
        for (const int ms : instants) {
            const auto index = static_cast<size_t>(std::floor(ms * 25 / 1000.0 + 0.5));
            if (index >= frames.size()) continue;
            std::vector<uchar> encoded;
            ASSERT_TRUE(cv::imencode(".jpg", frames[index], encoded));
            EXPECT_EQ(std::string(encoded.begin(), encoded.end()), pictures[0].at(pictured)) << ms << " ms";
            ++pictured;
        }
        EXPECT_EQ(pictured, pictures[0].size());
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, CorvathPictures, ::testing::ValuesIn(RATES),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
