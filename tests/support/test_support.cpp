/*
 * Provides the tests with scratch folders, shared data, generated videos and child processes.
 * Scratch folders sit under a root named by the process id, which an exit handler removes. Shared
 * data is built once under a file lock, renamed into place when complete, and then copied into a
 * test's own folder with the paths inside its text files rewritten. Programs run through fork and
 * exec with both output streams captured, and a hook run in the child can drop root's rights
 * first.
 */
#include "test_support.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include "util/processor_level.h"

namespace fs = std::filesystem;

namespace testing_support {

// A fatal assertion inside check returns from check alone, so the remaining levels still run and
// the last line still puts the limit back to AVX2.
void forEachProcessorLevel(const std::function<void()>& check) {
    for (const ProcessorLevel level : availableProcessorLevels()) {
        SCOPED_TRACE(std::string("processor level ") + processorLevelName(level));
        limitProcessorLevel(level);
        check();
    }
    limitProcessorLevel(ProcessorLevel::AVX2);
}

long differingBytes(const cv::Mat& a, const cv::Mat& b) {
    if (a.size() != b.size() || a.type() != b.type()) return -1;
    cv::Mat diff;
    // Channels become columns because countNonZero takes a single channel. A 10 pixel wide BGR row
    // is compared as 30 columns, so a pixel that differs in two channels counts as 2.
    cv::compare(a.reshape(1), b.reshape(1), diff, cv::CMP_NE);
    return cv::countNonZero(diff);
}

namespace {

// This process's own folder under the build tree: two suites, two build trees
// or two copies of one test program never share a folder.
const fs::path& processTestRoot() {
    // Never destroyed, so that the removal at exit can still read it.
    static const fs::path* root = [] {
        auto* folder = new fs::path(fs::path(VISTREL_TEST_ROOT) / std::to_string(::getpid()));
        fs::remove_all(*folder);  // left by an earlier process with the same id
        // Registered inside the static's initialiser, so just once per process. A forked child
        // that leaves through _exit does not run it and so cannot delete its parent's folders.
        std::atexit([] {
            if (std::getenv("VISTREL_KEEP_TEST_FOLDERS") == nullptr) {
                // The error_code overload keeps a failed removal from throwing, since an exception
                // leaving an exit handler terminates the program.
                std::error_code ignored;
                fs::remove_all(processTestRoot(), ignored);
            }
        });
        return folder;
    }();
    return *root;
}

}  // namespace

fs::path makeTestFolder() {
    // Outside a running test, for example in a suite's set-up, there is no test info and the fixed
    // name is used. A second call within one test gets the same name and so empties the folder of
    // the first.
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "vistrel_test";
    // Parameterised tests have slashes in their names, which would make nested folders:
    // "Threads/VideoTail.X/Y" becomes "Threads_VideoTail.X_Y".
    for (char& c : name)
        if (c == '/') c = '_';
    const fs::path folder = processTestRoot() / name;
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

namespace {

// Sizes and modification times of the makers, as one word.
std::string makersStamp(const std::vector<fs::path>& makers) {
    std::string stamp;
    for (const fs::path& maker : makers) {
        struct stat info {};
        if (::stat(maker.c_str(), &info) != 0) throw std::runtime_error("no maker " + maker.string());
        if (!stamp.empty()) stamp += "_";
        stamp += std::to_string(info.st_size) + "_" + std::to_string(info.st_mtim.tv_sec) + "." +
                 std::to_string(info.st_mtim.tv_nsec);
    }
    return stamp;
}

// In folder's .json, .csv and .txt files, the path from replaced by to.
void replacePathInFiles(const fs::path& folder, const std::string& from, const std::string& to) {
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string extension = entry.path().extension().string();
        if (!entry.is_regular_file() || (extension != ".json" && extension != ".csv" && extension != ".txt")) continue;
        std::string text = readFile(entry.path());
        bool named = false;
        // The search resumes behind the inserted text, so it ends even when the new path contains
        // the old one, as with "/t/x" replaced by "/t/x/y".
        for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
            text.replace(at, from.size(), to);
            named = true;
        }
        if (named) writeFile(entry.path(), text);
    }
}

// An exclusive lock on path for as long as it lives.
struct FileLock {
    int fd;
    // flock waits until the lock is free. Close-on-exec keeps a program started while the lock is
    // held from inheriting the descriptor, which would hold the lock beyond this object's life.
    explicit FileLock(const fs::path& path) : fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
        if (fd < 0 || ::flock(fd, LOCK_EX) != 0) throw std::runtime_error("cannot lock " + path.string());
    }
    ~FileLock() { ::close(fd); }
    // A copy would close the same descriptor a second time.
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
};

}  // namespace

fs::path sharedTestData(const std::string& name, const std::vector<fs::path>& makers,
                        const std::function<void(const fs::path&)>& make) {
    const fs::path root = fs::path(VISTREL_TEST_ROOT) / "shared";
    const std::string prefix = name + "-";
    const fs::path folder = root / (prefix + makersStamp(makers));
    // Needs no lock: the final name appears only through the rename below, so a folder found here
    // is complete.
    if (fs::is_directory(folder)) return folder;
    fs::create_directories(root);
    const FileLock lock(root / (name + ".lock"));
    if (fs::is_directory(folder)) return folder;  // made while this process waited
    // Data of earlier makers is never used again, nor what a process that
    // was ended while making it left.
    const std::string making = "making";
    for (const auto& entry : fs::directory_iterator(root)) {
        const std::string other = entry.path().filename().string();
        // substr throws when it starts past the end, hence the min for names shorter than the
        // prefix.
        const std::string rest = other.substr(std::min(other.size(), prefix.size()));
        // With the name "scan", both "scan-making" and "scan-1200_50.7" are removed.
        // "scan-extra-1200_50.7" belongs to the name "scan-extra" and stays, because its rest
        // holds letters.
        if (other.rfind(prefix, 0) == 0 &&
            (rest == making || (!rest.empty() && rest.find_first_not_of("0123456789_.") == std::string::npos)))
            fs::remove_all(entry.path());
    }
    const fs::path makingFolder = root / (prefix + making);
    fs::create_directories(makingFolder);
    try {
        make(makingFolder);
        // Files that make wrote may name the temporary folder, so they are changed to the final
        // path before the rename makes them visible.
        replacePathInFiles(makingFolder, makingFolder.string(), folder.string());
    } catch (...) {
        // The next caller starts from nothing after a failure, and unwinding releases the lock.
        fs::remove_all(makingFolder);
        throw;
    }
    fs::rename(makingFolder, folder);
    return folder;
}

fs::path copyToTestFolder(const fs::path& folder) {
    // Empties the running test's folder first, so the source must not be that folder.
    const fs::path copy = makeTestFolder();
    fs::copy(folder, copy, fs::copy_options::recursive);
    replacePathInFiles(copy, folder.string(), copy.string());
    return copy;
}

// A file that cannot be opened reads as an empty string.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const fs::path& path, const std::string& content) {
    // A bare file name has an empty parent path, for which there is no folder to create.
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << content;
}

bool writeVideo(const fs::path& path, int count, cv::Size size, double fps,
                const std::function<cv::Mat(int)>& drawFrame, const std::string& fourcc) {
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    cv::VideoWriter writer(path.string(), cv::CAP_FFMPEG,
                           cv::VideoWriter::fourcc(fourcc[0], fourcc[1], fourcc[2], fourcc[3]), fps, size);
    if (!writer.isOpened()) return false;
    // The writer's destructor finishes the file on return, so the caller can open the video at
    // once.
    for (int i = 0; i < count; ++i) writer.write(drawFrame(i));
    return true;
}

namespace {

// Reads until every write end of the pipe is closed, then closes fd. This is why runProgram closes
// the parent's copies of the write ends before draining.
std::string drain(int fd) {
    std::string text;
    char buffer[65536];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
    ::close(fd);
    return text;
}

}  // namespace

ProgramResult runProgram(const std::string& program, const std::vector<std::string>& args, const fs::path& cwd,
                         const std::map<std::string, std::string>& env, const std::function<void()>& inChild) {
    int outPipe[2], errPipe[2];
    if (::pipe(outPipe) != 0 || ::pipe(errPipe) != 0) throw std::runtime_error("pipe failed");
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::dup2(outPipe[1], 1);
        ::dup2(errPipe[1], 2);
        ::close(outPipe[0]);
        ::close(errPipe[0]);
        // A program that reads its input meets the end of file at once instead of waiting on the
        // terminal.
        const int devNull = ::open("/dev/null", O_RDONLY);
        if (devNull >= 0) ::dup2(devNull, 0);
        // Happens before execv, so a relative program path is looked up from cwd.
        if (::chdir(cwd.c_str()) != 0) ::_exit(127);
        // The programs' default console, whatever the shell that runs the tests asks for.
        ::unsetenv("NO_COLOR");
        for (const auto& [key, value] : env) {
            if (value.empty())
                ::unsetenv(key.c_str());
            else
                ::setenv(key.c_str(), value.c_str(), 1);
        }
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        // Runs last, with streams, folder and environment already in place, so a limit or a change
        // of user applies to the program and not to this preparation.
        if (inChild) inChild();
        ::execv(program.c_str(), argv.data());
        // Said on the program's error stream, so that a test that failed to
        // start it shows why (a program being relinked is busy, for one).
        const std::string failed = "cannot start " + program + ": " + std::strerror(errno) + "\n";
        if (::write(2, failed.data(), failed.size()) < 0) ::_exit(127);
        ::_exit(127);
    }
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    ProgramResult result;
    // Both pipes are read at the same time. Read one after the other, a child that filled the
    // error pipe would block while the parent still waited for the end of its standard output.
    std::thread errReader([&] { result.err = drain(errPipe[0]); });
    result.out = drain(outPipe[0]);
    errReader.join();
    int status = 0;
    ::waitpid(pid, &status, 0);
    // An exit with 3 gives status 3 and signal 0; an end by SIGKILL gives status -1 and signal 9.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return result;
}

// Call it once the folder is filled: files created afterwards by root keep root as owner.
std::function<void()> unprivilegedRun(const fs::path& folder) {
    if (::geteuid() != 0) return [] {};
    constexpr uid_t NOBODY = 65534;
    const auto give = [&](const fs::path& path) {
        // lchown changes a link itself and not its target, which may lie outside the folder.
        if (::lchown(path.c_str(), NOBODY, NOBODY) != 0) throw std::runtime_error("cannot chown " + path.string());
    };
    give(folder);
    for (const auto& entry : fs::recursive_directory_iterator(folder)) give(entry.path());
    return [] {
        // The user goes last, since changing groups needs the root rights that setuid gives up.
        // Status 126 tells a failure here from the 127 of a program that could not start.
        if (::setgroups(0, nullptr) != 0 || ::setgid(NOBODY) != 0 || ::setuid(NOBODY) != 0) ::_exit(126);
    };
}

cpu_set_t firstProcessors(const cpu_set_t& all, int count) {
    cpu_set_t first;
    CPU_ZERO(&first);
    // Takes the lowest numbered set processors: from {2, 3, 6} a count of 2 gives {2, 3}.
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < count; ++cpu)
        if (CPU_ISSET(cpu, &all)) {
            CPU_SET(cpu, &first);
            ++taken;
        }
    return first;
}

PlantedNames plantNames(const fs::path& folder, const std::string& extension) {
    PlantedNames planted{folder / "victim.txt", folder / ("linked" + extension), folder / ("dangling" + extension),
                         folder / ("fifo" + extension)};
    writeFile(planted.victim, PLANTED_VICTIM_TEXT);
    fs::create_symlink(planted.victim, planted.linked);
    // Nothing here creates "nowhere", which leaves this link without a target. The links and the
    // FIFO must not exist yet, or their creation throws.
    fs::create_symlink(folder / "nowhere", planted.dangling);
    if (::mkfifo(planted.fifo.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
    return planted;
}

std::string vistrelProgram() { return VISTREL_PROGRAM; }
std::string vistrelAreasProgram() { return VISTREL_AREAS_PROGRAM; }
std::string vistrelReportProgram() { return VISTREL_REPORT_PROGRAM; }

fs::path makeRunLayout(const fs::path& root, const std::string& configJson) {
    // Also creates root and root/config, as writeFile makes missing parent folders.
    writeFile(root / "config" / "config.json", configJson);
    fs::create_directories(root / "input");
    fs::create_directories(root / "work" / "PreservationAudioVisualFile");
    fs::create_directories(root / "work" / "temp");
    fs::create_directories(root / "run");
    return root;
}

}  // namespace testing_support
