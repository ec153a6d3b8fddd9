#pragma once
// Writing a picture file as every other output is written: whole or not at all,
// and never through a link or into a FIFO that stands at its name.

#include <string>

#include <opencv2/core.hpp>

// Encodes picture in the format that path's extension names, with the image
// library's default parameters (the bytes cv::imwrite would write), and puts
// them at path through a temporary file renamed over it (replaceFileUnflushed:
// a link, FIFO or other file at path is replaced, never followed or opened).
// False when the file cannot be written (errorText, when given, says why).
// Raises the image library's error where cv::imwrite raises it: an empty
// picture, an extension it has no encoder for.
bool writePictureFile(const std::string& path, const cv::Mat& picture, std::string* errorText = nullptr);
