#include "run/failure_report.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <system_error>

#include <opencv2/core.hpp>

#include "util/colour_choice.h"
#include "util/console_colours.h"

namespace {

// At file scope because the handler that reads them is a plain function
// without arguments (std::set_terminate). Owner: reportTerminationAs, which
// runGuarded calls at the start of every run, sets the program, the stage it
// points to and consoleErrors; terminateWithReport only reads them.
const char* terminatingProgram = "";
const char* const* terminatingStage = nullptr;
// Owner: terminateWithReport; several threads may fail at once, and the first
// that sets it is the one that reports.
std::atomic<bool> terminating{false};
// Standard error as the program got it: while a library's own printing is
// silenced (quiet_stderr.h), descriptor 2 leads to /dev/null for a moment.
int consoleErrors = STDERR_FILENO;

bool outOfMemory(const std::exception& error) {
    if (dynamic_cast<const std::bad_alloc*>(&error)) return true;
    const auto* libraryError = dynamic_cast<const cv::Exception*>(&error);
    return libraryError && libraryError->code == cv::Error::StsNoMem;
}

bool noThread(const std::exception& error) {
    const auto* systemError = dynamic_cast<const std::system_error*>(&error);
    if (systemError && systemError->code() == std::errc::resource_unavailable_try_again) return true;
    // The thread pool of the image library reports a failed start so.
    return std::strstr(error.what(), "pthread_create") != nullptr;
}

void append(char* buffer, std::size_t size, const char* text) {
    const std::size_t used = std::strlen(buffer);
    if (used + 1 < size) std::strncat(buffer, text, size - used - 1);
}

[[noreturn]] void terminateWithReport() {
    // Several threads may fail at once: one reports, the others wait for the end.
    if (terminating.exchange(true))
        for (;;) ::pause();
    char report[2048];
    const char* stage = terminatingStage ? *terminatingStage : "";
    try {
        if (const std::exception_ptr current = std::current_exception()) std::rethrow_exception(current);
        composeFailureReport(report, sizeof report, terminatingProgram, stage, nullptr);
    } catch (const std::exception& error) {
        composeFailureReport(report, sizeof report, terminatingProgram, stage, &error);
    } catch (...) {
        composeFailureReport(report, sizeof report, terminatingProgram, stage, nullptr);
    }
    std::fflush(stdout);
    for (std::size_t at = 0, left = std::strlen(report); left > 0;) {
        const ssize_t written = ::write(consoleErrors, report + at, left);
        if (written <= 0) break;
        at += static_cast<std::size_t>(written);
        left -= static_cast<std::size_t>(written);
    }
    ::_exit(255);
}

}  // namespace

void composeFailureReport(char* buffer, std::size_t size, const char* program, const char* stage,
                          const std::exception* error) {
    if (size == 0) return;
    buffer[0] = '\0';
    // Written past the streams (by the terminate handler, or when no memory
    // is left for them), so the choice of colours is made here too.
    const bool colours = !coloursRefused(std::getenv("NO_COLOR"));
    if (colours) append(buffer, size, RED);
    append(buffer, size, program);
    if (error && outOfMemory(*error)) {
        append(buffer, size, OUT_OF_MEMORY);
        append(buffer, size, stage);
        append(buffer, size, MEMORY_ADVICE);
    } else if (error && noThread(*error)) {
        append(buffer, size, NO_THREAD);
        append(buffer, size, stage);
        append(buffer, size, " (");
        append(buffer, size, error->what());
        append(buffer, size, ")");
        append(buffer, size, THREAD_ADVICE);
    } else {
        append(buffer, size, STOPPED_WHILE);
        append(buffer, size, stage);
        append(buffer, size, error ? ": " : ".");
        if (error) append(buffer, size, error->what());
    }
    // The colour's end and the line feed fit even when the text was cut.
    const std::size_t tail = (colours ? std::strlen(END) : 0) + 1;
    if (std::strlen(buffer) + tail >= size) buffer[size > tail ? size - tail - 1 : 0] = '\0';
    if (colours) append(buffer, size, END);
    append(buffer, size, "\n");
}

void reportTerminationAs(const char* program, const char* const* stage) {
    terminatingProgram = program;
    terminatingStage = stage;
    const int copy = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    if (copy >= 0) consoleErrors = copy;
    std::set_terminate(terminateWithReport);
}
