/*
 * Plans a small set of sample tapes and then produces it on disk. The plan is a list pairing each
 * tape's generation options with the outcome expected of it; a second step adds the station's
 * paths without creating anything. The making step walks that list in order, generates each video,
 * cuts short the one meant to be unreadable, and writes the manifest last.
 */
#include "sample_collection.h"

#include <fstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace samplecollection {

namespace {

// Cut to this share of its bytes, an mp4 loses the index written at its end.
constexpr double DAMAGED_SHARE = 0.6;

// Common starting point: no noise, no flicker and no events, so each tape shows just the one event
// its entry adds. The name carries no extension, while filesName in the list repeats it with .mp4.
sampletape::SampleTapeOptions tapeOptions(const SampleCollectionOptions& options, const std::string& name) {
    sampletape::SampleTapeOptions tape;
    tape.width = options.width;
    tape.height = options.height;
    tape.seconds = options.seconds;
    tape.name = name;
    tape.container = "mp4";
    tape.noiseLevel = 0;
    tape.flicker = 0;
    tape.events.clear();
    return tape;
}

void writeText(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    // A stream that failed to open also fails the insertion, so this single test covers both
    // cases.
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

std::vector<SampleCollectionTape> sampleCollectionTapes(const SampleCollectionOptions& options) {
    std::vector<SampleCollectionTape> tapes;
    // The middle of the recording in milliseconds: 4 seconds give 2000.
    const int splice = static_cast<int>(options.seconds * 1000 / 2);
    {
        SampleCollectionTape tape{"tape01_splice.mp4", false, 15, "ok", tapeOptions(options, "tape01_splice")};
        tape.options.events = {{sampletape::EventKind::splice, splice, 200}};
        tapes.push_back(tape);
    }
    {
        // The speed appears twice, once for the manifest and once in the generation options, and
        // the two must be kept equal.
        SampleCollectionTape tape{"tape02_slow.mp4", false, 7.5, "ok", tapeOptions(options, "tape02_slow")};
        tape.options.tapeSpeedIps = 7.5;
        tape.options.events = {{sampletape::EventKind::leader, splice, 400}};
        tapes.push_back(tape);
    }
    if (options.turnedHead) {
        SampleCollectionTape tape{"tape03_turned.mp4", false, 15, "ok", tapeOptions(options, "tape03_turned")};
        tape.options.headAngleDeg = options.turnDegrees;
        tape.options.events = {{sampletape::EventKind::splice, splice, 200}};
        tapes.push_back(tape);
    }
    {
        // Nothing is damaged here. The outcome text is what makeSampleCollection compares to
        // decide which video to cut, so both places must use the same string.
        SampleCollectionTape tape{"tape04_damaged.mp4", false, 15, "video-unreadable",
                                  tapeOptions(options, "tape04_damaged")};
        tape.options.events = {{sampletape::EventKind::splice, splice, 200}};
        tapes.push_back(tape);
    }
    return tapes;
}

// Only composes paths and the tape list; folders and files come from makeSampleCollection.
SampleCollection sampleCollectionAt(const SampleCollectionOptions& options, const fs::path& station) {
    SampleCollection collection;
    collection.station = station;
    collection.working = station / "work";
    collection.config = station / "config" / "config.json";
    collection.templates = station / "input";
    collection.manifest = station / "manifest.csv";
    collection.tapes = sampleCollectionTapes(options);
    return collection;
}

SampleCollection makeSampleCollection(const SampleCollectionOptions& options, const fs::path& station) {
    SampleCollection collection = sampleCollectionAt(options, station);
    // Folders that already exist are accepted, and missing parents such as AreaJSONs are created
    // too.
    for (const char* folder : {"config", "input", "run", "AreaJSONs/Auto"}) fs::create_directories(station / folder);

    std::string manifest = "file,brands,speed\n";
    for (size_t i = 0; i < collection.tapes.size(); ++i) {
        SampleCollectionTape& tape = collection.tapes[i];
        // Every tape is filmed on the same station: the templates and the
        // configuration made with the first tape serve them all.
        tape.options.templatesFolder = collection.templates;
        // Only the first tape is given the configuration path, so its place in the list matters.
        if (i == 0) tape.options.configPath = collection.config;
        const sampletape::SampleTapeTruth truth = sampletape::makeSampleTape(tape.options, collection.working);
        if (tape.expectedOutcome == "video-unreadable") {
            const auto size = fs::file_size(truth.videoPath);
            // Shrinking drops the tail: a video of 1,000,000 bytes keeps its first 600,000. It has
            // to follow makeSampleTape, which supplies the path.
            fs::resize_file(truth.videoPath, static_cast<std::uintmax_t>(size * DAMAGED_SHARE));
        }
        // A row reads tape02_slow.mp4,false,7.5. The exact comparison works because 7.5 has an
        // exact binary form; any other speed is written as 15.
        manifest +=
            tape.filesName + "," + (tape.brands ? "true" : "false") + "," + (tape.speed == 7.5 ? "7.5" : "15") + "\n";
    }
    // Reached only once every tape is made, since an exception on the way skips it.
    writeText(collection.manifest, manifest);
    return collection;
}

}  // namespace samplecollection
