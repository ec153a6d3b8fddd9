#pragma once
// Starting the programs a collection runs (vistrel, GNU parallel, sbatch) and
// waiting for them. Arguments go to the program as they are, never through a
// shell.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

struct ChildOptions {
    std::filesystem::path outputFile;      // non-empty: standard output and error go to this file (made anew)
    int stdinFd = -1;                      // >= 0: the child's standard input
    int stdoutFd = -1;                     // >= 0: the child's standard output (when outputFile is empty)
    bool discardErrors = false;            // standard error to /dev/null (when outputFile is empty)
    std::vector<std::string> environment;  // "NAME=value" entries the child gets beside this process's own
    int stderrFd = -1;                     // >= 0: the child's standard error (when outputFile is empty)
    // The signal the child gets when the process that started it ends (0: none),
    // so that a killed collection leaves no run behind.
    int parentDeathSignal = 0;
};

// Starts program (a path, or a name looked up in PATH) with args. Returns the
// child's id, or -1 with error set when it could not be started.
pid_t startChild(const std::string& program, const std::vector<std::string>& args, const ChildOptions& options,
                 std::string& error);

struct ChildEnd {
    int exitStatus = -1;  // 0..255 when it exited
    int signal = 0;       // the signal that ended it, 0 when it exited
};

// Waits for the child (retrying on interruption).
ChildEnd waitForChild(pid_t child);

// Runs program with args and returns its standard output; ok is false when it
// could not be started or did not exit with 0. Its standard error goes to
// *errors when given (sbatch says there why it refused a job), else it is
// discarded.
std::string outputOf(const std::string& program, const std::vector<std::string>& args, bool& ok,
                     std::string* errors = nullptr);

// Marks this process to get signal when its parent ends (see ChildOptions).
void endWithParent(int signal);

// Whether program is found (a path that is executable, or a name in PATH).
bool programAvailable(const std::string& program);
