#pragma once
// What the run record and the station file say about a file they depend on.

#include <ctime>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

// time as UTC text: "YYYY-MM-DDTHH:MM:SSZ".
std::string utcText(std::time_t time);

// {"Path": absolute path, "Size": bytes, "Modified": UTC text of the last
// change}; only "Path" when the file cannot be examined.
nlohmann::json fileFacts(const std::filesystem::path& path);
