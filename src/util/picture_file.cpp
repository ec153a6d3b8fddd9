/*
 * Encodes a picture in memory first, so that a failed encoding leaves the file at path untouched,
 * then hands over the bytes to replace it.
 */
#include "util/picture_file.h"

#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "util/atomic_file.h"

bool writePictureFile(const std::string& path, const cv::Mat& picture, std::string* errorText) {
    // The encoder is chosen by the extension, as cv::imwrite chooses it.
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    // A dot counts only after the last slash: "run.1/scan" has no extension, "run.1/scan.jpg" has
    // ".jpg".
    const std::string extension =
        dot == std::string::npos || (slash != std::string::npos && dot < slash) ? std::string() : path.substr(dot);
    std::vector<uchar> bytes;
    if (!cv::imencode(extension, picture, bytes)) {
        if (errorText) *errorText = "cannot encode";
        return false;
    }
    return replaceFileUnflushed(path, bytes.data(), bytes.size(), errorText);
}
