// The video scan on small generated videos (MJPG in avi: identical pictures
// decode to identical pixels, so only the planted changes count).

#include "scan/video_scan.h"
#include "scan/frame_source.h"
#include "video/video_input.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "config/program_state.h"
#include "encoded_videos.h"
#include "scan_scene.h"
#include "test_support.h"

namespace fs = std::filesystem;
using scan_scene::runProcessing;
using scan_scene::sceneFrame;
using scan_scene::timeLabels;
using testing_support::makeTestFolder;
using testing_support::readFile;
using testing_support::writeVideo;

namespace {

const cv::Size SIZE(640, 360);
const char* const PROGRESS_START = "\rIrregularities: ";

class VideoScanTest : public ::testing::Test {
protected:
    void SetUp() override {
        savedCwd = fs::current_path();
        folder = makeTestFolder();
        scan_scene::startScan(folder);
    }
    void TearDown() override { fs::current_path(savedCwd); }

    // A video of count frames whose tape level is tapeLevel(i).
    fs::path makeVideo(const std::string& name, int count, const std::function<int(int)>& tapeLevel,
                       cv::Size size = SIZE) {
        const fs::path path = folder / name;
        EXPECT_TRUE(writeVideo(path, count, size, 25.0, [&](int i) { return sceneFrame(size, tapeLevel(i)); }));
        return path;
    }

    std::vector<std::string> pictureNames() const {
        std::vector<std::string> names;
        for (const auto& item : fs::directory_iterator(irregularityImagesPath)) names.push_back(item.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path folder, savedCwd;
};

TEST_F(VideoScanTest, OneFrameVideoEndsAtTheEmptyFrame) {
    const fs::path video = makeVideo("one.avi", 1, [](int) { return 40; });
    const std::string out = runProcessing(video);
    EXPECT_EQ(out, "\nEmpty frame!\n");  // no progress line: nothing after the first frame
    EXPECT_EQ(readFile(folder / "log.txt"), "Saved frames are: 0\n");
    EXPECT_EQ(firstInstant, 40.0f);  // one frame at 25 fps lasts 40 ms
    EXPECT_TRUE(irregularityFileOutput1.is_null());
    EXPECT_TRUE(irregularityFileOutput2.is_null());
    EXPECT_TRUE(pictureNames().empty());
}

TEST_F(VideoScanTest, ClosedCaptureScansNothing) {
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(processing(cv::VideoCapture()), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(readFile(folder / "log.txt"), "Saved frames are: 0\n");
}

TEST_F(VideoScanTest, ProgressLinesAndLogLineOnEveryRun) {
    // Three frames (120 ms); the tape brightens in frame 1.
    const fs::path video = makeVideo("three.avi", 3, [](int i) { return i == 0 ? 40 : 140; });
    const std::string progress = "\rIrregularities: 0.   Remaining video time [mm:ss]: 00:00";
    const std::string progressAfterOne = "\rIrregularities: 1.   Remaining video time [mm:ss]: 00:00";
    EXPECT_EQ(runProcessing(video), progress + progressAfterOne + "\nEmpty frame!\n");
    EXPECT_EQ(timeLabels(irregularityFileOutput1), std::vector<std::string>{"00:00:00.040"});
    EXPECT_EQ(firstInstant, 120.0f);

    scan_scene::startScan(folder);
    runProcessing(video);
    EXPECT_EQ(readFile(folder / "log.txt"), "Saved frames are: 1\nSaved frames are: 1\n");
}

TEST_F(VideoScanTest, FramesWithoutPositionArePlacedByTheirIndex) {
    // A picture sequence reports 1 frame per second and the position 0 for every
    // frame: each frame after the first takes its index in seconds instead, and
    // the scan goes on to the end.
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(
            cv::imwrite((folder / cv::format("frame_%02d.png", i)).string(), sceneFrame(SIZE, i < 2 ? 40 : 140)));
    cv::VideoCapture capture((folder / "frame_%02d.png").string(), cv::CAP_IMAGES);
    ASSERT_TRUE(capture.isOpened());
    ::testing::internal::CaptureStdout();
    processing(capture);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out,
              "\rIrregularities: 0.   Remaining video time [mm:ss]: 00:03"
              "\rIrregularities: 0.   Remaining video time [mm:ss]: 00:02"
              "\rIrregularities: 1.   Remaining video time [mm:ss]: 00:01"
              "\nEmpty frame!\n");
    EXPECT_EQ(firstInstant, 4000.0f);
    EXPECT_EQ(timeLabels(irregularityFileOutput1), std::vector<std::string>{"00:00:02.000"});
}

// Each comparison sees exactly its own pair of frames, also after a frame left
// out by the minimum gap. After the irregularity at frame 2 (frame 3 is in the
// gap), two stretches of the tape, 40 % of its pixels each (16-pixel blocks, so
// that the decoder gives them back exactly), darken in frames 4 and 5: each
// pair changes too few pixels. Frame 5 against frame 3, a crop kept one frame
// too long, would change 80 % of them with a brightness jump.
TEST_F(VideoScanTest, EachComparisonSeesItsOwnPairOfFrames) {
    const fs::path video = folder / "stretches.avi";
    ASSERT_TRUE(writeVideo(video, 8, SIZE, 25.0, [](int i) {
        cv::Mat frame = sceneFrame(SIZE, i < 2 ? 40 : 140);
        const cv::Rect& tape = scan_scene::TAPE_REGION;  // 80 x 20 from x = 100: blocks start at 112
        if (i >= 4) frame(cv::Rect(tape.x + 12, tape.y, 32, tape.height)).setTo(cv::Scalar::all(40));
        if (i >= 5) frame(cv::Rect(tape.x + 44, tape.y, 32, tape.height)).setTo(cv::Scalar::all(40));
        return frame;
    }));
    runProcessing(video);
    EXPECT_EQ(timeLabels(irregularityFileOutput1), std::vector<std::string>{"00:00:00.080"});
}

struct GapCase {
    const char* name;
    float speed;
    double fps;
    int frames;
    int (*tapeLevel)(int i);
    std::vector<std::string> labels;
};

void PrintTo(const GapCase& c, std::ostream* os) { *os << c.name; }

// From frame 25 (1000 ms at 25 fps) on, every frame is 12 brighter than the
// one before, so every compared frame is an irregularity.
int ramp(int i) { return i < 25 ? 40 : 40 + 4 * (i - 24); }
// From frame 25 on, three levels in turn: every frame differs from the one
// before, and every compared frame but one three frames after the last
// irregularity from that one's brightness.
int threeLevels(int i) { return i < 25 ? 40 : (i % 3 == 0 ? 40 : i % 3 == 1 ? 120 : 200); }

class MinimumGap : public VideoScanTest, public ::testing::WithParamInterface<GapCase> {};

// Only the gap keeps frames out. At 1000 fps a frame lands exactly on the end
// of the gap (79 or 157 ms after an irregularity) and is not compared.
TEST_P(MinimumGap, FramesWithinTheGapAreNotCompared) {
    const GapCase& c = GetParam();
    speed = c.speed;
    const fs::path video = folder / "gap.avi";
    ASSERT_TRUE(writeVideo(video, c.frames, SIZE, c.fps, [&](int i) { return sceneFrame(SIZE, c.tapeLevel(i)); }));
    const std::string out = runProcessing(video);
    const std::vector<std::string>& expected = GetParam().labels;
    EXPECT_EQ(timeLabels(irregularityFileOutput1), expected);
    EXPECT_EQ(timeLabels(irregularityFileOutput2), expected);
    std::vector<std::string> names;
    for (size_t i = 0; i < expected.size(); ++i) {
        std::string safe = expected[i];
        for (const size_t at : {2, 5, 8}) safe[at] = '-';
        names.push_back(std::to_string(i) + "_" + safe + ".jpg");
    }
    EXPECT_EQ(pictureNames(), names);
    EXPECT_EQ(readFile(folder / "log.txt"), "Saved frames are: " + std::to_string(expected.size()) + "\n");
    // One progress line for every frame after the first.
    size_t lines = 0;
    for (size_t at = out.find(PROGRESS_START); at != std::string::npos; at = out.find(PROGRESS_START, at + 1)) ++lines;
    EXPECT_EQ(lines, static_cast<size_t>(c.frames - 1));
}

INSTANTIATE_TEST_SUITE_P(
    Speeds, MinimumGap,
    ::testing::Values(
        GapCase{"Fast",
                15.0f,
                25.0,
                40,
                ramp,
                {"00:00:01.000", "00:00:01.080", "00:00:01.160", "00:00:01.240", "00:00:01.320", "00:00:01.400",
                 "00:00:01.480", "00:00:01.560"}},
        GapCase{"Slow", 7.5f, 25.0, 40, ramp, {"00:00:01.000", "00:00:01.160", "00:00:01.320", "00:00:01.480"}},
        GapCase{"Fast1000Fps",
                15.0f,
                1000.0,
                400,
                threeLevels,
                {"00:00:00.025", "00:00:00.105", "00:00:00.185", "00:00:00.265", "00:00:00.345"}},
        GapCase{"Slow1000Fps", 7.5f, 1000.0, 400, threeLevels, {"00:00:00.025", "00:00:00.183", "00:00:00.341"}}),
    [](const ::testing::TestParamInfo<GapCase>& info) { return std::string(info.param.name); });

// At 30000/1001 frames per second frame i lies at i * 33.3667 ms: its time
// label is that time truncated to whole milliseconds (frame 2 at 66.733 ms is
// 00:00:00.066, frame 5 at 166.833 ms 00:00:00.166), as every other position
// the scan reports.
TEST_F(VideoScanTest, PositionsAreTruncatedToWholeMilliseconds) {
    const fs::path video = folder / "ntsc.avi";
    ASSERT_TRUE(
        writeVideo(video, 8, SIZE, 30000.0 / 1001, [](int i) { return sceneFrame(SIZE, i >= 2 && i < 5 ? 140 : 40); }));
    runProcessing(video);
    EXPECT_EQ(timeLabels(irregularityFileOutput1), (std::vector<std::string>{"00:00:00.066", "00:00:00.166"}));
}

TEST_F(VideoScanTest, PictureIsTheOddFieldAndEntriesMatch) {
    const cv::Size size(1920, 1080);
    // Rows alternate dark and bright below the areas; the tape brightens in frame 1.
    const fs::path video = folder / "full.avi";
    ASSERT_TRUE(writeVideo(video, 2, size, 25.0, [&](int i) {
        cv::Mat frame = sceneFrame(size, i == 0 ? 40 : 140);
        for (int row = 400; row < 1080; ++row) frame.row(row).setTo(cv::Scalar::all(row % 2 ? 230 : 20));
        return frame;
    }));
    runProcessing(video);
    ASSERT_EQ(pictureNames(), std::vector<std::string>{"0_00-00-00-040.jpg"});
    const cv::Mat picture = cv::imread((irregularityImagesPath / "0_00-00-00-040.jpg").string());
    ASSERT_EQ(picture.size(), cv::Size(1920, 540));

    // Compared with the decoded frame: close to its odd rows, far from its even rows.
    cv::VideoCapture capture(video.string(), VIDEO_BACK_END);
    cv::Mat frame;
    capture >> frame;
    capture >> frame;
    cv::Mat odd(540, 1920, CV_8UC3), even(540, 1920, CV_8UC3);
    for (int k = 0; k < 540; ++k) {
        frame.row(2 * k + 1).copyTo(odd.row(k));
        frame.row(2 * k).copyTo(even.row(k));
    }
    const double toOdd = cv::norm(picture, odd, cv::NORM_L1), toEven = cv::norm(picture, even, cv::NORM_L1);
    EXPECT_LT(toOdd * 10, toEven);

    const std::regex uuidV4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    const nlohmann::json& first = irregularityFileOutput1["Irregularities"].at(0);
    const nlohmann::json& second = irregularityFileOutput2["Irregularities"].at(0);
    EXPECT_TRUE(std::regex_match(first["IrregularityID"].get<std::string>(), uuidV4)) << first;
    EXPECT_EQ(first, (nlohmann::json{
                         {"IrregularityID", first["IrregularityID"]}, {"Source", "v"}, {"TimeLabel", "00:00:00.040"}}));
    nlohmann::json expectedSecond = first;
    expectedSecond["ImageURI"] = irregularityImagesPath.string() + "/0_00-00-00-040.jpg";
    EXPECT_EQ(second, expectedSecond);
}

TEST_F(VideoScanTest, IdentifiersAreFreshEachTime) {
    // The tape flips between two levels; every compared frame is an irregularity.
    const fs::path video = makeVideo("flip.avi", 12, [](int i) { return i % 2 ? 200 : 40; });
    speed = 15.0f;
    runProcessing(video);
    std::set<std::string> ids;
    for (const auto& entry : irregularityFileOutput1["Irregularities"]) ids.insert(entry["IrregularityID"]);
    EXPECT_GE(ids.size(), 3u);
    EXPECT_EQ(ids.size(), irregularityFileOutput1["Irregularities"].size());
}

TEST_F(VideoScanTest, UnwritablePictureKeepsItsEntriesAndWarns) {
    const fs::path video = makeVideo("three.avi", 3, [](int i) { return i == 0 ? 40 : 140; });
    irregularityImagesPath = folder / "missing";  // never created
    ::testing::internal::CaptureStderr();
    runProcessing(video);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(timeLabels(irregularityFileOutput1), std::vector<std::string>{"00:00:00.040"});
    EXPECT_EQ(irregularityFileOutput2["Irregularities"][0]["ImageURI"],
              (folder / "missing").string() + "/0_00-00-00-040.jpg");
    EXPECT_NE(err.find("\e[91m"), std::string::npos) << err;
    EXPECT_NE(err.find((folder / "missing" / "0_00-00-00-040.jpg").string()), std::string::npos) << err;
}

struct ProgressCase {
    int count, msToEnd;
    const char* remaining;
};

TEST(ProgressLine, RemainingTimeInMinutesAndSeconds) {
    const ProgressCase cases[] = {
        {0, 754321, "12:34"}, {0, 5000, "00:05"},  {0, 999, "00:00"}, {3, 3723000, "02:03"},
        {12, 60000, "01:00"}, {0, 59999, "00:59"}, {0, -40, "00:00"}, {0, -61000, "00:00"},
    };
    for (const ProgressCase& c : cases)
        EXPECT_EQ(progressLineText(c.count, c.msToEnd), std::string("\rIrregularities: ") + std::to_string(c.count) +
                                                            ".   Remaining video time [mm:ss]: " + c.remaining)
            << c.msToEnd;
    // A video that states no length.
    EXPECT_EQ(progressLineText(4, std::nullopt), "\rIrregularities: 4.   Remaining video time [mm:ss]: --:--");
}

}  // namespace

namespace {

// A file cut in half reads like a video that ends early: the scan says so and
// fails, while a whole file of the same frames passes.
TEST_F(VideoScanTest, ScanThatStopsBeforeTheEndFails) {
    const fs::path whole = makeVideo("whole.avi", 100, [](int) { return 40; });
    const fs::path cut = folder / "cut.avi";
    fs::copy_file(whole, cut);
    fs::resize_file(cut, fs::file_size(whole) / 2);

    for (const auto& [video, status] : {std::pair{whole, 0}, std::pair{cut, -1}}) {
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        const int result = processing(cv::VideoCapture(video.string(), VIDEO_BACK_END));
        ::testing::internal::GetCapturedStdout();
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(result, status) << video;
        if (status == 0) {
            EXPECT_EQ(err, "");
        } else {
            // The decoder may note the damage on a line of its own before.
            EXPECT_TRUE(
                std::regex_search(err, std::regex("\e\\[91mThe video could not be read to its end: reading "
                                                  "stopped at 00:00:0[0-2]\\.\\d{3} of 00:00:04\\.000\\.\e\\[0m\n")))
                << err;
        }
    }
    // The count is logged either way.
    EXPECT_TRUE(std::regex_match(readFile(folder / "log.txt"), std::regex("(Saved frames are: \\d+\n){2}")));
}

// The scan reading through FFmpeg directly and converting only the windows'
// rows finds what it finds reading every whole frame from the capture, in
// every encoding: the same console text, entries and pictures. An
// irregularity in the tape, a capstan change in the last minute, and frames
// whose rows outside the windows change all the time.
class DirectReading : public ::testing::TestWithParam<testing_support::Encoding> {};

TEST_P(DirectReading, SameScanAsTheCapture) {
    const testing_support::Encoding& encoding = GetParam();
    const fs::path savedCwd = fs::current_path();
    const fs::path folder = makeTestFolder();
    const cv::Size size(640, 360);
    ASSERT_TRUE(testing_support::makeEncodedVideo(folder, encoding, size, 75, [&](int i) {
        cv::Mat frame = sceneFrame(size, i >= 20 && i < 40 ? 150 : 40, i >= 60 ? 250 : 120);
        cv::rectangle(frame, cv::Rect((9 * i) % 500, 300, 60, 40), cv::Scalar(255, 200, 0), -1);
        return frame;
    }));
    const fs::path video = folder / encoding.file;

    struct Result {
        std::string out;
        std::vector<std::string> labels;
        std::vector<std::string> pictures;  // bytes, in name order
    } results[2];
    for (const bool withFile : {false, true}) {
        scan_scene::startScan(folder / (withFile ? "direct" : "capture"));
        Result& r = results[withFile];
        r.out = runProcessing(video, withFile);
        r.labels = timeLabels(irregularityFileOutput2);
        std::set<fs::path> names;
        for (const auto& file : fs::directory_iterator(irregularityImagesPath)) names.insert(file.path());
        for (const fs::path& name : names) r.pictures.push_back(readFile(name));
    }
    fs::current_path(savedCwd);
    EXPECT_EQ(results[0].out, results[1].out);
    EXPECT_EQ(results[0].labels, results[1].labels);
    EXPECT_GE(results[0].labels.size(), 2u);
    EXPECT_TRUE(results[0].pictures == results[1].pictures);

    // And the direct reading was the one taken.
    scan_scene::startScan(folder / "check");
    cv::VideoCapture capture(video.string());
    cv::Mat first;
    capture >> first;
    AreaCropCache tape, capstan;
    tape.area = rectTape;
    capstan.area = rectCapstan;
    FfmpegFrames direct;
    EXPECT_TRUE(
        startDirectFrames(direct, video.string(), first, capture.get(cv::CAP_PROP_POS_MSEC), {&tape, &capstan}));
    ASSERT_EQ(direct.patches.size(), 2u);
    // Each converts its window's columns, not whole rows.
    for (const FramePatch& patch : direct.patches) EXPECT_LT(patch.coded.width, size.width);
    fs::current_path(savedCwd);
}

INSTANTIATE_TEST_SUITE_P(Encodings, DirectReading, ::testing::ValuesIn(testing_support::encodings()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
