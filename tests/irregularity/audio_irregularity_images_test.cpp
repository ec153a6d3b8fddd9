// Pictures of Corvath's irregularities cut from small generated videos. Frame i
// of every video is one flat grey level, 10 + 4 i, so a picture tells which frame
// it shows: the one of the sequentially read frames it is nearest to.

#include "irregularity/audio_irregularity_images.h"

#include <filesystem>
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

const cv::Size kSize(160, 120);
constexpr int kFrames = 30;  // 1200 ms at 25 fps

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
            path, count, kSize, fps, [](int i) { return cv::Mat(kSize, CV_8UC3, cv::Scalar::all(10 + 4 * i)); },
            fourcc));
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
            cv::VideoCapture capture(video.string());
            for (cv::Mat frame; capture.read(frame);) sequence.push_back(frame.clone());
        }
        const cv::Mat picture = cv::imread(picturePath(safeLabel));
        if (picture.empty() || picture.size() != kSize) return -1;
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
    const fs::path video = makeVideo("tape.avi", kFrames, 25.0);
    const json scanEntry = {{"ImageURI", "x.jpg"}, {"IrregularityID", "v1"}, {"Source", "v"}, {"TimeLabel", "00:00:00.040"}};
    output = {{"Irregularities", {scanEntry}}};
    const json input = {{"Irregularities",
                         {entry("a0", "00:00:00.000"), entry(17, "00:00:00.020"), entry(nullptr, "00:00:01.000"),
                          entry("a3", "00:00:05.000"), entry("a4", "00:00:01.5")}},
                        {"Other", 1}};
    const std::string out = extract(video, input);

    EXPECT_EQ(out, message(3));  // 5 s lies past the end of the 1.2 s video
    EXPECT_EQ(frameShown(video, "00-00-00-000"), 0);
    EXPECT_EQ(frameShown(video, "00-00-00-020"), 1);   // 0.5 frames round away from zero
    EXPECT_EQ(frameShown(video, "00-00-01-000"), 25);
    EXPECT_EQ(frameShown(video, "00-00-01-5"), 25);    // read as 1005 ms, named as written
    EXPECT_FALSE(fs::exists(picturePath("00-00-05-000")));
    const json expected = {{"Irregularities",
                            {scanEntry,
                             {{"IrregularityID", "a0"}, {"Source", "a"}, {"TimeLabel", "00:00:00.000"},
                              {"ImageURI", picturePath("00-00-00-000")}},
                             {{"IrregularityID", 17}, {"Source", "a"}, {"TimeLabel", "00:00:00.020"},
                              {"ImageURI", picturePath("00-00-00-020")}},
                             {{"IrregularityID", nullptr}, {"Source", "a"}, {"TimeLabel", "00:00:01.000"},
                              {"ImageURI", picturePath("00-00-01-000")}},
                             {{"IrregularityID", "a4"}, {"Source", "a"}, {"TimeLabel", "00:00:01.5"},
                              {"ImageURI", picturePath("00-00-01-5")}}}}};
    EXPECT_EQ(output, expected);
}

TEST_F(AudioImages, FrameRateIsTruncated) {
    // 29.97 frames per second count as 29: one second is frame 29, not 30.
    const fs::path video = makeVideo("ntsc.avi", 40, 30000.0 / 1001);
    EXPECT_EQ(extract(video, {{"Irregularities", {entry("a", "00:00:01.000")}}}), "");
    EXPECT_EQ(frameShown(video, "00-00-01-000"), 29);
}

TEST_F(AudioImages, UnusableEntriesAreSkippedWithTheirIndex) {
    const fs::path video = makeVideo("tape.avi", kFrames, 25.0);
    const json input = {{"Irregularities",
                         {json{{"IrregularityID", "no label"}}, entry("a1", 40), entry("a2", "garbage"),
                          entry("a3", "00:00:00.040"), json(5), entry("a5", "00:00:00.0/../../x"),
                          entry("a6", "00:00"), entry("a7", "00:00:00.080")}}};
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
class SeekByContainer : public AudioImages, public ::testing::WithParamInterface<std::pair<const char*, const char*>> {};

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

}  // namespace
