/*
 * Exercises the whole-file writer, the appender and the empty-file replacement on files in test
 * folders, checking what is left on disk as well as the return values. A typical test puts links,
 * FIFOs or folders at the names to be written, makes the call, then counts the folder's entries,
 * so that a leftover temporary or a file made through a link shows as a wrong number. The append
 * tests depend on state shared by the whole process, the paths already warned about, and therefore
 * clear it before their first call.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"
#include "util/atomic_file.h"

namespace fs = std::filesystem;
using testing_support::makeTestFolder;
using testing_support::PLANTED_VICTIM_TEXT;
using testing_support::PlantedNames;
using testing_support::plantNames;
using testing_support::readFile;
using testing_support::writeFile;

namespace {

// Counts direct children only, because directory_iterator does not descend; a link counts as one
// entry even when its target is missing.
size_t entriesIn(const fs::path& folder) {
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++count;
    return count;
}

TEST(AtomicFile, ReplacesTheOldFileWholeAndLeavesNoTemporary) {
    const fs::path folder = makeTestFolder();
    const fs::path file = folder / "out.json";
    // The old content is much longer than the five new bytes, so a write in place without
    // truncation would leave a tail of x and fail the comparison.
    writeFile(file, std::string(10000, 'x'));
    ASSERT_TRUE(writeFileAtomically(file.string(), "null\n"));
    EXPECT_EQ(readFile(file), "null\n");
    EXPECT_EQ(entriesIn(folder), 1u);
}

TEST(AtomicFile, APlantedLinkIsNeverFollowed) {
    // Links planted where a temporary file of this process might be created,
    // and at the final name: neither their targets nor the links change, and
    // the final name becomes the new file itself.
    const fs::path folder = makeTestFolder();
    const fs::path victim = folder / "victim.txt";
    writeFile(victim, "keep");
    const fs::path file = folder / "out.json";
    // The writer runs in this same process, so a temporary name built from the process id would
    // carry exactly this number.
    const std::string pid = std::to_string(::getpid());
    for (const std::string& suffix : std::vector<std::string>{".tmp." + pid, ".tmp", ".tmp.0", ".new"})
        fs::create_symlink(victim, file.string() + suffix);
    const fs::path link = folder / "link.json";
    fs::create_symlink(victim, link);

    ASSERT_TRUE(writeFileAtomically(file.string(), "new\n"));
    // The first call finds nothing at its final name, this one finds a link there; both have to
    // end as regular files.
    ASSERT_TRUE(writeFileAtomically(link.string(), "new\n"));
    EXPECT_EQ(readFile(victim), "keep");
    for (const fs::path& written : {file, link}) {
        // symlink_status looks at the name itself. fs::status would follow a surviving link and
        // report the victim's type, hiding the failure.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(written))) << written;
        EXPECT_EQ(readFile(written), "new\n");
    }
    EXPECT_TRUE(fs::is_symlink(file.string() + ".tmp." + pid));
    EXPECT_EQ(entriesIn(folder), 7u);  // the victim, the two files and the four planted links
}

TEST(AtomicFile, NamesAtTheLengthLimitAreWritten) {
    const fs::path folder = makeTestFolder();
    // File names are commonly limited to 255 bytes. At 250 only five are left for a suffix and at
    // 255 none, so a temporary named after the whole file name plus a suffix could not be created.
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
    // This is the system's text for ENOENT, so the reason has to carry the cause of the failed
    // call and not just say that writing failed.
    EXPECT_NE(reason.find("No such file or directory"), std::string::npos) << reason;

    // A folder in the way of the file: the rename fails, the temporary is removed.
    fs::create_directories(folder / "taken" / "inside");
    EXPECT_FALSE(writeFileAtomically((folder / "taken").string(), "x", &reason));
    EXPECT_TRUE(fs::is_directory(folder / "taken" / "inside"));
    // Only "taken" is counted, since "inside" lies one level deeper; a temporary left after the
    // failed rename would make it two.
    EXPECT_EQ(entriesIn(folder), 1u);
}

TEST(AtomicFile, AppendCreatesExtendsAndWarnsOncePerPath) {
    forgetUnwritableWarnings();  // as at the start of a run
    const fs::path folder = makeTestFolder();
    const fs::path log = folder / "log.txt";
    EXPECT_TRUE(appendToFile(log.string(), "a\n"));
    EXPECT_TRUE(appendToFile(log.string(), "b\n"));
    EXPECT_EQ(readFile(log), "a\nb\n");

    // The folder "no" is never created: appending makes a missing file, as the log above shows,
    // but not a missing parent folder.
    const std::string unwritable = (folder / "no" / "log.txt").string();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(appendToFile(unwritable, "lost"));
    // The second failure still returns false but must print nothing, because one capture spans
    // both calls and the expected text holds a single warning.
    EXPECT_FALSE(appendToFile(unwritable, "lost"));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "\e[91mWarning: cannot write " + unwritable + "\e[0m\n");

    // A new run in the same process warns again.
    forgetUnwritableWarnings();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(appendToFile(unwritable, "lost"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), err);
}

TEST(AtomicFile, AppendWritesNoLinkFifoOrDeviceAndSaysSo) {
    forgetUnwritableWarnings();
    const fs::path folder = makeTestFolder();
    const PlantedNames planted = plantNames(folder, ".txt");
    const fs::path linkedDevice = folder / "device.txt";
    fs::create_symlink("/dev/null", linkedDevice);

    // Grows in the order of the loop while one capture covers all the calls, so the warnings must
    // come once for each path and in the same order.
    std::string expected;
    testing::internal::CaptureStderr();
    for (const fs::path& path : {planted.linked, planted.dangling, planted.fifo, fs::path("/dev/null"), linkedDevice}) {
        EXPECT_FALSE(appendToFile(path.string(), "lost\n")) << path;
        expected += "\e[91mWarning: cannot write " + path.string() + ": it is a link or not an ordinary file\e[0m\n";
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), expected);
    EXPECT_EQ(readFile(planted.victim), PLANTED_VICTIM_TEXT);
    EXPECT_TRUE(fs::is_fifo(planted.fifo));
    // The five are the victim, the link, the dangling link, the FIFO and device.txt; /dev/null
    // itself lies outside the folder.
    EXPECT_EQ(entriesIn(folder), 5u) << "nothing created through the dangling link";
}

TEST(AtomicFile, AnEmptyFileTakesThePlaceOfWhatIsAtTheName) {
    const fs::path folder = makeTestFolder();
    const PlantedNames planted = plantNames(folder, ".log");
    const fs::path earlier = folder / "earlier.log";
    writeFile(earlier, "an earlier batch's lines");
    // Covers a link with a target, one without, a FIFO, an ordinary file and a name where nothing
    // stands yet.
    for (const fs::path& path : {planted.linked, planted.dangling, planted.fifo, earlier, folder / "new.log"}) {
        SCOPED_TRACE(path.filename().string());
        // On success the result is an open descriptor that the caller has to close; on failure it
        // is -1.
        const int fd = replaceWithEmptyFile(path.string());
        ASSERT_GE(fd, 0);
        // Written through the descriptor and read back by path below, which shows that the
        // descriptor belongs to the file now standing at the name.
        EXPECT_EQ(::write(fd, "new", 3), 3);
        ::close(fd);
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path)));
        EXPECT_EQ(readFile(path), "new");
    }
    EXPECT_EQ(readFile(planted.victim), PLANTED_VICTIM_TEXT);
    // The victim, the three planted names, earlier.log and new.log; the folder "taken" made below
    // brings the later count to seven.
    EXPECT_EQ(entriesIn(folder), 6u);

    std::string reason;
    EXPECT_EQ(replaceWithEmptyFile((folder / "missing" / "a.log").string(), &reason), -1);
    EXPECT_NE(reason.find("No such file or directory"), std::string::npos) << reason;
    fs::create_directories(folder / "taken" / "inside");
    EXPECT_EQ(replaceWithEmptyFile((folder / "taken").string(), &reason), -1);
    EXPECT_TRUE(fs::is_directory(folder / "taken" / "inside"));
    EXPECT_EQ(entriesIn(folder), 7u) << "no temporary file is left";
}

}  // namespace
