/*
 * Builds Irregularity File documents in memory and converts them to and from text. A document
 * starts as null, the make functions give one entry each, appendIrregularity collects the entries
 * in call order, and writeIrregularityFile hands the finished text to an atomic file replacement.
 */
#include "irregularity/irregularity_file.h"

#include <istream>
#include <iterator>
#include <string>

#include "util/atomic_file.h"
#include "util/json_input.h"

nlohmann::json readIrregularityFile(std::istream& in) {
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    return parseJson(text, true);
}

void appendIrregularity(nlohmann::json& document, nlohmann::json entry) {
    if (document.is_null()) document = {{IRREGULARITIES_KEY, nlohmann::json::array()}};
    // An object that lacks the key gets it here: operator[] inserts null, and push_back turns that
    // null into an array.
    document[IRREGULARITIES_KEY].push_back(std::move(entry));
}

nlohmann::json makeVideoIrregularity(const std::string& id, const std::string& timeLabel, const std::string& imageUri) {
    nlohmann::json entry = {{"IrregularityID", id}, {"Source", "v"}, {"TimeLabel", timeLabel}};
    if (!imageUri.empty()) entry["ImageURI"] = imageUri;
    return entry;
}

nlohmann::json makeAudioIrregularity(const nlohmann::json& id, const std::string& timeLabel,
                                     const std::string& imageUri) {
    return {{"IrregularityID", id}, {"Source", "a"}, {"TimeLabel", timeLabel}, {"ImageURI", imageUri}};
}

std::string irregularityFileText(const nlohmann::json& document) { return document.dump() + "\n"; }

bool writeIrregularityFile(const std::string& path, const nlohmann::json& document, std::string* errorText) {
    return writeFileAtomically(path, irregularityFileText(document), errorText);
}
