// sampletape: makes a working folder with a synthetic recorder video, Corvath's
// Irregularity File, the ground truth, the two templates and a configuration.

#include <chrono>
#include <iostream>

#include <malloc.h>

#include "sample_tape.h"
#include "sample_tape_cli.h"

int main(int argc, char** argv) {
    // Frames of several megabytes come and go all the time: keep them in the
    // heap instead of mapping and unmapping pages for each.
    mallopt(M_MMAP_THRESHOLD, 512 << 20);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    sampletape::CommandLine cl;
    std::string error;
    if (!sampletape::parseCommandLine(std::vector<std::string>(argv + 1, argv + argc), cl, error)) {
        std::cerr << error << "\n\n" << sampletape::usageText();
        return 2;
    }
    if (cl.help) {
        std::cout << sampletape::usageText();
        return 0;
    }
    try {
        const auto t0 = std::chrono::steady_clock::now();
        const auto truth = sampletape::makeSampleTape(cl.options, cl.workingFolder);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        std::cout << "video:        " << truth.videoPath.string() << " (" << truth.frameCount << " frames, "
                  << truth.fps << " fps)\n"
                  << "corvath file: " << truth.corvathFilePath.string() << "\n"
                  << "ground truth: " << truth.groundTruthPath.string() << "\n"
                  << "templates:    " << truth.headTemplatePath.string() << ", " << truth.capstanTemplatePath.string()
                  << "\n";
        if (!truth.configPath.empty()) std::cout << "config:       " << truth.configPath.string() << "\n";
        std::cout << "made in " << seconds << " s\n";
    } catch (const std::exception& e) {
        std::cerr << "sampletape: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
