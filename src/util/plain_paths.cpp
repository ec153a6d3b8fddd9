/*
 * Reads an environment variable once; the static's initialisation is thread-safe, so simultaneous
 * first calls get the same answer.
 */
#include "util/plain_paths.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr const char* PLAIN_PATHS_VARIABLE = "VISTREL_PLAIN";

bool readPlainPathsVariable() {
    const char* value = std::getenv(PLAIN_PATHS_VARIABLE);
    return value != nullptr && std::strcmp(value, "1") == 0;
}

}  // namespace

bool plainPathsRequested() {
    static const bool requested = readPlainPathsVariable();
    return requested;
}
