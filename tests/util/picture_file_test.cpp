/*
 * Holds writePictureFile to the results of cv::imwrite: the same bytes for the same picture, and
 * exceptions in the same cases. The two part at the file name, where writePictureFile must put a
 * new regular file in place of a link or FIFO, and where a file system failure comes back as false
 * with a reason. Pictures are seeded noise, so each run encodes the same data. Entry counts at the
 * end of the tests reveal leftover temporaries.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "test_support.h"
#include "util/picture_file.h"

namespace fs = std::filesystem;
using testing_support::makeTestFolder;
using testing_support::readFile;
using testing_support::writeFile;

namespace {

// Noise of the given size and channels: JPEG's hardest case, and one no
// encoder setting would leave unchanged.
cv::Mat noisePicture(int width, int height, int type, int seed) {
    // cv::Mat takes rows before columns, the reverse of this function's parameters.
    cv::Mat picture(height, width, type);
    // The upper bound is excluded, so values run from 0 to 255; a generator made anew from the
    // seed gives the same picture for the same arguments.
    cv::RNG(seed).fill(picture, cv::RNG::UNIFORM, 0, 256);
    return picture;
}

TEST(PictureFile, BytesAreThoseOfTheImageLibrarysOwnWrite) {
    // A colour frame, a grey one, an odd size, a view into a larger picture
    // (its rows not one block), as the scan and Corvath's pictures give them.
    const cv::Mat large = noisePicture(640, 360, CV_8UC3, 1);
    // The last picture shares the memory of the first: its rows hold 900 bytes but start 1920
    // apart, so code that took the pixels as one block would encode the wrong ones. The 37 by 5
    // picture does not fill whole 8 by 8 JPEG blocks.
    const std::vector<cv::Mat> pictures = {large, noisePicture(160, 90, CV_8UC1, 2), noisePicture(37, 5, CV_8UC3, 3),
                                           large(cv::Rect(11, 7, 300, 101))};
    const fs::path folder = makeTestFolder();
    for (const char* extension : {".jpg", ".png"}) {
        for (size_t i = 0; i < pictures.size(); ++i) {
            SCOPED_TRACE(extension + std::to_string(i));
            const fs::path reference = folder / ("reference" + std::string(extension));
            const fs::path written = folder / ("written" + std::string(extension));
            // Both names need the same extension, because cv::imwrite chooses the encoder from it.
            ASSERT_TRUE(cv::imwrite(reference.string(), pictures[i]));
            ASSERT_TRUE(writePictureFile(written.string(), pictures[i]));
            // Comparing bytes and not decoded pixels means that settings such as the JPEG quality
            // have to match too.
            EXPECT_EQ(readFile(written), readFile(reference));
        }
    }
}

TEST(PictureFile, WhatStandsAtTheNameIsReplacedNeverFollowedOrOpened) {
    const fs::path folder = makeTestFolder();
    const testing_support::PlantedNames planted = testing_support::plantNames(folder, ".jpg");
    const fs::path earlier = folder / "earlier.jpg";
    writeFile(earlier, "an earlier run's picture");

    const cv::Mat picture = noisePicture(64, 48, CV_8UC3, 4);
    for (const fs::path& path : {planted.linked, planted.dangling, planted.fifo, earlier}) {
        SCOPED_TRACE(path.filename().string());
        ASSERT_TRUE(writePictureFile(path.string(), picture));
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path)));
        // cv::imread returns an empty picture when it cannot decode, so equal sizes also show that
        // the file is a readable picture.
        EXPECT_EQ(cv::imread(path.string()).size(), picture.size());
    }
    EXPECT_EQ(readFile(planted.victim), testing_support::PLANTED_VICTIM_TEXT);
    size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++entries;
    // The victim, the three planted names and earlier.jpg.
    EXPECT_EQ(entries, 5u) << "nothing made through the dangling link, no temporary file left";
}

TEST(PictureFile, FailuresAreTheImageLibrarysOrSaidWithTheirReason) {
    const fs::path folder = makeTestFolder();
    const cv::Mat picture = noisePicture(8, 8, CV_8UC1, 5);
    std::string reason;
    EXPECT_FALSE(writePictureFile((folder / "missing" / "a.jpg").string(), picture, &reason));
    EXPECT_NE(reason.find("No such file or directory"), std::string::npos) << reason;
    // A folder at the name stays, with what it holds.
    fs::create_directories(folder / "taken.jpg" / "inside");
    // The picture can be encoded, so the failure comes from the folder standing at the name and is
    // returned, not thrown.
    EXPECT_FALSE(writePictureFile((folder / "taken.jpg").string(), picture, &reason));
    EXPECT_TRUE(fs::is_directory(folder / "taken.jpg" / "inside"));
    // Raised where cv::imwrite raises: nothing to encode, no encoder.
    EXPECT_THROW(writePictureFile((folder / "empty.jpg").string(), cv::Mat()), cv::Exception);
    EXPECT_THROW(cv::imwrite((folder / "empty.jpg").string(), cv::Mat()), cv::Exception);
    // A name without an extension gives no encoder to choose; the call below shows the library
    // raising for the same name.
    EXPECT_THROW(writePictureFile((folder / "picture").string(), picture), cv::Exception);
    EXPECT_THROW(cv::imwrite((folder / "picture").string(), picture), cv::Exception);
    size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++entries;
    // Only taken.jpg is left, so the calls that threw created neither a file nor a temporary.
    EXPECT_EQ(entries, 1u);
}

}  // namespace
