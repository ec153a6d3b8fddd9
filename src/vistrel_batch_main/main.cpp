// vistrel_batch: analyses a collection of tapes with vistrel, on one machine,
// on several or on a Slurm cluster, and writes the collection's summary.

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "batch/batch_options.h"
#include "batch/collection_run.h"
#include "util/colour_choice.h"
#include "util/printed_warnings.h"

namespace {

constexpr const char* COMMAND_LINE_ERROR = "vistrel_batch: ";
constexpr const char* SEE_HELP = " (see --help)";

// This program's own path, so that the jobs start the same build of it.
std::filesystem::path selfPath(const char* argv0) {
    std::error_code code;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", code);
    return code ? std::filesystem::absolute(argv0) : self;
}

}  // namespace

int main(int argc, char* argv[]) {
    honourNoColour();
    BatchSettings settings;
    std::string error;
    if (!parseBatchCommandLine(std::vector<std::string>(argv + 1, argv + argc), settings, error) ||
        !checkGivenFiles(settings, error)) {
        reportFailure(COMMAND_LINE_ERROR + error + SEE_HELP);
        return COLLECTION_NOT_RUN;
    }
    try {
        return runBatch(settings, selfPath(argv[0]));
    } catch (const std::exception& failure) {
        reportFailure(COMMAND_LINE_ERROR + std::string(failure.what()));
        return COLLECTION_NOT_RUN;
    }
}
