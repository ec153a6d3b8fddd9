#include <gtest/gtest.h>

#include <filesystem>

#include "test_support.h"
#include "util/atomic_file.h"

namespace fs = std::filesystem;
using testing_support::makeTestFolder;
using testing_support::readFile;
using testing_support::writeFile;

namespace {

size_t entriesIn(const fs::path& folder) {
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++count;
    return count;
}

TEST(AtomicFile, ReplacesTheOldFileWholeAndLeavesNoTemporary) {
    const fs::path folder = makeTestFolder();
    const fs::path file = folder / "out.json";
    writeFile(file, std::string(10000, 'x'));
    ASSERT_TRUE(writeFileAtomically(file.string(), "null\n"));
    EXPECT_EQ(readFile(file), "null\n");
    EXPECT_EQ(entriesIn(folder), 1u);
}

TEST(AtomicFile, NamesAtTheLengthLimitAreWritten) {
    const fs::path folder = makeTestFolder();
    for (const size_t length : {200u, 250u, 255u}) {
        const fs::path file = folder / std::string(length, 'n');
        writeFile(file, "old");
        std::string reason;
        ASSERT_TRUE(writeFileAtomically(file.string(), "new", &reason)) << length << ": " << reason;
        EXPECT_EQ(readFile(file), "new");
    }
    EXPECT_EQ(entriesIn(folder), 3u);
}

TEST(AtomicFile, FailureLeavesTheOldFileAndSaysWhy) {
    const fs::path folder = makeTestFolder();
    std::string reason;
    EXPECT_FALSE(writeFileAtomically((folder / "missing" / "out.json").string(), "x", &reason));
    EXPECT_NE(reason.find("No such file or directory"), std::string::npos) << reason;

    // A folder in the way of the file: the rename fails, the temporary is removed.
    fs::create_directories(folder / "taken" / "inside");
    EXPECT_FALSE(writeFileAtomically((folder / "taken").string(), "x", &reason));
    EXPECT_TRUE(fs::is_directory(folder / "taken" / "inside"));
    EXPECT_EQ(entriesIn(folder), 1u);
}

TEST(AtomicFile, AppendCreatesExtendsAndWarnsOncePerPath) {
    const fs::path folder = makeTestFolder();
    const fs::path log = folder / "log.txt";
    EXPECT_TRUE(appendToFile(log.string(), "a\n"));
    EXPECT_TRUE(appendToFile(log.string(), "b\n"));
    EXPECT_EQ(readFile(log), "a\nb\n");

    const std::string unwritable = (folder / "no" / "log.txt").string();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(appendToFile(unwritable, "lost"));
    EXPECT_FALSE(appendToFile(unwritable, "lost"));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "\e[91mWarning: cannot write " + unwritable + "\e[0m\n");
}

}  // namespace
