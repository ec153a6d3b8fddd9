/*
 * Checks the report composed for a fatal error and how a process ends when an exception escapes a
 * thread. The text tests go through reportFor and compare exact strings, colour codes included.
 * NO_COLOR belongs to the whole process, so each of them sets or clears it before composing. The
 * death tests install the termination handling in a child process, because it ends the process it
 * runs in.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

#include <opencv2/core.hpp>

#include "run/failure_report.h"

namespace {

std::string reportFor(const std::exception* error, std::size_t size = 2048) {
    // The filler makes a missing terminator visible: the returned string would then carry x's or
    // be one character too long.
    std::string buffer(size, 'x');
    composeFailureReport(buffer.data(), size, "vistrel", "scanning the video", error);
    return buffer.c_str();
}

TEST(FailureReport, SaysWhatRanOutOrWhatFailed) {
    ::unsetenv("NO_COLOR");  // the default console, whatever the shell running the tests asks for
    const std::string memory =
        "\e[91mvistrel ran out of memory while scanning the video; free memory or raise the limit (ulimit -v) and "
        "run again.\e[0m\n";
    const std::bad_alloc noMemory;
    EXPECT_EQ(reportFor(&noMemory), memory);
    // The library's own out-of-memory code must give the same text as std::bad_alloc, without the
    // exception's message.
    const cv::Exception libraryNoMemory(cv::Error::StsNoMem, "Failed to allocate 1 bytes", "f", "file", 1);
    EXPECT_EQ(reportFor(&libraryNoMemory), memory);

    const std::string thread = "\e[91mvistrel could not start a thread while scanning the video (";
    const std::string threadAdvice = "); free memory or raise the limits (ulimit -v, ulimit -u) and run again.\e[0m\n";
    // The wording of what() depends on the standard library, so the expected text takes it from
    // the exception.
    const std::system_error noThread(std::make_error_code(std::errc::resource_unavailable_try_again), "thread");
    EXPECT_EQ(reportFor(&noThread), thread + noThread.what() + threadAdvice);
    // This type carries no error code, so only its message can mark it as a thread failure.
    const std::runtime_error poolThread("pthread_create has failed: Resource temporarily unavailable");
    EXPECT_EQ(reportFor(&poolThread), thread + poolThread.what() + threadAdvice);

    const std::runtime_error other("disk on fire");
    EXPECT_EQ(reportFor(&other), "\e[91mvistrel stopped while scanning the video: disk on fire\e[0m\n");
    EXPECT_EQ(reportFor(nullptr), "\e[91mvistrel stopped while scanning the video.\e[0m\n");
    // A text too long for the buffer is cut, but the colour still ends with the line.
    const std::runtime_error longText(std::string(5000, 'w'));
    const std::string cut = reportFor(&longText, 100);
    // A buffer of 100 holds 99 characters and the terminator; the last 5 are the colour reset and
    // the line feed.
    EXPECT_EQ(cut.size(), 99u);
    EXPECT_EQ(cut.substr(cut.size() - 5), "\e[0m\n");
}

TEST(FailureReport, NoColourLeavesOutTheRed) {
    ::setenv("NO_COLOR", "1", 1);
    const std::runtime_error other("disk on fire");
    EXPECT_EQ(reportFor(&other), "vistrel stopped while scanning the video: disk on fire\n");
    const std::runtime_error longText(std::string(5000, 'w'));
    const std::string cut = reportFor(&longText, 100);
    EXPECT_EQ(cut.size(), 99u);
    // Without colour only the line feed has to be kept at the end, so the cut text runs right up
    // to it.
    EXPECT_EQ(cut.substr(cut.size() - 2), "w\n");
    ::setenv("NO_COLOR", "", 1);
    EXPECT_EQ(reportFor(&other), "\e[91mvistrel stopped while scanning the video: disk on fire\e[0m\n");
    ::unsetenv("NO_COLOR");
}

TEST(FailureReportDeathTest, AnErrorOnAnotherThreadEndsWith255AndTheReport) {
    // This style runs the test program anew for each death test instead of continuing in a plain
    // fork, which matters once threads are involved.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    static const char* stage = "scanning the video";
    // An exception leaving a thread's function calls std::terminate, which by default aborts with
    // a signal. ExitedWithCode accepts only a normal exit, so the default ending would fail here.
    EXPECT_EXIT(
        {
            reportTerminationAs("vistrel", &stage);
            std::thread([] {
                throw std::runtime_error("pthread_create has failed: Resource temporarily unavailable");
            }).join();
        },
        testing::ExitedWithCode(255), "vistrel could not start a thread while scanning the video");
    // Another program name and error type show that the report follows both.
    EXPECT_EXIT(
        {
            reportTerminationAs("vistrel_areas", &stage);
            std::thread([] { throw std::bad_alloc(); }).join();
        },
        testing::ExitedWithCode(255), "vistrel_areas ran out of memory while scanning the video");
}

}  // namespace
