/*
 * Deletes pictures whose names fit the given patterns but whose paths the document does not list.
 * listedPictures gathers the listed paths into a set, and removeIn walks one folder, without its
 * subfolders, and removes the fitting files that the set lacks.
 */
#include "irregularity/stale_pictures.h"

#include <iostream>
#include <regex>
#include <set>
#include <string>

#include "irregularity/audio_irregularity_images.h"
#include "irregularity/irregularity_file.h"

namespace fs = std::filesystem;

namespace {

// The first group may be longer than two digits: 100-00-00-000.jpg fits, 1-00-00-000.jpg does not.
constexpr const char* SAFE_LABEL_PATTERN = "[0-9]{2,}-[0-9]{2}-[0-9]{2}-[0-9]{3}\\.jpg";

std::set<fs::path> listedPictures(const nlohmann::json& document) {
    std::set<fs::path> listed;
    if (!document.is_object()) return listed;
    const auto entries = document.find(IRREGULARITIES_KEY);
    if (entries == document.end() || !entries->is_array()) return listed;
    for (const nlohmann::json& entry : *entries) {
        if (!entry.is_object()) continue;
        const auto uri = entry.find("ImageURI");
        // Paths are compared as normalised text, so out/./a.jpg equals out/a.jpg, but a relative
        // path never equals an absolute one. The folders passed in must have the same form as the
        // listed paths.
        if (uri != entry.end() && uri->is_string()) listed.insert(fs::path(uri->get<std::string>()).lexically_normal());
    }
    return listed;
}

int removeIn(const fs::path& folder, const std::regex& named, const std::set<fs::path>& listed) {
    int removed = 0;
    std::error_code error;
    // A folder that cannot be opened sets error and ends the loop with nothing removed.
    for (auto it = fs::directory_iterator(folder, error); !error && it != fs::directory_iterator();
         it.increment(error)) {
        const fs::path path = it->path();
        std::error_code kindError;
        // is_regular_file follows links, so links need a test of their own.
        if (!it->is_regular_file(kindError) || it->is_symlink(kindError)) continue;
        if (!std::regex_match(path.filename().string(), named)) continue;
        if (listed.count(path.lexically_normal())) continue;
        std::error_code removeError;
        if (fs::remove(path, removeError)) ++removed;
    }
    return removed;
}

}  // namespace

int removeUnlistedPictures(const fs::path& imagesFolder, const fs::path& corvathFolder,
                           const nlohmann::json& document) {
    const std::set<fs::path> listed = listedPictures(document);
    const int removed =
        removeIn(imagesFolder, std::regex(std::string("[0-9]+_") + SAFE_LABEL_PATTERN), listed) +
        removeIn(corvathFolder, std::regex(std::string(AUDIO_PICTURE_PREFIX) + SAFE_LABEL_PATTERN), listed);
    if (removed > 0) std::cout << STALE_PICTURES_REMOVED << removed << "\n";
    return removed;
}
