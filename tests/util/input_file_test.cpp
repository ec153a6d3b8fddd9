/*
 * Checks which paths are accepted as input, using ordinary files, links, FIFOs, a device, folders
 * and missing names. The tests for regular and special files judge a link by its target, while
 * nothingAt judges the name itself. The reader returns the content, or an empty optional for
 * whatever is not a regular file or is larger than the given limit.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "test_support.h"
#include "util/input_file.h"

namespace fs = std::filesystem;

namespace {

TEST(InputFile, OnlyRegularFilesAreReadAndNothingElseIsOpened) {
    const fs::path folder = testing_support::makeTestFolder();
    const fs::path file = folder / "config.json";
    testing_support::writeFile(file, "{}\n");
    fs::create_symlink(file, folder / "link.json");
    ASSERT_EQ(::mkfifo((folder / "fifo.json").c_str(), 0600), 0);
    fs::create_symlink(folder / "fifo.json", folder / "fifo-link.json");

    for (const char* name : {"config.json", "link.json"}) {
        EXPECT_TRUE(isRegularFile((folder / name).string())) << name;
        EXPECT_FALSE(isSpecialFile((folder / name).string())) << name;
        EXPECT_EQ(readRegularFile((folder / name).string()), "{}\n") << name;
    }
    // The content is three bytes, so the limit is inclusive: 3 reads it whole, and 2 gives nothing
    // instead of a shortened text.
    EXPECT_EQ(readRegularFile(file.string(), 3), "{}\n");
    EXPECT_EQ(readRegularFile(file.string(), 2), std::nullopt);
    // A FIFO without a writer would block an ordinary open forever.
    for (const fs::path& special : {folder / "fifo.json", folder / "fifo-link.json", fs::path("/dev/null")}) {
        EXPECT_FALSE(isRegularFile(special.string())) << special;
        EXPECT_TRUE(isSpecialFile(special.string())) << special;
        EXPECT_EQ(readRegularFile(special.string()), std::nullopt) << special;
    }
    // A missing name and a folder are not special files, yet they cannot be read either, so a
    // false from isSpecialFile does not mean readable.
    for (const fs::path& absent : {folder / "missing.json", folder}) {
        EXPECT_FALSE(isSpecialFile(absent.string())) << absent;
        EXPECT_EQ(readRegularFile(absent.string()), std::nullopt) << absent;
    }
}

TEST(InputFile, NothingAtTellsAMissingFileFromOneThatIsThere) {
    const fs::path folder = testing_support::makeTestFolder();
    const fs::path file = folder / "tape01.mp4";
    testing_support::writeFile(file, "x");
    fs::create_symlink(folder / "gone.mp4", folder / "dangling.mp4");
    // A dangling link counts as something there, because the name is taken even though its target
    // does not exist.
    for (const fs::path& there : {file, folder, folder / "dangling.mp4"})
        EXPECT_FALSE(nothingAt(there.string())) << there;
    // Three ways to be missing: no such name, no such parent folder, and a parent that is a file,
    // for which the system reports a different error (ENOTDIR).
    for (const fs::path& missing : {folder / "tape01", folder / "none" / "tape01.mp4", file / "inside"})
        EXPECT_TRUE(nothingAt(missing.string())) << missing;
}

}  // namespace
