#pragma once
// The analyser's configuration suited to a sample tape.

#include <string>

#include <nlohmann/json.hpp>

#include "sample_tape_options.h"

namespace sampletape {

// The configuration suited to the scene, with every key the analyser reads.
nlohmann::json sceneConfig(const SampleTapeOptions& options, const std::string& workingPath);

}  // namespace sampletape
