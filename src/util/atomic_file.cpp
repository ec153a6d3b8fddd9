#include "util/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>
#include <random>
#include <set>

#include "util/console_colours.h"
#include "util/printed_warnings.h"

namespace {

constexpr const char* UNWRITABLE_WARNING = "Warning: cannot write ";
constexpr char TEMPORARY_MARK[] = ".tmp.";
constexpr size_t TEMPORARY_LETTERS = 12;
constexpr int CREATION_ATTEMPTS = 100;

// The paths already reported by warnUnwritableOnce in this run; a new run in
// the same process starts with none (forgetUnwritableWarnings, called by
// resetProgramState). Owner: those two functions. At file scope, under a
// mutex, because every part of a run that writes files warns through them,
// the picture writer's threads too, and util cannot see the program state.
std::mutex warnedGuard;
std::set<std::string> warnedPaths;

bool writeAll(int fd, const char* data, size_t left) {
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

// Random letters for the name of a temporary file, drawn from the standard
// library's non-deterministic source, so that nobody can plant a file or link
// under that name beforehand.
std::string randomLetters(size_t count) {
    static constexpr char LETTERS[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device source;
    std::uniform_int_distribution<size_t> pick(0, sizeof LETTERS - 2);
    std::string letters(count, ' ');
    for (char& letter : letters) letter = LETTERS[pick(source)];
    return letters;
}

// A temporary file beside path, created exclusively (never an existing file,
// never through a link) with the given mode: its name with ".tmp." and random
// letters added, the name shortened where needed so that it still fits a
// folder entry (a file whose own name is near the limit must not become
// unwritable). Returns the open descriptor, or -1 with errno set.
int createTemporaryFor(const std::string& path, std::string& temporary, mode_t mode = 0644) {
    const size_t nameStart = path.find_last_of('/') + 1;  // 0 without a folder
    const size_t nameLength = path.size() - nameStart;
    const size_t limit = NAME_MAX - (sizeof TEMPORARY_MARK - 1) - TEMPORARY_LETTERS;
    const std::string stem = path.substr(0, nameStart + std::min(nameLength, limit)) + TEMPORARY_MARK;
    for (int attempt = 0; attempt < CREATION_ATTEMPTS; ++attempt) {
        temporary = stem + randomLetters(TEMPORARY_LETTERS);
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

// Makes a finished rename lasting: the folder entry itself is flushed.
void syncFolderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// The steps of writeFileAtomically; flushed says whether the file and its
// folder entry are flushed to disk.
bool replaceFile(const std::string& path, const void* data, size_t size, bool flushed, mode_t mode,
                 std::string* errorText) {
    std::string temporary;
    auto fail = [&](const char* what) {
        if (errorText) *errorText = std::string(what) + ": " + std::strerror(errno);
        return false;
    };
    const int fd = createTemporaryFor(path, temporary, mode);
    if (fd < 0) return fail("cannot create");
    const bool written = writeAll(fd, static_cast<const char*>(data), size) && (!flushed || ::fsync(fd) == 0);
    int failure = errno;
    // A write-back error can show only at the close.
    const bool closed = ::close(fd) == 0;
    if (written && !closed) failure = errno;
    if (!written || !closed) {
        ::unlink(temporary.c_str());
        errno = failure;
        return fail("cannot write");
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const int renameErrno = errno;
        ::unlink(temporary.c_str());
        errno = renameErrno;
        return fail("cannot replace");
    }
    if (flushed) syncFolderOf(path);
    return true;
}

}  // namespace

bool writeFileAtomically(const std::string& path, const std::string& content, std::string* errorText) {
    return replaceFile(path, content.data(), content.size(), true, 0644, errorText);
}

bool replaceFileUnflushed(const std::string& path, const void* data, std::size_t size, std::string* errorText) {
    return replaceFile(path, data, size, false, 0666, errorText);
}

int replaceWithEmptyFile(const std::string& path, std::string* errorText) {
    std::string temporary;
    const int fd = createTemporaryFor(path, temporary);
    if (fd >= 0 && ::rename(temporary.c_str(), path.c_str()) == 0) return fd;
    if (errorText) *errorText = std::string(fd < 0 ? "cannot create" : "cannot replace") + ": " + std::strerror(errno);
    if (fd >= 0) {
        const int renameErrno = errno;
        ::close(fd);
        ::unlink(temporary.c_str());
        errno = renameErrno;
    }
    return -1;
}

bool beginGrowingFile(GrowingFile& file, const std::string& path) {
    file.path = path;
    file.fd = createTemporaryFor(path, file.temporary);
    if (file.fd < 0) file.temporary.clear();  // not ours to remove
    file.failed = file.fd < 0;
    file.error = file.failed ? errno : 0;
    return !file.failed;
}

bool appendToGrowingFile(GrowingFile& file, const std::string& text) {
    if (file.failed) return false;
    if (!writeAll(file.fd, text.data(), text.size())) {
        file.failed = true;
        file.error = errno;
    }
    return !file.failed;
}

bool finishGrowingFile(GrowingFile& file, std::string* errorText) {
    auto fail = [&](const char* what) {
        if (!file.failed) file.error = errno;
        if (errorText) *errorText = std::string(what) + ": " + std::strerror(file.error);
        if (file.fd >= 0) ::close(file.fd);
        file.fd = -1;
        if (!file.temporary.empty()) ::unlink(file.temporary.c_str());
        file.failed = true;
        return false;
    };
    if (file.fd < 0) return fail("cannot create");
    if (file.failed) return fail("cannot write");
    file.error = 0;
    if (::fsync(file.fd) != 0) return fail("cannot write");
    const int fd = file.fd;
    file.fd = -1;
    if (::close(fd) != 0) return fail("cannot write");
    if (::rename(file.temporary.c_str(), file.path.c_str()) != 0) return fail("cannot replace");
    syncFolderOf(file.path);
    return true;
}

void warnUnwritableOnce(const std::string& path, const char* reason) {
    std::lock_guard<std::mutex> lock(warnedGuard);
    if (warnedPaths.insert(path).second)
        printWarning(std::cerr, RED + (UNWRITABLE_WARNING + path + reason) + END + "\n");
}

void forgetUnwritableWarnings() {
    std::lock_guard<std::mutex> lock(warnedGuard);
    warnedPaths.clear();
}

bool appendToFile(const std::string& path, const std::string& text) {
    // A device is not even opened (opening some acts on them); should one, or
    // a FIFO, take the name's place after the look, O_NONBLOCK keeps the open
    // from waiting and the check after it refuses it.
    struct stat facts;
    const bool ordinaryOrMissing = ::lstat(path.c_str(), &facts) != 0 || S_ISREG(facts.st_mode);
    const int fd =
        ordinaryOrMissing
            ? ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666)
            : -1;
    const int openErrno = errno;
    const bool ordinary = fd >= 0 && ::fstat(fd, &facts) == 0 && S_ISREG(facts.st_mode);
    const bool written = ordinary && writeAll(fd, text.data(), text.size());
    const bool closed = fd < 0 || ::close(fd) == 0;
    if (written && closed) return true;
    // A link meets O_NOFOLLOW (ELOOP); a FIFO without a reader, or a socket,
    // refuses a non-blocking open (ENXIO).
    const bool noOrdinaryFile =
        !ordinaryOrMissing || (fd >= 0 && !ordinary) || (fd < 0 && (openErrno == ELOOP || openErrno == ENXIO));
    warnUnwritableOnce(path, noOrdinaryFile ? NOT_AN_ORDINARY_FILE : "");
    return false;
}

bool linkStandsAt(const std::string& path) {
    struct stat facts;
    return ::lstat(path.c_str(), &facts) == 0 && S_ISLNK(facts.st_mode);
}
