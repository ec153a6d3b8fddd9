#include "irregularity/audio_irregularity_images.h"

// Placeholder until the extraction lands.
void extractIrregularityImagesForAudio(std::string, std::string, nlohmann::json, nlohmann::json&) {}
