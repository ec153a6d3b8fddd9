/*
 * Makes a whole sample tape in a working folder from a single Scene. The folders come first, then
 * the two templates, the video, Corvath's file, the ground truth and, on request, a configuration.
 * SampleTapeTruth is filled along the way and later steps read it: the event truths feed Corvath's
 * entries, and both go into the ground-truth file. Video frames are rendered by several threads
 * that only read the scene, while this thread alone writes to the encoder.
 */
#include "sample_tape.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <fstream>
#include <future>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "frame_rendering.h"
#include "sample_scene.h"
#include "video_sink.h"

namespace fs = std::filesystem;

namespace sampletape {

SampleTapeTruth makeSampleTape(const SampleTapeOptions& options, const fs::path& workingFolder) {
    // Comes first because it checks the options: unusable ones throw before any folder is created.
    const Scene sc = makeScene(options, options.headAngleDeg);
    const std::string fourcc = containerFourcc(options.container);
    SampleTapeTruth truth;
    truth.frameCount = frameCount(options);
    truth.fps = options.fps;
    // The areas are converted to the coded width, so that they fit the frames as they are stored
    // and not the wider or narrower picture they were laid out in.
    truth.head = inCodedPixels(options, trueHeadRect(options));
    truth.tape = inCodedPixels(options, trueTapeArea(options));
    truth.capstan = inCodedPixels(options, trueCapstanArea(options));
    const fs::path videoFolder = workingFolder / "PreservationAudioVisualFile";
    const fs::path runFolder = workingFolder / "temp" / options.name;
    const fs::path templates = options.templatesFolder.empty() ? workingFolder / "templates" : options.templatesFolder;
    fs::create_directories(videoFolder);
    fs::create_directories(runFolder);
    fs::create_directories(templates);
    truth.videoPath = videoFolder / (options.name + "." + options.container);
    truth.corvathFilePath = runFolder / "Corvath_IrregularityFileOutput1.json";
    truth.groundTruthPath = runFolder / "sample_tape_truth.json";
    truth.headTemplatePath = templates / "readingHead.png";
    truth.capstanTemplatePath = templates / "capstanKALMU058prova.png";

    // The templates as a user crops them from a still of the coded frames.
    const auto coded = [&options](const cv::Mat& picture) {
        if (codedWidth(options) == options.width) return picture;
        cv::Mat squeezed;
        // Only the columns change: 200 columns at a squeeze of 0.75 become 150. At least one is
        // kept, since cv::resize does not accept an empty size.
        const int columns = std::max(1, static_cast<int>(std::lround(picture.cols * widthSqueeze(options))));
        cv::resize(picture, squeezed, cv::Size(columns, picture.rows), 0, 0, cv::INTER_AREA);
        return squeezed;
    };
    cv::imwrite(truth.headTemplatePath.string(), coded(headTemplate(options)));
    cv::imwrite(truth.capstanTemplatePath.string(), coded(capstanTemplate(options)));

    // Video: frames rendered in parallel batches, the next batch while the
    // encoder takes the last one, written in order.
    {
        VideoSink sink;
        sink.open(options, truth.videoPath, fourcc);
        // hardware_concurrency may return 0 when the number is unknown, so at least one thread is
        // used, and at most 8.
        const int threads = static_cast<int>(std::max(1u, std::min(8u, std::thread::hardware_concurrency())));
        // With 8 threads a batch is 32 frames. One batch can be waiting for the encoder while
        // another is rendered, so up to 64 full frames are in memory at once.
        const int batch = threads * 4;
        auto renderBatch = [&sc](int first, int count, int workers) {
            std::vector<cv::Mat> frames(count);
            std::atomic<int> next{0};
            std::vector<std::thread> pool;
            for (int w = 0; w < workers; ++w)
                pool.emplace_back([&] {
                    // The atomic counter hands out each index once, so no two workers touch the
                    // same slot and the vector needs no lock. The slot also fixes the order,
                    // whichever frame is ready first.
                    for (int i; (i = next++) < count;) frames[i] = cameraFrame(sc, first + i);
                });
            // The workers refer to frames and next by reference, so they must have ended before
            // this function returns.
            for (auto& th : pool) th.join();
            return frames;
        };
        // The async policy starts the first batch at once; a deferred one would only be rendered
        // when get() asks for it.
        std::future<std::vector<cv::Mat>> pending =
            std::async(std::launch::async, renderBatch, 0, std::min(batch, truth.frameCount), threads);
        for (int first = 0; first < truth.frameCount; first += batch) {
            // get() waits for the batch and empties the future, which is refilled only if frames
            // remain. With 70 frames and batches of 32, the rounds start at 0, 32 and 64, and the
            // last holds 6 frames.
            std::vector<cv::Mat> frames = pending.get();
            const int next = first + batch;
            if (next < truth.frameCount)
                pending = std::async(std::launch::async, renderBatch, next, std::min(batch, truth.frameCount - next),
                                     threads);
            for (const auto& f : frames) sink.write(f);
            if (!options.quiet)
                std::cout << "\rframes " << first + static_cast<int>(frames.size()) << " / " << truth.frameCount
                          << std::flush;
        }
        if (!options.quiet) std::cout << "\n";
        sink.close();
        truth.encoder = sink.description;
    }

    // Keeps the order of options.events.
    for (const auto& e : options.events) truth.events.push_back(eventTruth(sc, e));

    truth.corvath = corvathEntries(options, truth.events, truth.frameCount);
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // next step.
    std::ofstream(truth.corvathFilePath) << corvathFileJson(truth.corvath).dump(2) << "\n";

    // Takes truth as filled so far, so what the file is to hold must be set above; configPath is
    // still empty here.
    truth.json = groundTruthJson(options, truth, fourcc);
    std::ofstream(truth.groundTruthPath) << truth.json.dump(2) << "\n";

    if (!options.configPath.empty()) {
        // A bare file name has no parent path, and there is then no folder to create.
        if (options.configPath.has_parent_path()) fs::create_directories(options.configPath.parent_path());
        // configWorkingPath only changes the path handed to sceneConfig, not where this function
        // writes its files.
        const std::string wp = options.configWorkingPath.empty() ? workingFolder.string() : options.configWorkingPath;
        std::ofstream(options.configPath) << sceneConfig(options, wp).dump(4) << "\n";
        truth.configPath = options.configPath;
    }
    return truth;
}

}  // namespace sampletape
