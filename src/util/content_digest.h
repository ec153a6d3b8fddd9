#pragma once
// Digests of file content (SHA-256), for telling a file whose content changed
// from one that was only touched, copied or checked out again.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

// SHA-256 of data, as 64 lower-case hexadecimal digits.
std::string sha256Hex(const std::string& data);

// The part of a large file that endsDigest reads at each end.
inline constexpr size_t DIGEST_END_BYTES = 1 << 20;

// SHA-256 of the whole content of the regular file at path (links followed);
// nullopt when it is not a regular file or cannot be read. Never blocks on a
// FIFO or device.
std::optional<std::string> contentDigest(const std::filesystem::path& path);

// SHA-256 of the first and the last DIGEST_END_BYTES of the regular file (the
// whole content when it is at most twice that long), as contentDigest reads
// it: a cheap check of a video of gigabytes, whose size is compared as well.
std::optional<std::string> endsDigest(const std::filesystem::path& path);
