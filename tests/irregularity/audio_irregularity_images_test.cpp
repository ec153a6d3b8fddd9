// Pictures of Corvath's irregularities cut from small generated videos. Frame i
// of every video is one flat grey level, 10 + 4 i, so a picture tells which frame
// it shows: the one of the sequentially read frames it is nearest to.

#include "irregularity/audio_irregularity_images.h"
#include "video/video_input.h"

#include <cmath>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include "test_support.h"
#include "util/time_label.h"

namespace fs = std::filesystem;
using nlohmann::json;
using testing_support::makeTestFolder;
using testing_support::writeVideo;

namespace {

const cv::Size SIZE(160, 120);
constexpr int FRAMES = 30;  // 1200 ms at 25 fps

std::string message(int index) {
    return "\e[0;31mTimeLabel error for Corvath Irregularity " + std::to_string(index) + ".\n";
}

class AudioImages : public ::testing::Test {
protected:
    void SetUp() override {
        folder = makeTestFolder();
        outputText = (folder / "out").string();
        fs::create_directories(outputText);
    }

    fs::path makeVideo(const std::string& name, int count, double fps, const std::string& fourcc = "MJPG") {
        const fs::path path = folder / name;
        EXPECT_TRUE(writeVideo(
            path, count, SIZE, fps, [](int i) { return cv::Mat(SIZE, CV_8UC3, cv::Scalar::all(10 + 4 * i)); }, fourcc));
        return path;
    }

    // Runs the extraction and returns its standard output.
    std::string extract(const fs::path& video, const json& input) {
        ::testing::internal::CaptureStdout();
        extractIrregularityImagesForAudio(outputText, video.string(), input, output);
        return ::testing::internal::GetCapturedStdout();
    }

    std::string picturePath(const std::string& safeLabel) const {
        return outputText + "/fromCorvath/AudioIrregularity_" + safeLabel + ".jpg";
    }

    // The frame a picture shows: the nearest of the video's frames read one by
    // one from the start; -1 when there is no picture of a frame's size.
    int frameShown(const fs::path& video, const std::string& safeLabel) {
        if (sequence.empty()) {
            cv::VideoCapture capture(video.string(), VIDEO_BACK_END);
            for (cv::Mat frame; capture.read(frame);) sequence.push_back(frame.clone());
        }
        const cv::Mat picture = cv::imread(picturePath(safeLabel));
        if (picture.empty() || picture.size() != SIZE) return -1;
        int nearest = -1;
        double nearestDistance = 0;
        for (size_t i = 0; i < sequence.size(); ++i) {
            const double distance = cv::norm(picture, sequence[i], cv::NORM_L1);
            if (nearest < 0 || distance < nearestDistance) {
                nearest = static_cast<int>(i);
                nearestDistance = distance;
            }
        }
        return nearest;
    }

    fs::path folder;
    std::string outputText;
    json output;  // the second output document
    std::vector<cv::Mat> sequence;
};

json entry(const json& id, const json& label) {
    json e = {{"TimeLabel", label}, {"Other", "ignored"}};
    if (!id.is_null()) e["IrregularityID"] = id;
    return e;
}

TEST_F(AudioImages, FramesOfTheLabelsAfterTheScansEntries) {
    const fs::path video = makeVideo("tape.avi", FRAMES, 25.0);
    const json scanEntry = {
        {"ImageURI", "x.jpg"}, {"IrregularityID", "v1"}, {"Source", "v"}, {"TimeLabel", "00:00:00.040"}};
    output = {{"Irregularities", {scanEntry}}};
    const json input = {{"Irregularities",
                         {entry("a0", "00:00:00.000"), entry(17, "00:00:00.020"), entry(nullptr, "00:00:01.000"),
                          entry("a3", "00:00:05.000"), entry("a4", "00:00:01.5")}},
                        {"Other", 1}};
    const std::string out = extract(video, input);

    EXPECT_EQ(out, message(3));  // 5 s lies past the end of the 1.2 s video
    EXPECT_EQ(frameShown(video, "00-00-00-000"), 0);
    EXPECT_EQ(frameShown(video, "00-00-00-020"), 1);  // 0.5 frames round away from zero
    EXPECT_EQ(frameShown(video, "00-00-01-000"), 25);
    EXPECT_EQ(frameShown(video, "00-00-01-5"), 25);  // read as 1005 ms, named as written
    EXPECT_FALSE(fs::exists(picturePath("00-00-05-000")));
    const json expected = {{"Irregularities",
                            {scanEntry,
                             {{"IrregularityID", "a0"},
                              {"Source", "a"},
                              {"TimeLabel", "00:00:00.000"},
                              {"ImageURI", picturePath("00-00-00-000")}},
                             {{"IrregularityID", 17},
                              {"Source", "a"},
                              {"TimeLabel", "00:00:00.020"},
                              {"ImageURI", picturePath("00-00-00-020")}},
                             {{"IrregularityID", nullptr},
                              {"Source", "a"},
                              {"TimeLabel", "00:00:01.000"},
                              {"ImageURI", picturePath("00-00-01-000")}},
                             {{"IrregularityID", "a4"},
                              {"Source", "a"},
                              {"TimeLabel", "00:00:01.5"},
                              {"ImageURI", picturePath("00-00-01-5")}}}}};
    EXPECT_EQ(output, expected);
}

TEST_F(AudioImages, FrameRateBelowOneIsNotTruncated) {
    // One frame every 2 s: 00:00:06.000 is frame 3 (truncated to 0 frames per
    // second, every picture would show frame 0).
    const fs::path video = makeVideo("slow.avi", 5, 0.5);
    EXPECT_EQ(extract(video, {{"Irregularities", {entry("a", "00:00:06.000"), entry("b", "00:00:02.900")}}}), "");
    EXPECT_EQ(frameShown(video, "00-00-06-000"), 3);
    EXPECT_EQ(frameShown(video, "00-00-02-900"), 1);
}

TEST_F(AudioImages, UnusableEntriesAreSkippedWithTheirIndex) {
    const fs::path video = makeVideo("tape.avi", FRAMES, 25.0);
    const json input = {
        {"Irregularities",
         {json{{"IrregularityID", "no label"}}, entry("a1", 40), entry("a2", "garbage"), entry("a3", "00:00:00.040"),
          json(5), entry("a5", "00:00:00.0/../../x"), entry("a6", "00:00"), entry("a7", "00:00:00.080")}}};
    EXPECT_EQ(extract(video, input), message(0) + message(1) + message(2) + message(4) + message(5) + message(6));
    ASSERT_EQ(output["Irregularities"].size(), 2u);
    EXPECT_EQ(output["Irregularities"][0]["IrregularityID"], "a3");
    EXPECT_EQ(output["Irregularities"][1]["IrregularityID"], "a7");
    EXPECT_EQ(frameShown(video, "00-00-00-040"), 1);
    EXPECT_EQ(frameShown(video, "00-00-00-080"), 2);
}

TEST_F(AudioImages, DocumentsWithoutEntries) {
    const fs::path video = makeVideo("tape.avi", 3, 25.0);
    const struct {
        json input;
        std::string out;
    } cases[] = {
        {json(nullptr), ""},
        {json::object(), ""},
        {{{"Irregularities", nullptr}}, ""},
        {{{"Irregularities", json::array()}}, ""},
        {{{"Irregularities", "00:00:00.000"}}, message(0)},
        {{{"Irregularities", {{"TimeLabel", "00:00:00.000"}}}}, message(0)},
        {json::array({entry("a", "00:00:00.000")}), message(0)},
    };
    for (const auto& c : cases) {
        fs::remove_all(outputText + "/fromCorvath");
        output = nullptr;
        EXPECT_EQ(extract(video, c.input), c.out) << c.input;
        EXPECT_TRUE(output.is_null()) << c.input;
        EXPECT_TRUE(fs::is_directory(outputText + "/fromCorvath")) << c.input;
    }
}

TEST_F(AudioImages, MissingVideoGivesTheMessageForEveryEntry) {
    const json input = {{"Irregularities", {entry("a", "00:00:00.000"), entry("b", "00:00:00.040")}}};
    EXPECT_EQ(extract(folder / "missing.avi", input), message(0) + message(1));
    EXPECT_TRUE(output.is_null());
}

// The frame read after a seek is the frame of that index, for every container,
// in any order of the labels, up to the very last frames.
class SeekByContainer : public AudioImages,
                        public ::testing::WithParamInterface<std::pair<const char*, const char*>> {};

TEST_P(SeekByContainer, PictureShowsTheFrameOfItsInstant) {
    const auto [name, fourcc] = GetParam();
    const int count = 60;
    const fs::path video = makeVideo(name, count, 25.0, fourcc);
    const std::vector<int> frames = {59, 0, 30, 1, 57, 12, 45, 58, 2, 29};
    json list = json::array();
    for (const int frame : frames) {
        list.push_back(entry(frame, getTimeLabel(frame * 40)));
    }
    EXPECT_EQ(extract(video, {{"Irregularities", list}}), "");
    ASSERT_EQ(output["Irregularities"].size(), frames.size());
    for (const json& e : output["Irregularities"]) {
        std::string safe = e["TimeLabel"];
        for (const size_t at : {2, 5, 8}) safe[at] = '-';
        EXPECT_EQ(frameShown(video, safe), e["IrregularityID"].get<int>()) << e["TimeLabel"];
    }
}

INSTANTIATE_TEST_SUITE_P(Containers, SeekByContainer,
                         ::testing::Values(std::make_pair("tape.mp4", "avc1"), std::make_pair("tape.mov", "avc1"),
                                           std::make_pair("tape.avi", "MJPG")),
                         [](const auto& info) { return std::string(info.param.first).substr(5); });

// The pictures cut in turn as the scan cuts them: the frames read one by one,
// the one before the current kept whole, the end of the read told after
// framesRead frames (-1: all). Returns what the finish printed.
std::string cutInTurn(AudioPicturesInTurn& pictures, const fs::path& video, const std::string& outputText,
                      const json& input, json& output, int framesRead) {
    cv::VideoCapture scan(video.string(), VIDEO_BACK_END);
    planAudioPictures(pictures, outputText, video.string(), input, scan.get(cv::CAP_PROP_FPS));
    const FrameTap tap = audioPicturesTap(pictures);
    cv::Mat frame, previous;
    int index = 0;
    for (; (framesRead < 0 || index < framesRead) && scan.read(frame); ++index) {
        if (tap.seen(index, scan.get(cv::CAP_PROP_POS_MSEC))) tap.take(index - 1, previous);
        frame.copyTo(previous);
    }
    if (tap.ended(index - 1)) tap.take(index - 1, previous);
    ::testing::internal::CaptureStdout();
    finishAudioPictures(pictures, output);
    return ::testing::internal::GetCapturedStdout();
}

std::map<std::string, std::string> picturesIn(const std::string& folder) {
    std::map<std::string, std::string> pictures;
    for (const auto& file : fs::directory_iterator(folder))
        pictures[file.path().filename().string()] = testing_support::readFile(file.path());
    return pictures;
}

// The pictures cut from the frames as a scan reads them give what the plain
// extraction gives: the same picture files byte for byte, the same messages
// in the same order and the same entries, also for entries that share a
// picture file. A read that stops early has no frame for the instants after
// its last frame.
struct InTurnCase {
    const char* name;
    const char* file;
    const char* fourcc;
    int framesRead;  // how far the scan gets; -1: to the end
};

class InTurnByContainer : public AudioImages, public ::testing::WithParamInterface<InTurnCase> {};

TEST_P(InTurnByContainer, SameAsThePlainExtraction) {
    const InTurnCase& c = GetParam();
    const int count = 60;
    const fs::path video = makeVideo(c.file, count, 25.0, c.fourcc);
    json list = json::array();
    for (const int frame : {59, 0, 30, 1, 57, 12, 45, 58, 2, 29, 30})
        list.push_back(entry(frame, getTimeLabel(frame * 40)));
    // Past the end, halfway to it, unusable, written otherwise, and a picture
    // file named by three entries (frame 30 above and with other separators here).
    for (const json& e : {entry("end", "00:00:02.400"), entry("far", "00:09:00.000"), entry("bad", "00:00"),
                          entry("short", "00:00:01.5"), json(7), entry("separators", "00x00x01x200"),
                          entry("halfway", "00:00:02.380"), entry("before", "00:00:02.379")})
        list.push_back(e);
    const json input = {{"Irregularities", list}};
    const json scanEntry = {{"IrregularityID", "v1"}, {"Source", "v"}, {"TimeLabel", "00:00:00.040"}};

    output = {{"Irregularities", {scanEntry}}};
    const std::string plainOut = extract(video, input);
    const json plainOutput = output;
    const std::map<std::string, std::string> plainPictures = picturesIn(outputText + "/fromCorvath");
    EXPECT_EQ(plainOut, message(11) + message(12) + message(13) + message(15) + message(17));
    EXPECT_EQ(frameShown(video, "00-00-02-379"), 59);
    fs::remove_all(outputText + "/fromCorvath");

    output = {{"Irregularities", {scanEntry}}};
    AudioPicturesInTurn pictures;
    const std::string inTurnOut = cutInTurn(pictures, video, outputText, input, output, c.framesRead);
    const std::map<std::string, std::string> inTurnPictures = picturesIn(outputText + "/fromCorvath");

    if (c.framesRead < 0) {
        EXPECT_EQ(inTurnOut, plainOut);
        EXPECT_EQ(output, plainOutput);
        ASSERT_EQ(inTurnPictures.size(), plainPictures.size());
    } else {
        // Frames 0 to 30 read: 1220 ms and later have no frame.
        EXPECT_EQ(inTurnOut, message(0) + message(4) + message(6) + message(7) + message(11) + message(12) +
                                 message(13) + message(15) + message(17) + message(18));
        EXPECT_LT(inTurnPictures.size(), plainPictures.size());
    }
    for (const auto& [name, bytes] : inTurnPictures) EXPECT_TRUE(plainPictures.at(name) == bytes) << name;
    for (const AudioPicture& picture : pictures.pictures)
        EXPECT_EQ(picture.job != NO_JOB, picture.frame >= 0) << picture.ms;
}

INSTANTIATE_TEST_SUITE_P(Containers, InTurnByContainer,
                         ::testing::Values(InTurnCase{"Mp4", "tape.mp4", "avc1", -1},
                                           InTurnCase{"Mov", "tape.mov", "avc1", -1},
                                           InTurnCase{"Avi", "tape.avi", "MJPG", -1},
                                           InTurnCase{"Mp4StoppedEarly", "tape.mp4", "avc1", 31}),
                         [](const auto& info) { return std::string(info.param.name); });

// Frame times of a variable rate against instants at, between and around
// them: the frame each instant gets in turn, knowing each frame only once the
// next one (or the end) is seen, is the one the plain search over all frames
// gives.
TEST(NearestFrameInTurn, SameAsThePlainSearch) {
    std::mt19937 random(7);
    std::uniform_real_distribution<double> gap(28.0, 52.0);
    std::vector<double> times = {0.0};
    for (int i = 1; i < 200; ++i) times.push_back(times.back() + gap(random));
    const double periodMs = 40.0;
    json list = json::array();
    for (int ms = 0; ms < times.back() + 60; ms += 7) list.push_back(entry(ms, getTimeLabel(ms)));
    for (const double t : times) list.push_back(entry(-1, getTimeLabel(static_cast<int>(std::ceil(t)))));

    AudioPicturesInTurn pictures;
    const fs::path folder = makeTestFolder();
    planAudioPictures(pictures, folder.string(), (folder / "none.mp4").string(), {{"Irregularities", list}},
                      1000.0 / periodMs);
    for (size_t i = 0; i < times.size(); ++i) audioPicturesSeeFrame(pictures, static_cast<int>(i), times[i]);
    audioPicturesSeeEnd(pictures, static_cast<int>(times.size()) - 1);
    int past = 0;
    for (const AudioPicture& picture : pictures.pictures) {
        const std::optional<int> plain = nearestFrame(times, periodMs, picture.ms);
        EXPECT_EQ(picture.frame, plain.value_or(-1)) << picture.ms;
        past += plain ? 0 : 1;
    }
    EXPECT_GT(past, 0);
    finishPictureWriter(pictures.writer);
}

}  // namespace
