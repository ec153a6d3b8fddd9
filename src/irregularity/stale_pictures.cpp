#include "irregularity/stale_pictures.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// Removes what removeUnlistedPictures removes in folder. The folder is opened
// without following a link at its name, and its entries are looked at and
// removed through that descriptor, so that nothing outside the real folder is
// touched, even should the name be replaced by a link meanwhile.
int removeIn(const fs::path& folder, const std::regex& named, const std::set<fs::path>& listed) {
    // A name ending in "/" would have the link followed.
    const fs::path name = folder.filename().empty() ? folder.parent_path() : folder;
    const int folderFd = ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folderFd < 0) return 0;
    DIR* entries = ::fdopendir(folderFd);
    if (!entries) {
        ::close(folderFd);
        return 0;
    }
    int removed = 0;
    while (const dirent* entry = ::readdir(entries)) {
        const std::string picture = entry->d_name;
        if (!std::regex_match(picture, named)) continue;
        struct stat facts;
        if (::fstatat(folderFd, picture.c_str(), &facts, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(facts.st_mode)) continue;
        if (listed.count((folder / picture).lexically_normal())) continue;
        if (::unlinkat(folderFd, picture.c_str(), 0) == 0) ++removed;
    }
    ::closedir(entries);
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
