/*
 * Pins down the area file that records a tape's rotated rectangle: its exact JSON text, the path
 * it goes to and the way it replaces an older file. Two scope guards change process-wide state,
 * the environment variable and the working directory, and put it back on leaving scope, so one
 * test does not disturb the next. The write test uses areaFileText, itself checked against literal
 * text, as its expected content.
 */
#include "areas/area_file.h"

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "test_support.h"
#include "util/atomic_file.h"

namespace fs = std::filesystem;
using testing_support::makeTestFolder;
using testing_support::readFile;
using testing_support::writeFile;

namespace {

// Sets or removes VISTREL_AREA_FOLDER for one test and restores it after.
class AreaFolderSetting {
public:
    explicit AreaFolderSetting(const char* value) {
        // Copied into a string because the setenv or unsetenv below may invalidate the pointer
        // from getenv. The flag tells a variable set to empty from one that was absent.
        if (const char* old = std::getenv("VISTREL_AREA_FOLDER")) saved_ = old, hadValue_ = true;
        if (value)
            ::setenv("VISTREL_AREA_FOLDER", value, 1);
        else
            ::unsetenv("VISTREL_AREA_FOLDER");
    }
    // Overlapping guards unwind in reverse order: in the write test the second one restores the
    // first one's folder, then the first restores the value from before the test.
    ~AreaFolderSetting() {
        if (hadValue_)
            ::setenv("VISTREL_AREA_FOLDER", saved_.c_str(), 1);
        else
            ::unsetenv("VISTREL_AREA_FOLDER");
    }

private:
    std::string saved_;
    bool hadValue_ = false;
};

// Changes the current working directory for one test.
class WorkingDirectory {
public:
    // saved_ is filled before the body runs, so it holds the folder being left.
    explicit WorkingDirectory(const fs::path& folder) : saved_(fs::current_path()) { fs::current_path(folder); }
    ~WorkingDirectory() { fs::current_path(saved_); }

private:
    fs::path saved_;
};

TEST(AreaFileText, SortedKeysWidenedFloatsAndLineFeed) {
    // Whole texts are compared, so key order and the final line feed count too. Widening a float
    // to double shows its stored value: 358.6f becomes 358.6000061035156.
    const struct {
        std::string fileName;
        cv::RotatedRect tape;
        std::string text;
    } cases[] = {
        {"tape01",
         {{500, 450}, {200, 50}, 1},
         "{\"PreservationAudioVisualFile\":\"tape01\",\"RotatedRect\":{\"Angle\":1.0,\"CenterX\":500.0,"
         "\"CenterY\":450.0,\"Height\":50.0,\"Width\":200.0}}\n"},
        {"BERIO_072_2",
         {{260.1f, 0.7f}, {201, 50}, 358.6f},
         "{\"PreservationAudioVisualFile\":\"BERIO_072_2\",\"RotatedRect\":{\"Angle\":358.6000061035156,"
         "\"CenterX\":260.1000061035156,\"CenterY\":0.699999988079071,\"Height\":50.0,\"Width\":201.0}}\n"},
        // A name that is not UTF-8 is written with a replacement character
        // rather than stopping the run.
        {"tape\xff",
         {{1, 2}, {3, 4}, 0},
         "{\"PreservationAudioVisualFile\":\"tape\xef\xbf\xbd\",\"RotatedRect\":{\"Angle\":0.0,\"CenterX\":1.0,"
         "\"CenterY\":2.0,\"Height\":4.0,\"Width\":3.0}}\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(areaFileText(c.fileName, c.tape), c.text);
}

TEST(AreaFileFolder, SettingWithTrailingSlashOrParentOfWorkingDirectory) {
    const fs::path folder = makeTestFolder();
    fs::create_directories(folder / "run");
    // Makes the test folder the parent of the working directory, the fallback expected further
    // down.
    const WorkingDirectory cwd(folder / "run");
    {
        const AreaFolderSetting setting("/data/areas");
        EXPECT_EQ(areaFileFolder(), "/data/areas/");
        EXPECT_EQ(areaFilePath("tape01"), "/data/areas/AreaJSONs/Auto/tape01.json");
    }
    {
        // A slash already present must not be doubled.
        const AreaFolderSetting setting("/data/areas/");
        EXPECT_EQ(areaFileFolder(), "/data/areas/");
    }
    // Absent and empty both fall back to the parent folder. The cast gives the list a single
    // element type, which a bare nullptr beside a literal would not.
    for (const char* unset : {static_cast<const char*>(nullptr), ""}) {
        const AreaFolderSetting setting(unset);
        EXPECT_EQ(areaFileFolder(), fs::current_path().parent_path().string() + "/");
        EXPECT_EQ(fs::path(areaFilePath("tape01")), folder / "AreaJSONs/Auto/tape01.json");
    }
}

TEST(WriteAreaFile, ReplacesTheFileWholeAndCreatesNoFolder) {
    forgetUnwritableWarnings();  // as at the start of a run
    const fs::path folder = makeTestFolder();
    const AreaFolderSetting setting(folder.c_str());
    fs::create_directories(folder / "AreaJSONs" / "Auto");
    const fs::path file = folder / "AreaJSONs" / "Auto" / "tape01.json";
    writeFile(file, "old content that is longer than the new one, to be replaced whole............................");

    ASSERT_TRUE(writeAreaFile("tape01", cv::RotatedRect({500, 450}, {200, 50}, 1)));
    EXPECT_EQ(readFile(file), areaFileText("tape01", cv::RotatedRect({500, 450}, {200, 50}, 1)));
    // This text is two characters shorter than the previous one, so a write that did not truncate
    // would leave a tail.
    ASSERT_TRUE(writeAreaFile("tape01", cv::RotatedRect({10, 20}, {30, 8}, 359)));
    EXPECT_EQ(readFile(file), areaFileText("tape01", cv::RotatedRect({10, 20}, {30, 8}, 359)));
    // Nothing else is left in the folder.
    int entries = 0;
    for (const auto& entry : fs::directory_iterator(file.parent_path())) entries += entry.path() != file ? 1 : 0;
    EXPECT_EQ(entries, 0);

    // Without the folder nothing is written, and the folder is not made.
    const AreaFolderSetting missing((folder / "elsewhere").c_str());
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(writeAreaFile("tape01", cv::RotatedRect({1, 2}, {3, 4}, 0)));
    // The failure must also name the full target path on stderr.
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("elsewhere/AreaJSONs/Auto/tape01.json"), std::string::npos);
    EXPECT_FALSE(fs::exists(folder / "elsewhere"));
}

}  // namespace
