/*
 * Splits a video path into file name and extension, and accepts or refuses the video by its
 * extension. Both announcing functions share checkAndAnnounce and differ only in the text printed
 * before the heading. Only the path's text is looked at; the file itself is not opened.
 */
#include "util/file_name.h"

#include <algorithm>
#include <cctype>
#include <iostream>

#include "util/printed_warnings.h"

namespace {

constexpr const char* VIDEO_HEADING = "Video to be analysed: ";
constexpr const char* FILE_NAME_LINE = "    File name:  ";
constexpr const char* EXTENSION_LINE = "    Extension:  ";
constexpr const char* EXTENSION_ERROR = "Input file extension must be \"avi\", \"mp4\" or \"mov\".";

int checkAndAnnounce(std::string path, std::string& fileName, std::string& extension, const char* before) {
    // Works on this function's own copy, so the caller's path keeps its apostrophe part; the
    // results are filled before the extension is judged.
    findFileNameFromPath(&path, &fileName, &extension);
    if (isVideoExtension(extension)) {
        std::cout << before << VIDEO_HEADING << '\n'
                  << FILE_NAME_LINE << fileName << '\n'
                  << EXTENSION_LINE << extension << '\n';
        return 0;
    }
    printWarning(std::cerr, std::string(EXTENSION_ERROR) + "\n");
    return -1;
}

}  // namespace

bool isVideoExtension(std::string extension) {
    // Through unsigned char, since tolower is undefined for negative char values.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == "avi" || extension == "mp4" || extension == "mov";
}

void findFileNameFromPath(std::string* path, std::string* fileName, std::string* extension) {
    // Cut first, as the later positions count in the shortened path: "it's/C0001.MP4" becomes
    // "s/C0001.MP4", then name "C0001" and extension "MP4".
    const auto apostrophe = path->find_last_of('\'');
    if (apostrophe != std::string::npos) *path = path->substr(apostrophe + 1);

    const auto dot = path->find_last_of('.');
    const std::string stem = dot == std::string::npos ? *path : path->substr(0, dot);
    const auto slash = stem.find_last_of('/');
    *fileName = slash == std::string::npos ? stem : stem.substr(slash + 1);
    *extension = dot == std::string::npos ? *path : path->substr(dot + 1);
}

int findFileName(std::string path, std::string& fileName, std::string& extension) {
    return checkAndAnnounce(std::move(path), fileName, extension, "");
}

int findFileNameForAreas(std::string path, std::string& fileName, std::string& extension) {
    return checkAndAnnounce(std::move(path), fileName, extension, "\n");
}
