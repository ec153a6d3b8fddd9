#include "util/atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <set>

#include "util/console_colours.h"
#include "util/printed_warnings.h"

namespace {

constexpr const char* UNWRITABLE_WARNING = "Warning: cannot write ";

bool writeAll(int fd, const std::string& content) {
    const char* data = content.data();
    size_t left = content.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, left);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += written;
        left -= static_cast<size_t>(written);
    }
    return true;
}

// The temporary file beside path: its name with ".tmp.<pid>" added, the name
// shortened where needed so that it still fits a folder entry (a file whose own
// name is near the limit must not become unwritable).
std::string temporaryPathFor(const std::string& path) {
    const std::string suffix = ".tmp." + std::to_string(::getpid());
    const size_t nameStart = path.find_last_of('/') + 1;  // 0 without a folder
    const size_t nameLength = path.size() - nameStart;
    const size_t limit = NAME_MAX - suffix.size();
    return path.substr(0, nameStart + std::min(nameLength, limit)) + suffix;
}

}  // namespace

bool writeFileAtomically(const std::string& path, const std::string& content, std::string* errorText) {
    const std::string temporary = temporaryPathFor(path);
    auto fail = [&](const char* what) {
        if (errorText) *errorText = std::string(what) + ": " + std::strerror(errno);
        return false;
    };
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return fail("cannot create");
    const bool written = writeAll(fd, content) && ::fsync(fd) == 0;
    const int savedErrno = errno;
    ::close(fd);
    if (!written) {
        ::unlink(temporary.c_str());
        errno = savedErrno;
        return fail("cannot write");
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const int renameErrno = errno;
        ::unlink(temporary.c_str());
        errno = renameErrno;
        return fail("cannot replace");
    }
    return true;
}

void warnUnwritableOnce(const std::string& path) {
    static std::mutex guard;
    static std::set<std::string> warned;
    std::lock_guard<std::mutex> lock(guard);
    if (warned.insert(path).second) printWarning(std::cerr, RED + (UNWRITABLE_WARNING + path) + END + "\n");
}

bool appendToFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::app);
    if (out) out << text;
    if (out) out.flush();
    if (!out) {
        warnUnwritableOnce(path);
        return false;
    }
    return true;
}
