#pragma once
// Irregularity Files: {"Irregularities": [entry, ...]}, or null while nothing has
// been appended. Entries have "IrregularityID", "Source" ("v" video, "a" audio),
// "TimeLabel" (display form) and, in the second output file, "ImageURI".

#include <iosfwd>
#include <string>

#include <nlohmann/json.hpp>
#include "util/tape_folder_layout.h"

inline constexpr const char* IRREGULARITIES_KEY = "Irregularities";

// Reads the first JSON value of the stream; what follows it is not looked at.
// Throws nlohmann::json::parse_error for text that is not JSON, JsonTooDeep
// (json_input.h) for a document nested too deep.
nlohmann::json readIrregularityFile(std::istream& in);

// Appends entry at the end of document's "Irregularities"; a null document first
// becomes {"Irregularities": []}.
void appendIrregularity(nlohmann::json& document, nlohmann::json entry);

// An entry of the video scan; imageUri empty gives the form without "ImageURI".
nlohmann::json makeVideoIrregularity(const std::string& id, const std::string& timeLabel,
                                     const std::string& imageUri = "");

// An entry for one of Corvath's irregularities whose picture was taken.
nlohmann::json makeAudioIrregularity(const nlohmann::json& id, const std::string& timeLabel,
                                     const std::string& imageUri);

// The text of an output file: the compact document and a line feed.
std::string irregularityFileText(const nlohmann::json& document);

// Replaces the file at path atomically with irregularityFileText(document).
// Returns false on failure, with the reason in errorText.
bool writeIrregularityFile(const std::string& path, const nlohmann::json& document, std::string* errorText = nullptr);
