/*
 * Computes SHA-256 digests, as hexadecimal text, of a string in memory or of a regular file. File
 * requests go through digestOf, which opens the file, feeds it piece by piece into a Sha256 and
 * closes it again. Bytes collect in a 64-byte block, and each full block is mixed into the eight
 * state words, so memory use does not grow with the file. A Sha256 serves one digest: add any
 * number of times, then finishHex once, because the padding changes the state.
 */
#include "util/content_digest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <vector>

namespace {

// The digest of bytes added in any pieces.
struct Sha256 {
    uint32_t state[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                         0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    unsigned char block[64] = {};
    // Bytes waiting in block; below 64 whenever add returns, since a full block is compressed at
    // once.
    size_t blockUsed = 0;
    uint64_t bytes = 0;
    void add(const unsigned char* data, size_t size);
    std::string finishHex();
};

constexpr uint32_t ROUND_CONSTANTS[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// bits must lie in 1..31, as a shift by 32 is undefined; the calls here use 2 to 25.
uint32_t rotateRight(uint32_t value, int bits) { return (value >> bits) | (value << (32 - bits)); }

void compress(uint32_t state[8], const unsigned char block[64]) {
    uint32_t w[64];
    // Words are read high byte first whatever the machine's own byte order; the casts come before
    // the shifts so that a high byte is not shifted into the sign of an int.
    for (int i = 0; i < 16; ++i)
        w[i] = uint32_t(block[4 * i]) << 24 | uint32_t(block[4 * i + 1]) << 16 | uint32_t(block[4 * i + 2]) << 8 |
               uint32_t(block[4 * i + 3]);
    for (int i = 16; i < 64; ++i) {
        const uint32_t s0 = rotateRight(w[i - 15], 7) ^ rotateRight(w[i - 15], 18) ^ (w[i - 15] >> 3);
        const uint32_t s1 = rotateRight(w[i - 2], 17) ^ rotateRight(w[i - 2], 19) ^ (w[i - 2] >> 10);
        // Sums here and in the rounds wrap modulo 2^32, as SHA-256 requires; the words must stay
        // unsigned and 32 bits wide.
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4], f = state[5], g = state[6],
             h = state[7];
    for (int i = 0; i < 64; ++i) {
        const uint32_t s1 = rotateRight(e, 6) ^ rotateRight(e, 11) ^ rotateRight(e, 25);
        const uint32_t choice = (e & f) ^ (~e & g);
        const uint32_t t1 = h + s1 + choice + ROUND_CONSTANTS[i] + w[i];
        const uint32_t s0 = rotateRight(a, 2) ^ rotateRight(a, 13) ^ rotateRight(a, 22);
        const uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
        const uint32_t t2 = s0 + majority;
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    // The rounds' result is added to the old state, not put in its place, which chains each block
    // to all those before it.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
}

// The open regular file at path, or -1; a FIFO or device is not waited on.
int openRegular(const std::filesystem::path& path, off_t& size) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat info {};
    // The type is checked on the open descriptor, so the answer holds for the very file that is
    // read, even if the path is given to another one meanwhile.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return -1;
    }
    size = info.st_size;
    return fd;
}

// Adds count bytes from offset (all to the end when count is negative); false on a read error.
bool addRange(Sha256& digest, int fd, off_t offset, off_t count) {
    std::vector<unsigned char> buffer(1 << 16);
    while (count != 0) {
        const size_t want = count < 0 ? buffer.size() : std::min(buffer.size(), static_cast<size_t>(count));
        // pread takes its own offset, so the two ranges of endsDigest need no seek; an interrupted
        // read is repeated at the same offset.
        const ssize_t got = ::pread(fd, buffer.data(), want, offset);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        // End of file is the normal end for a negative count, but a failure for a counted range.
        if (got == 0) return count < 0;  // the file is shorter than it was
        digest.add(buffer.data(), static_cast<size_t>(got));
        offset += got;
        // A negative count stays as it is, so that only the end of the file or an error ends the
        // loop.
        if (count > 0) count -= got;
    }
    return true;
}

std::optional<std::string> digestOf(const std::filesystem::path& path, bool endsOnly) {
    off_t size = 0;
    const int fd = openRegular(path, size);
    if (fd < 0) return std::nullopt;
    Sha256 digest;
    const off_t end = static_cast<off_t>(DIGEST_END_BYTES);
    // With 1 MiB per end, a 3 MiB file gives bytes 0 to 1 MiB and 2 to 3 MiB; at 2 MiB or less the
    // ends would meet or overlap, so the file is read once through.
    const bool read = !endsOnly || size <= 2 * end
                          ? addRange(digest, fd, 0, -1)
                          : addRange(digest, fd, 0, end) && addRange(digest, fd, size - end, end);
    ::close(fd);
    if (!read) return std::nullopt;
    return digest.finishHex();
}

void Sha256::add(const unsigned char* data, size_t size) {
    bytes += size;
    while (size > 0) {
        // With 60 bytes waiting and 10 added, 4 fill the block, it is compressed, and the other 6
        // start the next one.
        const size_t take = std::min(size, sizeof block - blockUsed);
        std::copy(data, data + take, block + blockUsed);
        blockUsed += take;
        data += take;
        size -= take;
        if (blockUsed == sizeof block) {
            compress(state, block);
            blockUsed = 0;
        }
    }
}

std::string Sha256::finishHex() {
    // Taken before the padding, because add counts the padding bytes too. For 3 bytes of data:
    // 0x80, 52 zeros and the 8 length bytes fill one block. With 60 bytes waiting, the zeros run
    // on into a second block.
    const uint64_t bits = bytes * 8;
    const unsigned char one = 0x80, zero = 0;
    add(&one, 1);
    while (blockUsed != 56) add(&zero, 1);
    unsigned char length[8];
    for (int i = 0; i < 8; ++i) length[i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
    add(length, 8);
    static const char* DIGITS = "0123456789abcdef";
    std::string hex;
    for (const uint32_t word : state)
        for (int shift = 28; shift >= 0; shift -= 4) hex += DIGITS[(word >> shift) & 0xf];
    return hex;
}

}  // namespace

std::string sha256Hex(const std::string& data) {
    Sha256 digest;
    digest.add(reinterpret_cast<const unsigned char*>(data.data()), data.size());
    return digest.finishHex();
}

std::optional<std::string> contentDigest(const std::filesystem::path& path) { return digestOf(path, false); }

std::optional<std::string> endsDigest(const std::filesystem::path& path) { return digestOf(path, true); }
