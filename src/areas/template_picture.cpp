#include "areas/template_picture.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <iostream>

#include <opencv2/imgcodecs.hpp>

#include "util/console_colours.h"
#include "util/input_file.h"
#include "util/printed_warnings.h"
#include "util/quiet_stderr.h"

namespace {

std::uint32_t bigEndian(const std::string& b, std::size_t at, int bytes) {
    std::uint32_t value = 0;
    for (int i = 0; i < bytes; ++i) value = value << 8 | static_cast<unsigned char>(b[at + i]);
    return value;
}

std::uint32_t littleEndian(const std::string& b, std::size_t at, int bytes) {
    std::uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(b[at + i]);
    return value;
}

std::optional<cv::Size> sizeOf(long long width, long long height) {
    if (width <= 0 || height <= 0 || width > INT32_MAX || height > INT32_MAX) return std::nullopt;
    return cv::Size(static_cast<int>(width), static_cast<int>(height));
}

// Signature, then the IHDR chunk first: length, "IHDR", width, height.
std::optional<cv::Size> pngSize(const std::string& b) {
    if (b.size() < 24 || b.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || b.compare(12, 4, "IHDR") != 0)
        return std::nullopt;
    return sizeOf(bigEndian(b, 16, 4), bigEndian(b, 20, 4));
}

// Markers after SOI up to the first start-of-frame, which states the size.
std::optional<cv::Size> jpegSize(const std::string& b) {
    if (b.size() < 4 || static_cast<unsigned char>(b[0]) != 0xFF || static_cast<unsigned char>(b[1]) != 0xD8)
        return std::nullopt;
    std::size_t at = 2;
    for (;;) {
        while (at < b.size() && static_cast<unsigned char>(b[at]) == 0xFF) ++at;  // fill bytes
        if (at >= b.size()) return std::nullopt;
        const unsigned marker = static_cast<unsigned char>(b[at++]);
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) continue;              // no length
        if (marker == 0xD9 || marker == 0xDA || at + 2 > b.size()) return std::nullopt;  // end, scan
        const std::size_t length = bigEndian(b, at, 2);
        const bool startOfFrame =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (startOfFrame) {
            if (length < 7 || at + 7 > b.size()) return std::nullopt;
            // A height of 0 would be given later, by a DNL marker.
            return sizeOf(bigEndian(b, at + 5, 2), bigEndian(b, at + 3, 2));
        }
        if (length < 2) return std::nullopt;
        at += length;
    }
}

// File header, then the size of the information header and the size in it;
// a negative height is a picture stored top row first.
std::optional<cv::Size> bmpSize(const std::string& b) {
    if (b.size() < 26 || b.compare(0, 2, "BM") != 0) return std::nullopt;
    const std::uint32_t headerSize = littleEndian(b, 14, 4);
    if (headerSize == 12) return sizeOf(littleEndian(b, 18, 2), littleEndian(b, 20, 2));
    if (headerSize < 40) return std::nullopt;
    const auto height = static_cast<std::int32_t>(littleEndian(b, 22, 4));
    return sizeOf(static_cast<std::int32_t>(littleEndian(b, 18, 4)), std::llabs(static_cast<long long>(height)));
}

// "P1" to "P6", then width and height in decimal, separated by white space
// and "#" comments.
std::optional<cv::Size> pnmSize(const std::string& b) {
    if (b.size() < 3 || b[0] != 'P' || b[1] < '1' || b[1] > '6') return std::nullopt;
    std::size_t at = 2;
    long long numbers[2] = {0, 0};
    for (long long& number : numbers) {
        for (;;) {
            while (at < b.size() && std::isspace(static_cast<unsigned char>(b[at]))) ++at;
            if (at < b.size() && b[at] == '#') {
                while (at < b.size() && b[at] != '\n') ++at;
                continue;
            }
            break;
        }
        const std::size_t start = at;
        while (at < b.size() && std::isdigit(static_cast<unsigned char>(b[at])) && at - start < 10)
            number = number * 10 + (b[at++] - '0');
        if (at == start || at >= b.size() || !std::isspace(static_cast<unsigned char>(b[at]))) return std::nullopt;
    }
    return sizeOf(numbers[0], numbers[1]);
}

cv::Mat refuse(const std::string& path, const std::string& reason = "") {
    printWarning(std::cerr, RED + (TEMPLATE_UNREADABLE_ERROR + path) + reason + END + "\n");
    return cv::Mat();
}

std::string sizeText(cv::Size size) { return std::to_string(size.width) + "x" + std::to_string(size.height); }

}  // namespace

std::optional<cv::Size> pictureSizeFromHeader(const std::string& bytes) {
    for (auto* reader : {pngSize, jpegSize, bmpSize, pnmSize})
        if (const std::optional<cv::Size> size = reader(bytes)) return size;
    return std::nullopt;
}

cv::Mat readTemplatePicture(const std::string& path, cv::Size frame) {
    // The picture is decoded from the bytes its header was read from, so the
    // file cannot change in between.
    const std::optional<std::string> bytes = readRegularFile(path, TEMPLATE_FILE_LIMIT);
    if (!bytes) return refuse(path, nothingAt(path) ? TEMPLATE_MISSING : "");
    const std::optional<cv::Size> size = pictureSizeFromHeader(*bytes);
    if (!size) return refuse(path, TEMPLATE_UNKNOWN_FORMAT);
    if (size->width > frame.width || size->height > frame.height)
        return refuse(path, ": " + sizeText(*size) + TEMPLATE_LARGER_THAN_FRAME + sizeText(frame));
    cv::Mat picture;
    try {
        const cv::Mat encoded(1, static_cast<int>(bytes->size()), CV_8U, const_cast<char*>(bytes->data()));
        // A damaged PNG makes libpng print its own error line; the refusal says it.
        withLibraryErrorsSilenced([&] { picture = cv::imdecode(encoded, cv::IMREAD_GRAYSCALE); });
    } catch (const cv::Exception&) {
    }
    if (picture.empty()) return refuse(path);
    // A turn stated in the picture's EXIF data swaps width and height.
    if (picture.cols > frame.width || picture.rows > frame.height)
        return refuse(path, ": " + sizeText(picture.size()) + TEMPLATE_LARGER_THAN_FRAME + sizeText(frame));
    return picture;
}
