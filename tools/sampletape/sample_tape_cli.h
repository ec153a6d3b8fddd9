#pragma once
// The command line of the sampletape program, parsed into plain settings.

#include <filesystem>
#include <string>
#include <vector>

#include "sample_tape.h"

namespace sampletape {

struct CommandLine {
    SampleTapeOptions options;            // events: the default ones unless --event or --no-events is given
    std::filesystem::path workingFolder;  // --working, required
    bool help = false;
};

// Parses the arguments (without the program name). Returns false with a
// message in error for an unknown option, a missing or unreadable value, or a
// missing --working.
bool parseCommandLine(const std::vector<std::string>& args, CommandLine& out, std::string& error);

std::string usageText();

}  // namespace sampletape
