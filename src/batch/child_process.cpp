/*
 * Starts child programs with fork and exec, tells the caller when a start failed, and collects the
 * child's end and, on request, its output. startChild prepares arguments, environment and output
 * file before it forks, then blocks on a pipe until the child has either become the program or
 * sent back an errno. An id it returns must go to waitForChild, or the ended child stays a zombie.
 * outputOf joins the two and reads the streams to their end before it waits. Descriptors passed in
 * ChildOptions remain the caller's to close.
 */
#include "batch/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>

#include "util/atomic_file.h"

namespace {

constexpr const char* CANNOT_START = "cannot start ";
constexpr const char* CANNOT_CREATE = "cannot create ";

// This process's environment with the entries given, each taking the place
// of one of the same name; made before the fork, as the child may only exec.
std::vector<std::string> environmentWith(const std::vector<std::string>& entries) {
    std::vector<std::string> environment;
    // The '=' stays in the name, so "PATH=" does not match "PATHEXT=". For an entry without '=',
    // npos + 1 wraps to 0 and the name is empty.
    const auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=') + 1); };
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string existing = *entry;
        bool replaced = false;
        for (const std::string& given : entries) replaced = replaced || nameOf(given) == nameOf(existing);
        if (!replaced) environment.push_back(existing);
    }
    environment.insert(environment.end(), entries.begin(), entries.end());
    return environment;
}

// Everything that can be read from fd until its end.
std::string readAll(int fd) {
    std::string text;
    char buffer[4096];
    ssize_t got;
    // On a pipe, 0 comes once all copies of the write end are closed, so the caller must close its
    // own copy first. An interrupted read is repeated; another error ends the loop with the text
    // read so far.
    while ((got = ::read(fd, buffer, sizeof buffer)) != 0) {
        if (got < 0) {
            if (errno == EINTR) continue;
            break;
        }
        text.append(buffer, static_cast<size_t>(got));
    }
    return text;
}

}  // namespace

void endWithParent(int signal) {
    // Taken before the mark is set, so that a parent ending in between shows as a changed id.
    const pid_t parent = ::getppid();
    ::prctl(PR_SET_PDEATHSIG, signal);
    // The parent may have ended before the mark was set.
    if (::getppid() != parent) ::raise(signal);
}

pid_t startChild(const std::string& program, const std::vector<std::string>& args, const ChildOptions& options,
                 std::string& error) {
    // Holds the caller's descriptor or one opened here for outputFile; comparing it with
    // options.stdoutFd later tells which of them to close.
    int outFd = options.stdoutFd;
    if (!options.outputFile.empty()) {
        // A new file, never what a link or FIFO at the name leads to.
        outFd = replaceWithEmptyFile(options.outputFile.string());
        if (outFd < 0) {
            error = CANNOT_CREATE + options.outputFile.string() + ": " + std::strerror(errno);
            return -1;
        }
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    // envp points into these strings, so the vector has to live until the child has called exec.
    const std::vector<std::string> environment = environmentWith(options.environment);
    std::vector<char*> envp;
    for (const std::string& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    // The exec failure is reported through a pipe that closes on a successful exec.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        error = CANNOT_START + program + ": " + std::strerror(errno);
        if (outFd >= 0 && outFd != options.stdoutFd) ::close(outFd);
        return -1;
    }
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(report[0]);
        // A fork clears this mark, so the child has to set it itself. If the parent is already
        // gone the signal would never come, hence the check against the id taken before the fork.
        if (options.parentDeathSignal != 0) {
            ::prctl(PR_SET_PDEATHSIG, options.parentDeathSignal);
            if (::getppid() != parent) ::_exit(127);
        }
        // The copies dup2 makes do not carry close-on-exec, so pipe ends opened with O_CLOEXEC
        // still reach the program as its standard streams.
        if (options.stdinFd >= 0) ::dup2(options.stdinFd, STDIN_FILENO);
        if (outFd >= 0) {
            ::dup2(outFd, STDOUT_FILENO);
            if (!options.outputFile.empty()) ::dup2(outFd, STDERR_FILENO);
        }
        if (options.stderrFd >= 0 && options.outputFile.empty()) ::dup2(options.stderrFd, STDERR_FILENO);
        if (options.discardErrors && options.outputFile.empty()) {
            const int devNull = ::open("/dev/null", O_WRONLY);
            if (devNull >= 0) ::dup2(devNull, STDERR_FILENO);
        }
        ::execvpe(program.c_str(), argv.data(), envp.data());
        // Reached only when exec failed. errno is saved before another call can change it, and
        // _exit leaves the parent's copied stdio buffers and exit handlers alone.
        const int code = errno;
        (void)!::write(report[1], &code, sizeof code);
        ::_exit(127);
    }
    ::close(report[1]);
    if (outFd >= 0 && outFd != options.stdoutFd) ::close(outFd);
    if (child < 0) {
        error = CANNOT_START + program + ": " + std::strerror(errno);
        ::close(report[0]);
        return -1;
    }
    int code = 0;
    ssize_t got;
    // A successful exec closes the write end and gives 0 bytes; a missing program gives the bytes
    // of ENOENT.
    do got = ::read(report[0], &code, sizeof code);
    while (got < 0 && errno == EINTR);
    ::close(report[0]);
    if (got == sizeof code) {
        // The failed child has to be reaped here, as the caller gets no id to wait for.
        waitForChild(child);
        error = CANNOT_START + program + ": " + std::strerror(code);
        return -1;
    }
    return child;
}

// Exit code 3 gives {3, 0}, death by SIGKILL gives {-1, 9}, and a failed waitpid gives the
// defaults {-1, 0}.
ChildEnd waitForChild(pid_t child) {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return {};
    }
    ChildEnd end;
    if (WIFEXITED(status)) end.exitStatus = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) end.signal = WTERMSIG(status);
    return end;
}

std::string outputOf(const std::string& program, const std::vector<std::string>& args, bool& ok, std::string* errors) {
    ok = false;
    int out[2], err[2] = {-1, -1};
    if (::pipe2(out, O_CLOEXEC) != 0) return "";
    if (errors && ::pipe2(err, O_CLOEXEC) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        return "";
    }
    ChildOptions options;
    options.stdoutFd = out[1];
    options.stderrFd = err[1];
    options.discardErrors = !errors;
    std::string error;
    // Right after this the parent closes its write ends; while they were open readAll would never
    // see the end of the streams.
    const pid_t child = startChild(program, args, options, error);
    ::close(out[1]);
    if (errors) ::close(err[1]);
    std::string text;
    if (child > 0) {
        // Both streams at once: a child that fills one pipe while the other
        // is read would wait for ever.
        std::thread errorReader;
        if (errors) errorReader = std::thread([&] { *errors = readAll(err[0]); });
        text = readAll(out[0]);
        if (errorReader.joinable()) errorReader.join();
        // Waiting comes after reading, because a child blocked on a full pipe would not exit. A
        // child ended by a signal has exitStatus -1, so ok stays false.
        ok = waitForChild(child).exitStatus == 0;
    } else if (errors) {
        *errors = error;
    }
    ::close(out[0]);
    if (errors) ::close(err[0]);
    return text;
}

bool programAvailable(const std::string& program) {
    // A name with a slash is a path and skips PATH, the same rule execvpe follows.
    if (program.find('/') != std::string::npos) return ::access(program.c_str(), X_OK) == 0;
    const char* path = std::getenv("PATH");
    std::istringstream folders(path ? path : "");
    std::string folder;
    while (std::getline(folders, folder, ':'))
        if (!folder.empty() && ::access((folder + "/" + program).c_str(), X_OK) == 0) return true;
    return false;
}
