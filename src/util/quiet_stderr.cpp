/*
 * Points descriptor 2 at /dev/null while a callback runs and puts it back afterwards; if the
 * switch cannot be made, the callback runs with its messages visible.
 */
#include "util/quiet_stderr.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

void withLibraryErrorsSilenced(const std::function<void()>& work) {
    if (std::getenv("OPENCV_LOG_LEVEL") != nullptr) {
        work();
        return;
    }
    std::fflush(stderr);
    const int saved = ::dup(STDERR_FILENO);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved < 0 || null < 0 || ::dup2(null, STDERR_FILENO) < 0) {
        if (saved >= 0) ::close(saved);
        if (null >= 0) ::close(null);
        work();
        return;
    }
    ::close(null);
    // A destructor does the restoring, so it also happens when work throws.
    struct Restore {
        int saved;
        ~Restore() {
            std::fflush(stderr);
            ::dup2(saved, STDERR_FILENO);
            ::close(saved);
        }
    } restore{saved};
    work();
}
