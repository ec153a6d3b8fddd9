/*
 * Classifies paths by file mode and reads regular files whole, up to a byte limit. Reading tests
 * the mode twice: by name before opening, then on the open descriptor, which stays with one file
 * whatever happens to the name. A failure at any step gives nullopt, not partial content.
 */
#include "util/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

bool statOf(const std::string& path, struct stat& info) { return ::stat(path.c_str(), &info) == 0; }

}  // namespace

bool nothingAt(const std::string& path) {
    struct stat info;
    // ENOTDIR means that a parent in the path is not a folder. Other errors, such as EACCES, leave
    // the question open and give false.
    return ::lstat(path.c_str(), &info) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

bool isRegularFile(const std::string& path) {
    struct stat info;
    return statOf(path, info) && S_ISREG(info.st_mode);
}

bool isSpecialFile(const std::string& path) {
    struct stat info;
    return statOf(path, info) && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode);
}

std::optional<std::string> readRegularFile(const std::string& path, std::size_t limit) {
    if (!isRegularFile(path)) return std::nullopt;
    // Should the name have been replaced by a FIFO since, O_NONBLOCK keeps the
    // open from waiting for a writer, and the check below refuses it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat info;
    std::optional<std::string> content;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        // Made before the first read, so that an empty file gives an empty string, not nullopt.
        content.emplace();
        char buffer[65536];
        for (;;) {
            const ssize_t count = ::read(fd, buffer, sizeof buffer);
            // Tested before appending: with limit 10 and 8 bytes held, a read of 3 drops
            // everything.
            if (count > 0 && content->size() + static_cast<size_t>(count) > limit) {
                content.reset();
                break;
            } else if (count > 0) {
                content->append(buffer, static_cast<size_t>(count));
            } else if (count == 0) {
                break;
            } else if (errno != EINTR) {
                content.reset();
                break;
            }
        }
    }
    ::close(fd);
    return content;
}
