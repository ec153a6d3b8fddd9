#pragma once
// Reading the template pictures of the area search. A picture's size is taken
// from its file's header before anything is decoded: a small file can state a
// size that decodes to gigabytes, so one larger than the video frame (where it
// could never be found) is refused undecoded.

#include <optional>
#include <string>

#include <opencv2/core.hpp>

inline constexpr const char* TEMPLATE_UNREADABLE_ERROR = "Template picture cannot be read: ";
inline constexpr const char* TEMPLATE_UNKNOWN_FORMAT = ": not a PNG, JPEG, BMP or PNM picture";
inline constexpr const char* TEMPLATE_LARGER_THAN_FRAME = " is larger than the video frame, ";
inline constexpr const char* TEMPLATE_MISSING =
    ": there is no such file; give the folder of the templates with --templates";
// Template files are small pictures; a larger file is not read.
inline constexpr std::size_t TEMPLATE_FILE_LIMIT = 256u << 20;

// Width and height (pixels) stated by the PNG, JPEG, BMP or PNM (P1 to P6)
// header at the start of bytes; nullopt for any other or a damaged header.
std::optional<cv::Size> pictureSizeFromHeader(const std::string& bytes);

// The picture at path as one grey channel. Empty, after the red report on
// standard error ("Template picture cannot be read: <path>", then the reason
// for a missing file, an unknown format or a size beyond frame's), when path is not a regular
// file (links followed), cannot be read, is larger than TEMPLATE_FILE_LIMIT,
// is not one of the formats above, states a width or height beyond frame's,
// or cannot be decoded.
cv::Mat readTemplatePicture(const std::string& path, cv::Size frame);
