// vistrel under conditions of its surroundings rather than of its input: a
// console that has gone away, too little memory, a second run on the same
// tape. Each run either completes with whole files or ends with its own
// report and status 255, never by a signal.

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "scene_layout.h"
#include "test_support.h"

namespace fs = std::filesystem;
using nlohmann::json;
using testing_support::readFile;

namespace {

const std::string OLD_OUTPUT = "{\"earlier\":true}\n";
const char* const OUTPUT_FILES[] = {"Vistrel_IrregularityFileOutput1.json", "Vistrel_IrregularityFileOutput2.json"};

void writeOldOutputs(const robustness::SceneLayout& layout) {
    for (const char* file : OUTPUT_FILES) testing_support::writeFile(layout.output / file, OLD_OUTPUT);
}

// Both Irregularity Files were replaced by complete new documents.
void expectNewOutputs(const robustness::SceneLayout& layout) {
    for (const char* file : OUTPUT_FILES) {
        const std::string text = readFile(layout.output / file);
        EXPECT_NE(text, OLD_OUTPUT) << file;
        EXPECT_FALSE(json::parse(text, nullptr, false).is_discarded()) << file << ": " << text;
    }
}

TEST(RunConditions, AClosedConsoleLosesOnlyTheConsoleText) {
    const robustness::SceneLayout layout =
        robustness::makeSceneLayout(testing_support::makeTestFolder(), robustness::smallTape(2.0));
    writeOldOutputs(layout);
    // Standard output is a pipe nobody reads, as behind "| head -c 300" once
    // head has ended: every write to it fails.
    const testing_support::ProgramResult result = robustness::runIn(layout, {}, testing_support::vistrelProgram(), [] {
        ::signal(SIGPIPE, SIG_DFL);
        int ends[2];
        if (::pipe(ends) != 0) ::_exit(126);
        ::close(ends[0]);
        ::dup2(ends[1], 1);
    });
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.status, 0) << result.err;
    expectNewOutputs(layout);
}

TEST(RunConditions, TooLittleMemoryEndsWithTheRunsOwnReport) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's shadow memory does not fit under an address-space limit";
#endif
    robustness::SceneLayout layout =
        robustness::makeSceneLayout(testing_support::makeTestFolder(), robustness::smallTape(2.0));
    fs::copy(layout.output, layout.output.parent_path() / layout.video.filename(), fs::copy_options::recursive);
    writeOldOutputs(layout);
    // Limits at which memory, or the address space for a thread's stack, runs
    // out at different moments: in the video decoder, in the image library's
    // own threads, in the area search. Each run ends with status 255 and its
    // own report, or completes.
    int ownReports = 0;
    for (const long megabytes : {500L, 600L, 800L, 1000L, 1500L}) {
        for (const std::string& program : {testing_support::vistrelProgram(), testing_support::vistrelAreasProgram()}) {
            SCOPED_TRACE(program + " under " + std::to_string(megabytes) + " MB");
            const testing_support::ProgramResult result = robustness::runIn(layout, {}, program, [megabytes] {
                const rlimit limit{static_cast<rlim_t>(megabytes) << 20, static_cast<rlim_t>(megabytes) << 20};
                ::setrlimit(RLIMIT_AS, &limit);
            });
            EXPECT_EQ(result.signal, 0);
            EXPECT_TRUE(result.status == 0 || result.status == 255) << result.status;
            EXPECT_EQ(robustness::rawLibraryFailure(result.err), "") << result.err;
            if (result.status == 255) {
                EXPECT_NE(result.err.find("\e[91m"), std::string::npos) << result.err;
            }
            const bool memory = result.err.find(" ran out of memory while ") != std::string::npos;
            const bool thread = result.err.find(" could not start a thread while ") != std::string::npos;
            ownReports += memory || thread ? 1 : 0;
            for (const char* file : OUTPUT_FILES) {
                const std::string text = readFile(layout.output / file);
                EXPECT_TRUE(text == OLD_OUTPUT || !json::parse(text, nullptr, false).is_discarded()) << text;
            }
        }
    }
    EXPECT_GE(ownReports, 1);
}

TEST(RunConditions, ARerunLeavesOnlyThePicturesItsFilesList) {
    const robustness::SceneLayout layout =
        robustness::makeSceneLayout(testing_support::makeTestFolder(), robustness::smallTape(2.0));
    // What an earlier run of the tape left, and a user's own file.
    const fs::path earlier[] = {layout.output / "IrregularityImages" / "0_00-00-09-999.jpg",
                                layout.output / "fromCorvath" / "AudioIrregularity_00-00-09-999.jpg"};
    const fs::path own = layout.output / "IrregularityImages" / "notes.jpg";
    for (const fs::path& file : earlier) testing_support::writeFile(file, "old picture");
    testing_support::writeFile(own, "mine");

    const testing_support::ProgramResult result = robustness::runIn(layout);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("Pictures of an earlier run removed, as no entry lists them: 2\n"), std::string::npos)
        << result.out;
    for (const fs::path& file : earlier) EXPECT_FALSE(fs::exists(file)) << file;
    EXPECT_TRUE(fs::exists(own));
    const json output2 = json::parse(readFile(layout.output / OUTPUT_FILES[1]));
    ASSERT_TRUE(output2.is_object()) << output2;
    for (const json& entry : output2["Irregularities"])
        EXPECT_TRUE(fs::is_regular_file(entry["ImageURI"].get<std::string>())) << entry;
}

TEST(RunConditions, AFullDiskRerunKeepsThePicturesItsKeptFilesList) {
    const robustness::SceneLayout layout =
        robustness::makeSceneLayout(testing_support::makeTestFolder(), robustness::smallTape(2.0));
    // An earlier run's files and the pictures they list, at instants this run
    // finds nothing at.
    const fs::path earlier[] = {layout.output / "IrregularityImages" / "0_00-00-09-999.jpg",
                                layout.output / "fromCorvath" / "AudioIrregularity_00-00-09-999.jpg"};
    for (const fs::path& file : earlier) testing_support::writeFile(file, "old picture");
    const json video = {{"IrregularityID", "earlier-v"},
                        {"Source", "v"},
                        {"TimeLabel", "00:00:09.999"},
                        {"ImageURI", earlier[0].string()}};
    const json heard = {{"IrregularityID", "earlier-a"},
                        {"Source", "a"},
                        {"TimeLabel", "00:00:09.999"},
                        {"ImageURI", earlier[1].string()}};
    const std::string files[] = {json({{"Irregularities", {video}}}).dump() + "\n",
                                 json({{"Irregularities", {video, heard}}}).dump() + "\n"};
    for (int i = 0; i < 2; ++i) testing_support::writeFile(layout.output / OUTPUT_FILES[i], files[i]);

    // No file may grow, as on a full disk: neither Irregularity File is replaced.
    const testing_support::ProgramResult result = robustness::runIn(layout, {}, testing_support::vistrelProgram(), [] {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit none{0, 0};
        ::setrlimit(RLIMIT_FSIZE, &none);
    });
    ASSERT_EQ(result.status, 255) << result.err;
    EXPECT_NE(result.err.find("Cannot write the Irregularity File"), std::string::npos) << result.err;
    for (int i = 0; i < 2; ++i) EXPECT_EQ(readFile(layout.output / OUTPUT_FILES[i]), files[i]) << OUTPUT_FILES[i];
    for (const fs::path& file : earlier) EXPECT_TRUE(fs::exists(file)) << file << " is listed by a kept file";
}

// Holds the lock of the output folder as a run does, from another process:
// the returned child sleeps until it is killed.
pid_t holdLockInChild(const fs::path& folder) {
    int ready[2];
    if (::pipe(ready) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int fd = ::open((folder / ".vistrel.lock").c_str(), O_RDWR | O_CREAT, 0644);
        if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
        if (::write(ready[1], "x", 1) != 1) ::_exit(1);
        for (;;) ::pause();
    }
    ::close(ready[1]);
    char byte = 0;
    const bool locked = ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    if (!locked) ::waitpid(pid, nullptr, 0);
    return locked ? pid : -1;
}

// Whether another process could take the lock of folder now; false while a
// run holds it.
bool lockIsFree(const fs::path& folder) {
    const int fd = ::open((folder / ".vistrel.lock").c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    const bool taken = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return taken;
}

TEST(RunConditions, ARunningVistrelHoldsTheLockOfItsFolder) {
    const robustness::SceneLayout layout =
        robustness::makeSceneLayout(testing_support::makeTestFolder(), robustness::smallTape(6.0));
    const fs::path head = layout.output / "log.txt";
    ASSERT_FALSE(fs::exists(head));
    const pid_t run = robustness::startIn(layout, testing_support::vistrelProgram());
    ASSERT_GT(run, 0);
    // The run is stopped as soon as the head of its log is in the folder,
    // which it writes once it has taken the lock.
    int status = 0;
    bool stopped = false;
    while (::waitpid(run, &status, WNOHANG) == 0) {
        if (fs::exists(head)) {
            ::kill(run, SIGSTOP);
            stopped = ::waitpid(run, &status, WUNTRACED) == run && WIFSTOPPED(status);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(stopped) << "the run ended before the head of its log was seen";
    EXPECT_FALSE(lockIsFree(layout.output)) << "a running vistrel must hold the lock of its folder";
    ::kill(run, SIGCONT);
    ASSERT_EQ(::waitpid(run, &status, 0), run);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(lockIsFree(layout.output)) << "the lock goes with the run";
}

// A run refused before it takes the tape's folder (a parameter, Corvath's
// file, the station file) says why and ends with 255; while another run holds
// the folder, the record there stays that run's. With the folder free, the
// refused run leaves its own record.
TEST(RunConditions, ARunRefusedWhileAnotherHoldsTheTapeLeavesTheHoldersRecord) {
    const robustness::SceneLayout layout =
        robustness::makeSceneLayout(testing_support::makeTestFolder(), robustness::smallTape(1.0));
    const fs::path record = layout.output / "vistrel_run.json";
    const std::string holders = "{\"Outcome\":\"ok\"}\n";
    const fs::path corvath = layout.truth.corvathFilePath;
    const std::string corvathText = readFile(corvath);
    const fs::path station = layout.root / "station.json";
    testing_support::writeFile(station, "not a station");
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string corvath;  // empty: none there
        const char* reason;
        const char* outcome;
    };
    const Case cases[] = {
        {"speed out of range",
         {"-w", layout.work.string(), "-f", layout.video.filename().string(), "-b", "false", "-s", "10"},
         corvathText,
         "Speed parameter must be 7.5 or 15 ips.",
         "configuration-error"},
        {"station file damaged", {"--station", station.string()}, corvathText, station.c_str(), "configuration-error"},
        {"Corvath's file missing", {}, "", " cannot be found or opened.", "input-unreadable"},
        {"Corvath's file not JSON", {}, "{\"Irregularities\": [", " is not valid JSON: ", "input-missing"},
    };
    const auto runCase = [&](const Case& c) {
        testing_support::writeFile(record, holders);
        fs::remove(corvath);
        if (!c.corvath.empty()) testing_support::writeFile(corvath, c.corvath);
        const testing_support::ProgramResult result = robustness::runIn(layout, c.args);
        EXPECT_EQ(result.status, 255);
        EXPECT_NE(result.err.find(c.reason), std::string::npos) << result.err;
    };

    const pid_t holder = holdLockInChild(layout.output);
    ASSERT_GT(holder, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        runCase(c);
        EXPECT_EQ(readFile(record), holders) << "the holder's record was replaced";
    }
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);

    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ", the folder free");
        runCase(c);
        const json written = json::parse(readFile(record), nullptr, false);
        EXPECT_EQ(written.is_object() ? written["Outcome"] : json(), c.outcome) << written;
    }
}

TEST(RunConditions, ASecondRunOnATapeLeavesItToTheFirst) {
    robustness::SceneLayout layout =
        robustness::makeSceneLayout(testing_support::makeTestFolder(), robustness::smallTape(2.0));
    // The area finder's Corvath file is in the folder named with the extension.
    fs::copy(layout.output, layout.output.parent_path() / layout.video.filename(), fs::copy_options::recursive);
    writeOldOutputs(layout);
    const pid_t holder = holdLockInChild(layout.output);
    ASSERT_GT(holder, 0);

    const std::string busy =
        "\e[91mAnother run is analysing " + layout.output.string() + "; try again when it has ended.\e[0m\n";
    for (const std::string& program : {testing_support::vistrelProgram(), testing_support::vistrelAreasProgram()}) {
        SCOPED_TRACE(program);
        const testing_support::ProgramResult result = robustness::runIn(layout, {}, program);
        EXPECT_EQ(result.status, 255);
        EXPECT_EQ(result.err, busy);
        for (const char* file : OUTPUT_FILES) EXPECT_EQ(readFile(layout.output / file), OLD_OUTPUT) << file;
        for (const char* untouched : {"log.txt", "tapeAreas.jpg", "IrregularityImages", "fromCorvath"})
            EXPECT_FALSE(fs::exists(layout.output / untouched)) << untouched;
        // The record belongs to the run that holds the folder.
        EXPECT_FALSE(fs::exists(layout.output / "vistrel_run.json"));
    }

    // The holder is killed: its lock goes with it, and the next run takes over.
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    const testing_support::ProgramResult result = robustness::runIn(layout);
    EXPECT_EQ(result.status, 0) << result.err;
    expectNewOutputs(layout);
}

}  // namespace
