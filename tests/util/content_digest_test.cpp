// SHA-256 against the published test vectors, and the digests of files: the
// whole content, and the ends of a large file.

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "test_support.h"
#include "util/content_digest.h"

namespace fs = std::filesystem;

namespace {

TEST(ContentDigest, Sha256GivesThePublishedDigests) {
    const struct {
        std::string data;
        const char* digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        // 56 bytes: the length no longer fits in the first block.
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    // The empty text is a block of padding alone, and a million bytes are exactly 15625 blocks of
    // 64, so there the padding needs a block of its own.
    for (const auto& c : cases) EXPECT_EQ(sha256Hex(c.data), c.digest) << c.data.size() << " bytes";
}

TEST(ContentDigest, FilesAreDigestedWholeOrByTheirEnds) {
    const fs::path folder = testing_support::makeTestFolder();
    const fs::path small = folder / "config.json";
    testing_support::writeFile(small, "{\"Speed\": 15}");
    // The digest functions return an optional; comparing it with a plain value also fails when it
    // is empty.
    EXPECT_EQ(contentDigest(small), sha256Hex("{\"Speed\": 15}"));
    EXPECT_EQ(endsDigest(small), contentDigest(small)) << "a small file is read whole";

    // Three MiB: the middle MiB is outside the ends.
    std::string content(3 * DIGEST_END_BYTES, 'v');
    // Marks make the three MiB differ, so digesting the wrong part cannot go unnoticed. The step
    // does not divide a MiB: mark 256 falls at 1049344, which is 768 bytes into the second MiB,
    // whereas the first MiB has its first mark at 0.
    for (size_t i = 0; i < content.size(); i += 4099) content[i] = static_cast<char>(i / 4099);
    const fs::path video = folder / "tape.mp4";
    testing_support::writeFile(video, content);
    const auto ends = endsDigest(video);
    ASSERT_TRUE(ends);
    // The expected digest is of the head and the tail joined directly, with no separator or length
    // between them.
    EXPECT_EQ(*ends, sha256Hex(content.substr(0, DIGEST_END_BYTES) + content.substr(2 * DIGEST_END_BYTES)));
    EXPECT_EQ(contentDigest(video), sha256Hex(content));

    const struct {
        const char* where;
        size_t at;
        bool seen;
    } changes[] = {
        {"first byte", 0, true},
        {"last byte of the head", DIGEST_END_BYTES - 1, true},
        {"middle", DIGEST_END_BYTES + 17, false},
        {"first byte of the tail", 2 * DIGEST_END_BYTES, true},
        {"last byte", 3 * DIGEST_END_BYTES - 1, true},
    };
    for (const auto& c : changes) {
        std::string changed = content;
        // Flipping the lowest bit always gives a different byte, and each round starts from a
        // fresh copy, so exactly one byte differs from the original.
        changed[c.at] ^= 1;
        testing_support::writeFile(video, changed);
        EXPECT_EQ(endsDigest(video) != ends, c.seen) << c.where;
        // The whole-file digest has to notice the change in the middle too, the one that the
        // digest of the ends does not see.
        EXPECT_NE(contentDigest(video), sha256Hex(content)) << c.where;
    }
}

// Failure is an empty optional and not the digest of empty content, which is a valid result for an
// empty file.
TEST(ContentDigest, NothingForWhatIsNoReadableFile) {
    const fs::path folder = testing_support::makeTestFolder();
    EXPECT_FALSE(contentDigest(folder / "missing"));
    EXPECT_FALSE(endsDigest(folder));
    ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
    EXPECT_FALSE(contentDigest(folder / "fifo")) << "returns at once, without a writer";
}

}  // namespace
