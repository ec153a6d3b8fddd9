#pragma once
// Reading the files a run is given, only when they are ordinary files: a FIFO,
// socket or device under an input's name would block the run or act on the
// device, so it is refused without being opened.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// The reports' words for an input that cannot be read, after its path.
inline constexpr const char* CANNOT_BE_OPENED = " cannot be found or opened.";
inline constexpr const char* NOT_VALID_JSON = " is not valid JSON: ";

// True when nothing is at path: no file, folder or link (a link is something,
// wherever it leads). For the messages that tell a missing file from one that
// cannot be read.
bool nothingAt(const std::string& path);

// True when path, with links followed, names a regular file.
bool isRegularFile(const std::string& path);

// True when path exists, with links followed, but is neither a regular file
// nor a folder (a FIFO, a socket, a device).
bool isSpecialFile(const std::string& path);

// The whole content of the regular file at path (links followed); nullopt when
// it is missing, not a regular file, longer than limit bytes or cannot be read.
std::optional<std::string> readRegularFile(const std::string& path, std::size_t limit = SIZE_MAX);
