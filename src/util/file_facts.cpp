/*
 * Describes a file as a small JSON object: its path, made absolute and tidied as text without
 * resolving links, then size and time when stat succeeds.
 */
#include "util/file_facts.h"

#include <sys/stat.h>

#include <system_error>

namespace fs = std::filesystem;

std::string utcText(std::time_t time) {
    std::tm parts{};
    gmtime_r(&time, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

nlohmann::json fileFacts(const fs::path& path) {
    std::error_code error;
    const fs::path absolute = fs::absolute(path, error).lexically_normal();
    // On error absolute returns an empty path, so the path as given is kept.
    nlohmann::json facts = {{"Path", (error ? path : absolute).string()}};
    struct stat status {};
    if (::stat(path.c_str(), &status) == 0) {
        facts["Size"] = static_cast<long long>(status.st_size);
        facts["Modified"] = utcText(status.st_mtime);
    }
    return facts;
}
