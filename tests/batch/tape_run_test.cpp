// How one tape's run ends when vistrel does not end by itself: a stand-in
// for vistrel that ends by each signal, run by runTape as a collection's job
// runs it.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "batch/summary.h"
#include "batch/tape_run.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

// A vistrel that gives its version and, when run on a tape, sends itself signal.
fs::path vistrelEndingBy(const fs::path& folder, const std::string& signal) {
    const fs::path program = folder / "vistrel";
    testing_support::writeFile(program,
                               "#!/bin/sh\nulimit -c 0\n"
                               "if [ \"$1\" = --version ]; then echo 'vistrel 9.9.9'; exit 0; fi\n"
                               "kill -s " +
                                   signal + " $$\nsleep 10\n");
    fs::permissions(program, fs::perms::owner_all);
    return program;
}

// One tape, tape01.mp4, of a collection in a fresh test folder whose vistrel
// ends by signal.
struct OneTape {
    fs::path folder;
    CollectionSettings station;
    CollectionTape tape;
};
OneTape oneTapeEndingBy(const std::string& signal) {
    OneTape one;
    one.folder = testing_support::makeTestFolder();
    one.station.working = one.folder / "work";
    one.station.vistrel = vistrelEndingBy(one.folder, signal);
    one.tape.filesName = "tape01.mp4";
    one.tape.name = "tape01";
    return one;
}

TEST(TapeRun, ACrashIsAFailureNamingItsSignalAndOnlyASignalFromOutsideIsAKill) {
    const struct {
        const char* signal;
        const char* outcome;
        const char* reason;
    } cases[] = {
        {"SEGV", OUTCOME_FAILED, "vistrel crashed on signal 11 (Segmentation fault)"},
        {"ABRT", OUTCOME_FAILED, "vistrel crashed on signal 6 (Aborted)"},
        {"BUS", OUTCOME_FAILED, "vistrel crashed on signal 7 (Bus error)"},
        {"FPE", OUTCOME_FAILED, "vistrel crashed on signal 8 (Floating point exception)"},
        {"KILL", OUTCOME_KILLED, "vistrel was ended by signal 9"},
        {"TERM", OUTCOME_KILLED, "vistrel was ended by signal 15"},
        {"INT", OUTCOME_KILLED, "vistrel was ended by signal 2"},
        {"HUP", OUTCOME_KILLED, "vistrel was ended by signal 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.signal);
        const auto [folder, station, tape] = oneTapeEndingBy(c.signal);
        const TapeResult result = runTape(station, tape, vistrelVersion(station.vistrel));
        EXPECT_EQ(result.action, ACTION_RAN);
        EXPECT_EQ(result.outcome, c.outcome);
        EXPECT_EQ(result.reason, c.reason);
        EXPECT_EQ(result.exitStatus, -1);
        EXPECT_TRUE(fs::exists(folder / "work" / "temp" / "tape01" / "vistrel_console.txt"));
    }
}

// Console files that killed runs left behind go with the next run of the
// tape, and only those: a file a running worker holds stays, whatever the
// process ids say (a killed worker's id may have been given to another
// process, which kept its file for ever and made the killed-collection test
// fail now and then on a busy machine).
TEST(TapeRun, LeftConsoleFilesGoWhenNoRunHoldsThemWhateverTheirProcessIds) {
    const auto [folder, station, tape] = oneTapeEndingBy("TERM");
    const fs::path output = folder / "work" / "temp" / "tape01";
    const fs::path reused = output / "vistrel_console.txt.run.1";  // process 1 runs, but holds no console file
    const fs::path gone = output / "vistrel_console.txt.run.4194999";
    const fs::path held = output / "vistrel_console.txt.run.2";  // held by this test, as by a running worker
    for (const fs::path& file : {reused, gone, held}) testing_support::writeFile(file, "a run's output");
    const int holder = ::open(held.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    runTape(station, tape, vistrelVersion(station.vistrel));
    EXPECT_FALSE(fs::exists(reused));
    EXPECT_FALSE(fs::exists(gone));
    EXPECT_TRUE(fs::exists(held)) << "a running worker's file stays";
    EXPECT_TRUE(fs::exists(output / "vistrel_console.txt"));
    ::close(holder);
    for (const auto& entry : fs::directory_iterator(output))
        EXPECT_EQ(entry.path().filename().string().find(".new"), std::string::npos) << entry.path();
}

// The console file is made under a name of its own first, which holds this
// worker's process id: a FIFO planted there blocked the job for ever, a link
// there was written through. Whatever stands there is replaced.
TEST(TapeRun, WhatStandsAtTheConsoleFilesFirstNameIsReplacedNeverOpened) {
    const struct {
        const char* what;
        void (*plant)(const fs::path& at, const fs::path& outside);
    } cases[] = {
        {"FIFO", [](const fs::path& at, const fs::path&) { ASSERT_EQ(::mkfifo(at.c_str(), 0644), 0); }},
        {"link", [](const fs::path& at, const fs::path& outside) { fs::create_symlink(outside, at); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto [folder, station, tape] = oneTapeEndingBy("TERM");
        const fs::path output = folder / "work" / "temp" / "tape01";
        fs::create_directories(output);
        const fs::path outside = folder / "outside.txt";
        testing_support::writeFile(outside, "not the batch's");
        const fs::path making = output / ("vistrel_console.txt.run." + std::to_string(::getpid()) + ".new");
        c.plant(making, outside);
        const TapeResult result = runTape(station, tape, vistrelVersion(station.vistrel));
        EXPECT_EQ(result.action, ACTION_RAN) << result.reason;
        EXPECT_EQ(testing_support::readFile(outside), "not the batch's");
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(output / "vistrel_console.txt")));
        EXPECT_FALSE(fs::exists(fs::symlink_status(making)));
    }
}

}  // namespace
