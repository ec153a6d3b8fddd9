// Any text as config.json: getArguments either fills the configuration or
// reports; it never crashes. Only the JSON library's type error may leave it.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "config/configuration.h"
#include "config/program_state.h"

namespace {

// getArguments reads ../config/config.json: work in a folder of our own.
bool enterScratchFolder() {
    const auto root =
        std::filesystem::temp_directory_path() / ("vistrel_configuration_fuzz_" + std::to_string(getpid()));
    std::filesystem::create_directories(root / "config");
    std::filesystem::create_directories(root / "run");
    std::filesystem::current_path(root / "run");
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool entered = enterScratchFolder();
    (void)entered;
    {
        // A new file each time: truncating the old one makes some file systems
        // flush it to disk on close, which costs milliseconds per input.
        std::filesystem::remove(CONFIGURATION_FILE);
        std::ofstream file(CONFIGURATION_FILE, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    char program[] = "vistrel";
    char* argv[] = {program, nullptr};
    int status = 0;
    try {
        const bool ready = getArguments(1, argv, status);
        if (ready && status != 0) std::abort();
        if (!ready && status != -1) std::abort();
        if (ready && (checkParameters() == nullptr)) adjustTapeThreshold();
    } catch (const nlohmann::json::type_error&) {
    }
    return 0;
}
