#pragma once
// Shared fixtures of the tests: a fresh folder per test, files, generated videos
// and running the built programs.

#include <sched.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace testing_support {

// A new empty folder named after the running test, under this process's own
// folder in the build tree (build/tests/test_folders/<pid>/), which is removed
// when the process ends (kept when VISTREL_KEEP_TEST_FOLDERS is set).
std::filesystem::path makeTestFolder();

// A folder of test data that make fills once and that every test asking for
// it by name then copies (copyToTestFolder) and never writes into, in this
// process or in another: ctest runs each test in a process of its own, so
// data shared by the tests of a program, or of several, is made once per
// build rather than once per test. It lives under the build tree
// (build/tests/test_folders/shared/<name>-<stamp>), where <stamp> is made of
// the sizes and modification times of the makers (the libraries or programs
// whose code makes the data): rebuilt makers make it anew. make fills a folder
// of this process's own, which is renamed into place when complete; a lock
// lets one process make it while the others wait for it, so that suites run
// at the same time share it too.
std::filesystem::path sharedTestData(const std::string& name, const std::vector<std::filesystem::path>& makers,
                                     const std::function<void(const std::filesystem::path&)>& make);

// A new test folder (makeTestFolder) holding a copy of folder's files; in the
// copies of its .json, .csv and .txt files, folder's path is replaced by the
// new folder's, so that the copy names only itself.
std::filesystem::path copyToTestFolder(const std::filesystem::path& folder);

// Runs check once at every processor level this machine has
// (util/processor_level.h), plain first, each inside a trace naming it, as
// FFmpeg's checkasm runs every form the processor allows; the level is lifted
// again afterwards.
void forEachProcessorLevel(const std::function<void()>& check);

std::string readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const std::string& content);

// What another user of a shared folder may plant at a name a program writes,
// in folder: a link to victim (a file holding PLANTED_VICTIM_TEXT), a link to
// nothing, and a FIFO without a reader (opened to write, it waits for ever);
// each named "<kind><extension>".
inline constexpr const char* PLANTED_VICTIM_TEXT = "not the program's\n";
struct PlantedNames {
    std::filesystem::path victim, linked, dangling, fifo;
};
PlantedNames plantNames(const std::filesystem::path& folder, const std::string& extension);

// The first count processors of the affinity mask all (fewer when it holds fewer).
cpu_set_t firstProcessors(const cpu_set_t& all, int count);

// The number of bytes in which two images differ; -1 when their sizes or
// types differ.
long differingBytes(const cv::Mat& a, const cv::Mat& b);

// Writes a video of count frames of the given size, frame i drawn by
// drawFrame(i). fourcc "MJPG" for .avi, "avc1" for .mp4/.mov. Returns false when
// the writer could not be opened.
bool writeVideo(const std::filesystem::path& path, int count, cv::Size size, double fps,
                const std::function<cv::Mat(int)>& drawFrame, const std::string& fourcc = "MJPG");

struct ProgramResult {
    int status = -1;  // exit status as the shell sees it (0..255), or -1 when killed
    int signal = 0;   // the signal that ended the program, 0 when it exited
    std::string out;  // standard output
    std::string err;  // standard error
};

// Runs program with args in folder cwd, with extra environment variables set
// (an empty value removes the variable; NO_COLOR is removed unless env sets
// it), and waits for it. inChild, when
// given, runs in the child just before the program starts (to set a limit or
// redirect a stream).
ProgramResult runProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::filesystem::path& cwd, const std::map<std::string, std::string>& env = {},
                         const std::function<void()>& inChild = {});

// For a test of a file its user may not read (chmod 000). As root, who reads
// every file, the program must run as another user: every file under folder
// becomes nobody's (65534) and the returned function, given to runProgram as
// inChild, makes the child nobody. As any other user nothing changes and the
// function does nothing.
std::function<void()> unprivilegedRun(const std::filesystem::path& folder);

// Paths of the built programs.
std::string vistrelProgram();
std::string vistrelAreasProgram();
std::string vistrelReportProgram();

// A run layout: root/config/config.json holding configJson, root/input/,
// root/work (the working folder, with PreservationAudioVisualFile/ and temp/)
// and root/run, the folder the programs are started from. Returns root.
std::filesystem::path makeRunLayout(const std::filesystem::path& root, const std::string& configJson);

}  // namespace testing_support
