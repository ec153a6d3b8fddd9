/*
 * Turns one video's tape area into a JSON file: the folder is resolved, the path and text are
 * built from it and the rectangle, and the write replaces the file in one step. The folder is
 * worked out anew on each call from the option, the environment and the current directory, so a
 * change of any of these between calls moves the path.
 */
#include "areas/area_file.h"

#include <cstdlib>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "config/program_state.h"
#include "util/atomic_file.h"

namespace {

constexpr const char* AREA_FOLDER_VARIABLE = "VISTREL_AREA_FOLDER";
constexpr const char* AREA_FILE_SUBFOLDER = "AreaJSONs/Auto/";
constexpr const char* AREA_FILE_EXTENSION = ".json";

// An empty folder becomes "/", tested first because back() needs a non-empty string. "/data"
// becomes "/data/", and "/data/" stays as it is.
std::string withTrailingSlash(std::string folder) {
    if (folder.empty() || folder.back() != '/') folder += '/';
    return folder;
}

}  // namespace

std::string areaFileFolder() {
    if (!areaFolderOption.empty()) return withTrailingSlash(std::filesystem::absolute(areaFolderOption).string());
    const char* setting = std::getenv(AREA_FOLDER_VARIABLE);
    if (setting && *setting) return withTrailingSlash(std::filesystem::absolute(setting).string());
    return withTrailingSlash(std::filesystem::current_path().parent_path().string());
}

std::string areaFilePath(const std::string& videoName) {
    return areaFileFolder() + AREA_FILE_SUBFOLDER + videoName + AREA_FILE_EXTENSION;
}

std::string areaFileText(const std::string& videoName, const cv::RotatedRect& tapeArea) {
    nlohmann::json area;
    area["PreservationAudioVisualFile"] = videoName;
    // Each inner pair starts with a string, so the JSON library builds an object here, not an
    // array of arrays.
    area["RotatedRect"] = {{"CenterX", static_cast<double>(tapeArea.center.x)},
                           {"CenterY", static_cast<double>(tapeArea.center.y)},
                           {"Width", static_cast<double>(tapeArea.size.width)},
                           {"Height", static_cast<double>(tapeArea.size.height)},
                           {"Angle", static_cast<double>(tapeArea.angle)}};
    // A file name that is not valid UTF-8 gets replacement characters instead
    // of ending the run.
    return area.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

bool writeAreaFile(const std::string& videoName, const cv::RotatedRect& tapeArea) {
    const std::string path = areaFilePath(videoName);
    if (writeFileAtomically(path, areaFileText(videoName, tapeArea))) return true;
    warnUnwritableOnce(path);
    return false;
}
