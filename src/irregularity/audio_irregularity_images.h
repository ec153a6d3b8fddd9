#pragma once
// Pictures of the irregularities that Corvath heard.

#include <string>

#include <nlohmann/json.hpp>

// For every entry of input's "Irregularities", saves the frame at its time label
// as outputPathText/fromCorvath/AudioIrregularity_<safe label>.jpg and appends an
// "a" entry to output, in input order.
void extractIrregularityImagesForAudio(std::string outputPathText, std::string videoPathText, nlohmann::json input,
                                       nlohmann::json& output);
