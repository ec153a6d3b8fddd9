/*
 * Builds a run folder around a generated sample tape and starts programs in it, either waited for,
 * left running or killed after a delay. makeSceneLayout comes first: it fills a SceneLayout whose
 * paths and environment runIn, startIn and runAndKill then only read. The scanners at the end
 * judge what a run left behind, from the files on disk or from the text it printed.
 */
#include "scene_layout.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;

namespace robustness {

sampletape::SampleTapeOptions smallTape(double seconds, const std::string& name) {
    sampletape::SampleTapeOptions options;
    options.width = 640;
    options.height = 360;
    options.seconds = seconds;
    options.noiseLevel = 0;
    options.flicker = 0;
    options.tapeSpeedIps = 7.5;
    options.container = "mp4";
    options.name = name;
    options.events.clear();
    return options;
}

SceneLayout makeSceneLayout(const fs::path& root, const sampletape::SampleTapeOptions& options) {
    SceneLayout layout;
    layout.root = root;
    layout.work = root / "work";
    layout.run = root / "run";
    layout.output = layout.work / "temp" / options.name;
    nlohmann::json config = sampletape::sceneConfig(options, layout.work.string());
    // At 640 x 360 the head template gathers fewer votes than in a 1080p frame.
    config["AngleThresh"] = 300;
    config["ScaleThresh"] = 20;
    config["TapeThresholdPercentual"] = 30;
    // Stored after the three overrides, so it equals the text written to config.json below.
    // writeConfigText later changes the file alone and leaves this copy as it is.
    layout.config = config;
    testing_support::makeRunLayout(root, config.dump());
    fs::create_directories(root / "AreaJSONs" / "Auto");
    // The copy differs from options only in templatesFolder, which points the generator at this
    // layout's input folder.
    sampletape::SampleTapeOptions scene = options;
    scene.templatesFolder = root / "input";
    layout.truth = sampletape::makeSampleTape(scene, layout.work);
    layout.video = layout.truth.videoPath;
    layout.env = {{"VISTREL_AREA_FOLDER", root.string()}};
    return layout;
}

void writeConfigText(const SceneLayout& layout, const std::string& text) {
    testing_support::writeFile(layout.root / "config" / "config.json", text);
}

testing_support::ProgramResult runIn(const SceneLayout& layout, const std::vector<std::string>& args,
                                     const std::string& program, const std::function<void()>& inChild) {
    return testing_support::runProgram(program, args, layout.run, layout.env, inChild);
}

pid_t startIn(const SceneLayout& layout, const std::string& program) {
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        const int devNull = ::open("/dev/null", O_RDWR);
        for (const int fd : {0, 1, 2}) ::dup2(devNull, fd);
        // _exit skips the exit handlers and stdio buffers copied from the parent, which would
        // otherwise run or be flushed twice.
        if (::chdir(layout.run.c_str()) != 0) ::_exit(127);
        for (const auto& [key, value] : layout.env) ::setenv(key.c_str(), value.c_str(), 1);
        ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // The child stays a zombie after it ends until the caller collects it with waitpid, as
    // runAndKill does.
    return pid;
}

bool runAndKill(const SceneLayout& layout, const std::string& program, int afterMs) {
    const pid_t pid = startIn(layout, program);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(afterMs);
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        // With WNOHANG, waitpid gives 0 while the child runs and its pid once it has ended, which
        // also reaps it, so no kill may follow.
        if (::waitpid(pid, &status, WNOHANG) == pid) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    // A program that exits normally between the last poll and the kill keeps its own status, and
    // the result is false.
    return WIFSIGNALED(status);
}

std::vector<fs::path> strayFiles(const fs::path& folder) {
    // The whole name must match: "config.json.tmp.12" and "core.345" do, "core.txt" and "score" do
    // not.
    static const std::regex stray(R"(.*\.tmp\..*|core(\.[0-9]+)?)");
    std::vector<fs::path> found;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(folder, fs::directory_options::skip_permission_denied, error);
         it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (error) break;
        if (std::regex_match(it->path().filename().string(), stray)) found.push_back(it->path());
    }
    return found;
}

std::string rawLibraryFailure(const std::string& text) {
    static const char* const marks[] = {
        "OpenCV(", "Assertion failed", "terminate called", "what():",        "Segmentation", "core dumped",
        "Aborted", "AddressSanitizer", "runtime error:",   "std::bad_alloc", " @ 0x"};
    std::istringstream lines(text);
    std::string line;
    // The order of the lines decides, not that of the marks: "ok\nAborted (core dumped)" gives the
    // whole second line.
    while (std::getline(lines, line))
        for (const char* mark : marks)
            if (line.find(mark) != std::string::npos) return line;
    return "";
}

std::vector<fs::path> jsonFiles(const fs::path& folder) {
    std::vector<fs::path> found;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(folder, error); it != fs::recursive_directory_iterator();
         it.increment(error)) {
        if (error) break;
        // extension() is the part from the last dot, so "a.json.tmp.7" has ".7" and is left out.
        if (it->is_regular_file() && it->path().extension() == ".json") found.push_back(it->path());
    }
    return found;
}

}  // namespace robustness
