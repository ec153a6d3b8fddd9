// samplecollection: makes a station folder and a working folder with a few
// short sample tapes (one damaged, one with its head turned) and their manifest.

#include <iostream>
#include <string>

#include "sample_collection.h"

namespace {

constexpr const char* USAGE =
    "samplecollection --station <folder> [--width 960 --height 540] [--seconds 4]\n"
    "  makes <folder>/config/config.json, input/, AreaJSONs/Auto/, run/, manifest.csv\n"
    "  and <folder>/work/ with the tapes and Corvath's files\n";

}  // namespace

// Reads the options, has the collection made and lists its tapes. Returns 0 on success or help, 1
// when making the collection fails, and 2 for a command line it cannot use.
int main(int argc, char** argv) {
    samplecollection::SampleCollectionOptions options;
    std::string station;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option given last has no value, so it matches none of the value branches and ends up
        // reported as unknown or missing its value.
        const bool hasValue = i + 1 < argc;
        try {
            if (arg == "--station" && hasValue)
                station = argv[++i];
            else if (arg == "--width" && hasValue)
                options.width = std::stoi(argv[++i]);
            else if (arg == "--height" && hasValue)
                options.height = std::stoi(argv[++i]);
            else if (arg == "--seconds" && hasValue)
                options.seconds = std::stod(argv[++i]);
            else if (arg == "--help" || arg == "-h") {
                std::cout << USAGE;
                return 0;
            } else {
                std::cerr << "samplecollection: unknown option or missing value: " << arg << "\n" << USAGE;
                return 2;
            }
        } catch (const std::exception&) {
            // The index was advanced before the conversion threw, so argv[i] is the rejected value
            // and not the option's name.
            std::cerr << "samplecollection: not a number: " << argv[i] << "\n" << USAGE;
            return 2;
        }
    }
    if (station.empty()) {
        std::cerr << USAGE;
        return 2;
    }
    // The turned tape is included only from a height of 540 up: the list has four tapes at 540 and
    // three at 539.
    options.turnedHead = options.height >= 540;
    try {
        // The files are all made before the first line is printed, so a failure leaves no partial
        // listing on stdout.
        const auto collection = samplecollection::makeSampleCollection(options, station);
        for (const auto& tape : collection.tapes)
            std::cout << (collection.working / "PreservationAudioVisualFile" / tape.filesName).string() << " (expected "
                      << tape.expectedOutcome << ")\n";
        std::cout << "manifest: " << collection.manifest.string() << "\n";
    } catch (const std::exception& e) {
        std::cerr << "samplecollection: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
