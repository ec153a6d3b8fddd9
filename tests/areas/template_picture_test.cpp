#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "areas/template_picture.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

const cv::Size FRAME(640, 360);

// Uses EXPECT because a fatal ASSERT needs a function returning void. If encoding fails, the test
// is marked failed and the helper still returns whatever bytes there are.
std::string encoded(const char* extension, cv::Size size, int type = CV_8UC1) {
    cv::Mat picture(size, type, cv::Scalar::all(0));
    cv::randu(picture, 0, 255);
    std::vector<uchar> bytes;
    EXPECT_TRUE(cv::imencode(extension, picture, bytes)) << extension;
    return std::string(bytes.begin(), bytes.end());
}

// A small PNG whose header states another size (its checksum no longer
// matches, which a decoder would only find out after allocating that size).
std::string pngStating(cv::Size size) {
    std::string bytes = encoded(".png", cv::Size(8, 8));
    // A PNG starts with an 8-byte signature, a 4-byte chunk length and the 4-byte name IHDR, so
    // the width is at byte 16 and the height at 20, highest byte first. 32000 is 0x7D00 and
    // becomes 00 00 7D 00.
    for (int i = 0; i < 4; ++i) {
        bytes[16 + i] = static_cast<char>(static_cast<unsigned>(size.width) >> (24 - 8 * i));
        bytes[20 + i] = static_cast<char>(static_cast<unsigned>(size.height) >> (24 - 8 * i));
    }
    return bytes;
}

// GoogleTest allows one capture of the error output at a time, so the action must not start
// another.
std::string readErr(const std::function<void()>& action) {
    testing::internal::CaptureStderr();
    action();
    return testing::internal::GetCapturedStderr();
}

TEST(TemplatePicture, HeaderSizesOfTheReadFormats) {
    for (const char* extension : {".png", ".jpg", ".bmp", ".pgm", ".ppm"}) {
        // Unequal sides reveal a swapped width and height, and 320 and 1031 need more than one
        // byte.
        for (const cv::Size size : {cv::Size(1, 1), cv::Size(320, 200), cv::Size(77, 1031)}) {
            SCOPED_TRACE(std::string(extension) + " " + std::to_string(size.width) + "x" + std::to_string(size.height));
            const int type = std::string(extension) == ".ppm" || std::string(extension) == ".bmp" ? CV_8UC3 : CV_8UC1;
            const std::string bytes = encoded(extension, size, type);
            EXPECT_EQ(pictureSizeFromHeader(bytes), size);
            // A header cut short states nothing (a PNM header is a few bytes long).
            const bool pnm = extension[1] == 'p' && extension[2] != 'n';
            // Both PNM extensions and .png begin with p, so the second letter decides. Four PNM
            // bytes hold the two-character mark, a separator and one more character, which is too
            // little for two sizes.
            EXPECT_EQ(pictureSizeFromHeader(bytes.substr(0, pnm ? 4 : 10)), std::nullopt);
        }
    }
    EXPECT_EQ(pictureSizeFromHeader(pngStating(cv::Size(32000, 32000))), cv::Size(32000, 32000));
    EXPECT_EQ(pictureSizeFromHeader("P5\n# made by hand\n 12 34\n255\n"), cv::Size(12, 34));
    // A JPEG with a large segment before its frame header.
    std::string jpeg = encoded(".jpg", cv::Size(50, 40));
    // The segment goes in after the two-byte start marker. Its length field, 0xFFFF, counts its
    // own two bytes, hence 0xFFFD bytes of filling.
    jpeg.insert(2, std::string("\xFF\xE1\xFF\xFF", 4) + std::string(0xFFFD, 'x'));
    EXPECT_EQ(pictureSizeFromHeader(jpeg), cv::Size(50, 40));
    for (const std::string& other :
         {encoded(".tiff", cv::Size(20, 20)), std::string("not a picture"), std::string(), pngStating(cv::Size(0, 5))})
        EXPECT_EQ(pictureSizeFromHeader(other), std::nullopt);
}

TEST(TemplatePicture, ReadsUpToTheFrameSizeAndRefusesTheRestUndecoded) {
    const fs::path folder = testing_support::makeTestFolder();
    const std::string fits = (folder / "fits.png").string();
    testing_support::writeFile(fits, encoded(".png", FRAME));
    cv::Mat picture;
    EXPECT_EQ(readErr([&] { picture = readTemplatePicture(fits, FRAME); }), "");
    EXPECT_EQ(picture.size(), FRAME);
    EXPECT_EQ(picture.type(), CV_8UC1);
    EXPECT_EQ(testing_support::differingBytes(picture, cv::imread(fits, cv::IMREAD_GRAYSCALE)), 0);

    const std::string red = "\e[91m", end = "\e[0m\n";
    const std::string huge = (folder / "huge.png").string();
    testing_support::writeFile(huge, pngStating(cv::Size(32000, 32000)));
    const std::string wide = (folder / "wide.png").string();
    testing_support::writeFile(wide, encoded(".png", cv::Size(641, 10)));
    const std::string tiff = (folder / "picture.tiff").string();
    testing_support::writeFile(tiff, encoded(".tiff", cv::Size(20, 20)));
    const std::string fifo = (folder / "fifo.png").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::pair<std::string, std::string> refused[] = {
        {huge, huge + ": 32000x32000 is larger than the video frame, 640x360"},
        {wide, wide + ": 641x10 is larger than the video frame, 640x360"},
        {tiff, tiff + ": not a PNG, JPEG, BMP or PNM picture"},
        {fifo, fifo},
        {(folder / "missing.png").string(), (folder / "missing.png").string() +
                                                ": there is no such file; give the folder of the templates with "
                                                "--templates"},
    };
    for (const auto& [path, report] : refused) {
        EXPECT_EQ(readErr([&] { picture = readTemplatePicture(path, FRAME); }),
                  red + "Template picture cannot be read: " + report + end);
        EXPECT_TRUE(picture.empty()) << path;
    }
}

}  // namespace
