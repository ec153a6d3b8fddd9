// The rendered scene: determinism, and planted events where the ground truth
// says they are.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "area_measure.h"
#include "sample_tape.h"

namespace {

using sampletape::EventKind;

sampletape::SampleTapeOptions smallScene() {
    sampletape::SampleTapeOptions o;
    o.width = 640;
    o.height = 360;
    o.seconds = 6;
    return o;
}

bool identical(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && a.type() == b.type() && cv::countNonZero(cv::Mat(a != b).reshape(1)) == 0;
}

TEST(SampleTapeScene, SameSeedSameFramesOtherSeedOtherFrames) {
    sampletape::SampleTapeOptions a = smallScene();
    a.shakePx = 0.4;
    a.events = {{EventKind::splice, 1000, 80}, {EventKind::tapeEnd, 3000, 0}};
    sampletape::SampleTapeOptions b = a;
    b.seed = 2;
    for (int index : {0, 25, 80}) {
        const cv::Mat first = sampletape::renderFrame(a, index);
        // Rendering another scene in between rebuilds everything from the options.
        const cv::Mat other = sampletape::renderFrame(b, index);
        const cv::Mat again = sampletape::renderFrame(a, index);
        EXPECT_TRUE(identical(first, again)) << "frame " << index;
        EXPECT_FALSE(identical(first, other)) << "frame " << index;
        EXPECT_EQ(first.size(), cv::Size(640, 360));
        EXPECT_EQ(first.type(), CV_8UC3);
    }
    // Consecutive frames differ (noise, moving tape), as a camera's do.
    EXPECT_FALSE(identical(sampletape::renderFrame(a, 30), sampletape::renderFrame(a, 31)));
}

TEST(SampleTapeScene, TemplatesAreCutFromTheCleanUprightScene) {
    sampletape::SampleTapeOptions turned = smallScene();
    turned.headAngleDeg = 2.5;
    sampletape::SampleTapeOptions upright = smallScene();
    const cv::Mat head = sampletape::headTemplate(turned);
    EXPECT_EQ(head.type(), CV_8UC1);
    EXPECT_EQ(head.size(), sampletape::headTemplateRect(turned).size());
    EXPECT_TRUE(identical(head, sampletape::headTemplate(upright)));
    const cv::Mat capstan = sampletape::capstanTemplate(turned);
    EXPECT_EQ(capstan.size(), sampletape::capstanTemplateRect(turned).size());
    // The capstan area lies 20 columns and 90 rows inside the template, at its
    // bottom-right corner.
    const cv::Rect crop = sampletape::capstanTemplateRect(turned);
    const cv::RotatedRect area = sampletape::trueCapstanArea(turned);
    EXPECT_FLOAT_EQ(area.center.x - area.size.width / 2, crop.x + 20.0f);
    EXPECT_FLOAT_EQ(area.center.y - area.size.height / 2, crop.y + 90.0f);
    EXPECT_FLOAT_EQ(area.center.x + area.size.width / 2, static_cast<float>(crop.x + crop.width));
    EXPECT_FLOAT_EQ(area.center.y + area.size.height / 2, static_cast<float>(crop.y + crop.height));
}

TEST(SampleTapeScene, HeadLiesInTheSearchImageAndTapeAreaFollowsTheHead) {
    for (const cv::Size size : {cv::Size(640, 360), cv::Size(1280, 720), cv::Size(1920, 1080)}) {
        sampletape::SampleTapeOptions o = smallScene();
        o.width = size.width;
        o.height = size.height;
        o.headAngleDeg = -3;
        const cv::Rect head = sampletape::trueHeadRect(o).boundingRect();
        // The search looks at the middle half of the lower half of the frame.
        const cv::Rect search(size.width / 4, size.height / 2, size.width / 2, size.height / 2);
        EXPECT_EQ(head & search, head) << size;
        const cv::RotatedRect h = sampletape::trueHeadRect(o), t = sampletape::trueTapeArea(o);
        EXPECT_FLOAT_EQ(t.center.x, h.center.x);
        EXPECT_FLOAT_EQ(t.center.y, h.center.y + h.size.height / 2 + h.size.width / 10);
        EXPECT_EQ(t.size.width, std::floor(h.size.width));
        EXPECT_EQ(t.size.height, std::floor(h.size.width / 4));
        EXPECT_EQ(t.angle, -3.0f);
    }
}

// Mean brightness (B + G + R) of the true tape area of the clean frames.
std::vector<float> tapeMeans(const sampletape::SampleTapeOptions& o) {
    std::vector<float> means;
    const cv::RotatedRect area = sampletape::trueTapeArea(o);
    for (int i = 0; i < sampletape::frameCount(o); ++i)
        means.push_back(sampletape::meanBrightness(sampletape::renderCleanFrame(o, i), area));
    return means;
}

struct EventCase {
    EventKind kind;
    int startMs, lengthMs;
    double speed;
    float minShift;  // the least the area's mean must move away from plain tape inside the event
};

TEST(SampleTapeScene, PlantedStretchesShowInTheTapeAreaExactlyInTheirFrames) {
    const EventCase cases[] = {
        {EventKind::splice, 1500, 80, 15.0, 60},    {EventKind::splice, 1500, 120, 7.5, 60},
        {EventKind::leader, 1200, 1000, 15.0, 300}, {EventKind::leader, 1200, 600, 7.5, 300},
        {EventKind::brand, 1200, 1500, 15.0, 8},    {EventKind::tapeEnd, 1500, 0, 15.0, 60},
        {EventKind::tapeEnd, 1500, 0, 7.5, 60},
    };
    for (const auto& c : cases) {
        sampletape::SampleTapeOptions o = smallScene();
        o.seconds = 4;
        o.tapeSpeedIps = c.speed;
        o.events = {{c.kind, c.startMs, c.lengthMs}};
        const std::string what = std::string(sampletape::eventKindName(c.kind)) + " at " + std::to_string(c.speed);
        sampletape::SampleTapeOptions plain = o;
        plain.events.clear();
        const auto means = tapeMeans(o), plainMeans = tapeMeans(plain);
        // Ground truth of the event, as makeSampleTape would write it.
        const auto truth = sampletape::plantedEventTruth(o, o.events[0]);
        ASSERT_LT(truth.firstFrame, truth.lastFrame) << what;
        float largest = 0;
        for (int i = 0; i < static_cast<int>(means.size()); ++i) {
            const float shift = std::abs(means[i] - plainMeans[i]);
            if (i < truth.firstFrame || (i > truth.lastFrame && c.kind != EventKind::tapeEnd))
                EXPECT_EQ(shift, 0.0f) << what << ": frame " << i << " outside the event";
            else
                largest = std::max(largest, shift);
        }
        EXPECT_GT(largest, c.minShift) << what;
        // The first and last frames of the event are the first and last that show it.
        EXPECT_GT(std::abs(means[truth.firstFrame + 1] - plainMeans[truth.firstFrame + 1]), 0.0f) << what;
        if (c.kind != EventKind::tapeEnd) {
            EXPECT_GT(std::abs(means[truth.lastFrame - 1] - plainMeans[truth.lastFrame - 1]), 0.0f) << what;
        }
    }
}

TEST(SampleTapeScene, PinchRollerLetsGoOnlyAfterTheTailHasPassed) {
    sampletape::SampleTapeOptions o = smallScene();
    o.seconds = 4;
    o.noiseLevel = 0;
    o.flicker = 0;
    o.events = {{EventKind::tapeEnd, 2000, 0}};
    const auto truth = sampletape::plantedEventTruth(o, o.events[0]);
    ASSERT_GE(truth.capstanFirstFrame, 0);
    const cv::RotatedRect area = sampletape::trueCapstanArea(o);
    auto change = [&](int a, int b) {
        return sampletape::measureChange(sampletape::renderCleanFrame(o, a), sampletape::renderCleanFrame(o, b), area)
            .percent;
    };
    // While the tape runs only the turning capstan and the tape in the nip change.
    for (int i = 10; i + 1 < truth.capstanFirstFrame; i += 7) EXPECT_LT(change(i, i + 1), 15.0) << i;
    // Across the event nearly the whole area changes; afterwards nothing moves.
    EXPECT_GT(change(truth.capstanFirstFrame - 1, truth.capstanLastFrame + 1), 90.0);
    const int after = truth.capstanLastFrame + 2;
    EXPECT_EQ(change(after, after + 1), 0.0);
}

}  // namespace

namespace {

// The repository's config/config.json and input/*.png are what the tool makes
// for its default scene (the README's demo runs on them).
TEST(SampleTapeScene, BundledTemplatesAndConfigurationAreThoseOfTheDefaultScene) {
    const std::filesystem::path root = VISTREL_SOURCE_DIR;
    sampletape::SampleTapeOptions o;
    o.events = sampletape::defaultEvents(o.seconds, o.brands);
    const cv::Mat head = cv::imread((root / "input/readingHead.png").string(), cv::IMREAD_UNCHANGED);
    const cv::Mat capstan = cv::imread((root / "input/capstanKALMU058prova.png").string(), cv::IMREAD_UNCHANGED);
    ASSERT_FALSE(head.empty());
    ASSERT_FALSE(capstan.empty());
    EXPECT_TRUE(identical(head, sampletape::headTemplate(o)));
    EXPECT_TRUE(identical(capstan, sampletape::capstanTemplate(o)));
    std::ifstream in(root / "config/config.json");
    nlohmann::json shipped;
    in >> shipped;
    EXPECT_EQ(shipped, sampletape::sceneConfig(o, "../sample"));
}

}  // namespace
