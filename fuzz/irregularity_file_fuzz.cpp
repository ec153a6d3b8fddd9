// Any text as an Irregularity File: reading it never crashes, and what is read
// is written back so that it reads the same.
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "irregularity/irregularity_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    nlohmann::json document;
    try {
        document = readIrregularityFile(in);
    } catch (const nlohmann::json::exception&) {
        return 0;
    }
    std::string text;
    try {
        text = irregularityFileText(document);
    } catch (const nlohmann::json::type_error&) {
        return 0;  // strings that are not UTF-8 cannot be written back
    }
    if (text.empty() || text.back() != '\n') std::abort();
    std::istringstream again(text);
    if (readIrregularityFile(again) != document) std::abort();
    return 0;
}
