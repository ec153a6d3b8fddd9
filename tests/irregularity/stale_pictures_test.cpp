/*
 * Runs removeUnlistedPictures on real folder trees made by makeTestFolder and checks its return
 * value, its printed line and what is left on disk. A picture goes only if its name has the form
 * used in its own folder and no entry of the document lists its path. The first test mixes listed,
 * stale and look-alike files, then calls again to show that a second pass finds nothing. The
 * second puts links in place of both folders and expects the files behind them to stay.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "irregularity/irregularity_file.h"
#include "irregularity/stale_pictures.h"
#include "test_support.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

TEST(StalePictures, OnlyTheProgramsOwnUnlistedPicturesGo) {
    const fs::path output = testing_support::makeTestFolder() / "tape";
    const fs::path images = output / "IrregularityImages";
    const fs::path corvath = output / "fromCorvath/";
    fs::create_directories(images);
    fs::create_directories(corvath);
    const std::vector<std::string> listed = {"IrregularityImages/0_00-00-01-000.jpg",
                                             "fromCorvath/AudioIrregularity_00-00-01-000.jpg"};
    // The number before the underscore may have several digits, and so may the hours:
    // 12_100-00-00-000.jpg still counts as a picture of a run.
    const std::vector<std::string> stale = {"IrregularityImages/1_00-00-02-000.jpg",
                                            "IrregularityImages/12_100-00-00-000.jpg",
                                            "fromCorvath/AudioIrregularity_00-00-05-000.jpg"};
    // Each name misses the pattern in one respect: a word for the number or label, another
    // extension, a label with one digit of milliseconds, the other folder's form, or a place
    // outside both folders.
    const std::vector<std::string> kept = {"IrregularityImages/notes.jpg",
                                           "IrregularityImages/0_00-00-01-000.jpg.bak",
                                           "IrregularityImages/0_00-00-01-000.png",
                                           "IrregularityImages/x_00-00-01-000.jpg",
                                           "IrregularityImages/AudioIrregularity_00-00-05-000.jpg",
                                           "fromCorvath/AudioIrregularity_notes.jpg",
                                           "fromCorvath/AudioIrregularity_00-00-01-5.jpg",
                                           "fromCorvath/3_00-00-03-000.jpg",
                                           "tapeAreas.jpg",
                                           "4_00-00-04-000.jpg"};
    for (const auto* names : {&listed, &stale, &kept})
        for (const std::string& name : *names) testing_support::writeFile(output / name, "picture");
    // A folder and a link with a picture's name are not pictures of a run.
    fs::create_directory(images / "2_00-00-03-000.jpg");
    // The link's target is a regular file written by the loop above, so a check that followed
    // links would take this for a picture.
    fs::create_symlink(output / "tapeAreas.jpg", images / "5_00-00-05-000.jpg");

    json document;
    // The first entry's path as the scan writes it, the second as the
    // extraction does (the folder with its own trailing slash).
    appendIrregularity(document, makeVideoIrregularity("a", "00:00:01.000", (images / "0_00-00-01-000.jpg").string()));
    appendIrregularity(
        document,
        makeAudioIrregularity(1, "00:00:01.000", output.string() + "/fromCorvath/AudioIrregularity_00-00-01-000.jpg"));
    testing::internal::CaptureStdout();
    // The 3 are exactly the names in stale; the two listed files match the pattern too and stay
    // only through their entries.
    EXPECT_EQ(removeUnlistedPictures(images, corvath, document), 3);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Pictures of an earlier run removed, as no entry lists them: 3\n");
    for (const std::string& name : stale) EXPECT_FALSE(fs::exists(output / name)) << name;
    for (const auto* names : {&listed, &kept})
        for (const std::string& name : *names) EXPECT_TRUE(fs::exists(output / name)) << name;
    EXPECT_TRUE(fs::is_directory(images / "2_00-00-03-000.jpg"));
    // is_symlink looks at the link itself, whereas exists would follow it to tapeAreas.jpg.
    EXPECT_TRUE(fs::is_symlink(images / "5_00-00-05-000.jpg"));

    // Nothing to remove: nothing printed. A null document lists nothing.
    testing::internal::CaptureStdout();
    EXPECT_EQ(removeUnlistedPictures(images, corvath, document), 0);
    // Folders that do not exist count as empty: the result is 0 and nothing is thrown.
    EXPECT_EQ(removeUnlistedPictures(output / "missing", output / "missing", json()), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(StalePictures, NothingGoesInAFolderALinkLeadsTo) {
    // Links at both folders' names (also written with a trailing "/"), to
    // folders that hold files named as a run's pictures.
    const fs::path root = testing_support::makeTestFolder();
    const fs::path output = root / "tape";
    const fs::path elsewhere = root / "elsewhere";
    // One name in each folder's form, as both links lead to the same folder.
    const std::vector<std::string> pictures = {"0_00-00-09-999.jpg", "AudioIrregularity_00-00-09-999.jpg"};
    for (const std::string& name : pictures) testing_support::writeFile(elsewhere / name, "not a run's");
    fs::create_directories(output);
    fs::create_directory_symlink(elsewhere, output / "IrregularityImages");
    fs::create_directory_symlink(elsewhere, output / "fromCorvath");

    testing::internal::CaptureStdout();
    // The null document lists nothing, so only the links keep these files. The two calls swap the
    // trailing slash, since a path ending in one resolves to the folder behind the link and would
    // hide it from a plain link check.
    EXPECT_EQ(removeUnlistedPictures(output / "IrregularityImages", output / "fromCorvath/", json()), 0);
    EXPECT_EQ(removeUnlistedPictures(output / "IrregularityImages/", output / "fromCorvath", json()), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    for (const std::string& name : pictures) EXPECT_TRUE(fs::exists(elsewhere / name)) << name;
}

}  // namespace
