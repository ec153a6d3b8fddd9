/*
 * Checks how a path is split into file name and extension, which extensions are accepted, and the
 * exact console text that goes with each result. A table of paths drives the main test, which
 * captures both output streams around each call: an accepted extension is announced on stdout, a
 * refused one is reported on stderr, and the other stream stays empty. The name and extension are
 * filled in either way. Separate tests cover the in-place change of a path passed by pointer and
 * the variant that begins its announcement with an empty line.
 */
#include <gtest/gtest.h>

#include <string>

#include "util/file_name.h"

namespace {

// One path with the expected results; the two strings are checked for refused paths as well.
struct NameCase {
    const char* path;
    // The part between the last slash before the chosen dot and that dot. In "../work/..." the
    // last dot is the second character, with no slash before it, which leaves ".".
    const char* fileName;
    // Everything after the last dot of the whole path, not just of its last component; a path
    // without a dot comes back whole.
    const char* extension;
    // 0 when the extension is avi, mp4 or mov in any mix of cases, -1 otherwise. The match is of
    // the full extension: "MP" and "mp4x" are both refused.
    int status;
};

// The path as the run driver composes it: working path, the video folder, the
// configured name.
const NameCase NAMES[] = {
    {"/data/PreservationAudioVisualFile/tape01.mov", "tape01", "mov", 0},
    {"/data/PreservationAudioVisualFile/tape01.avi", "tape01", "avi", 0},
    {"/data/PreservationAudioVisualFile/tape01.mp4", "tape01", "mp4", 0},
    // Cameras write upper-case extensions; the name keeps them as they are.
    {"/data/PreservationAudioVisualFile/C0001.MP4", "C0001", "MP4", 0},
    {"/data/PreservationAudioVisualFile/MVI_1.MOV", "MVI_1", "MOV", 0},
    {"/data/PreservationAudioVisualFile/tape01.Avi", "tape01", "Avi", 0},
    {"/data/PreservationAudioVisualFile/tape01.mkv", "tape01", "mkv", -1},
    {"/data/PreservationAudioVisualFile/tape01.MP", "tape01", "MP", -1},
    {"/data/PreservationAudioVisualFile/tape01.mp4x", "tape01", "mp4x", -1},
    {"/data/PreservationAudioVisualFile/tape01.mp4.avi", "tape01.mp4", "avi", 0},
    // No dot in the name: the dot of a folder is taken.
    {"../work/PreservationAudioVisualFile/tape01", ".", "/work/PreservationAudioVisualFile/tape01", -1},
    {"data/PreservationAudioVisualFile/tape01", "tape01", "data/PreservationAudioVisualFile/tape01", -1},
    // An apostrophe in a folder is cut away with everything before it.
    {"/data/it's/PreservationAudioVisualFile/tape.avi", "tape", "avi", 0},
    {"/data/PreservationAudioVisualFile/tape's.avi", "s", "avi", 0},
    {"/data/PreservationAudioVisualFile/back\\slash.mp4", "back\\slash", "mp4", 0},
};

TEST(FileName, SplitsAndChecksTheExtension) {
    for (const auto& c : NAMES) {
        // The preset values show that both outputs are overwritten, even when the extension is
        // refused.
        std::string fileName = "old", extension = "old";
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const int status = findFileName(c.path, fileName, extension);
        // Both captures end before the first expectation, since a failure message printed during a
        // capture would be swallowed by it.
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, c.status) << c.path;
        EXPECT_EQ(fileName, c.fileName) << c.path;
        EXPECT_EQ(extension, c.extension) << c.path;
        if (c.status == 0) {
            EXPECT_EQ(out, std::string("Video to be analysed: \n    File name:  ") + c.fileName +
                               "\n    Extension:  " + c.extension + "\n");
            EXPECT_EQ(err, "");
        } else {
            EXPECT_EQ(out, "");
            EXPECT_EQ(err, "Input file extension must be \"avi\", \"mp4\" or \"mov\".\n");
        }
    }
}

TEST(FileName, ApostropheRuleRewritesOnlyTheCopy) {
    std::string path = "/data/it's/PreservationAudioVisualFile/tape.avi";
    std::string fileName, extension;
    findFileNameFromPath(&path, &fileName, &extension);
    // The cut removes the apostrophe too: "/data/it's/..." keeps only what starts at the "s".
    EXPECT_EQ(path, "s/PreservationAudioVisualFile/tape.avi");

    const std::string kept = "/data/it's/PreservationAudioVisualFile/tape.avi";
    testing::internal::CaptureStdout();
    findFileName(kept, fileName, extension);
    // The announcement is fetched only to end the capture and keep it out of the test's own
    // output.
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(kept, "/data/it's/PreservationAudioVisualFile/tape.avi");
}

TEST(FileName, AreaFinderAnnouncementStartsWithAnEmptyLine) {
    std::string fileName, extension;
    testing::internal::CaptureStdout();
    EXPECT_EQ(findFileNameForAreas("/w/PreservationAudioVisualFile/a.mov", fileName, extension), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "\nVideo to be analysed: \n    File name:  a\n    Extension:  mov\n");
}

}  // namespace
