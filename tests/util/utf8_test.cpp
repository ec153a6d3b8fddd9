/*
 * Checks UTF-8 validation against the JSON library's own judgement, so that text accepted by
 * isValidUtf8 can be written as a JSON string. Chosen edge cases come first, then all two-byte
 * strings. The remaining tests cover the two escaping functions: one rewrites only the bytes that
 * are not UTF-8, the other control characters as well, for use in messages.
 */
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "util/utf8.h"

namespace {

// Whether the JSON library writes text as a string.
bool jsonCanWrite(const std::string& text) {
    // By default dump throws type_error for a string that is not valid UTF-8; the text it returns
    // is not needed, and other exceptions pass through.
    try {
        nlohmann::json(text).dump();
        return true;
    } catch (const nlohmann::json::type_error&) {
        return false;
    }
}

TEST(Utf8, AgreesWithWhatTheJsonLibraryCanWrite) {
    const std::string cases[] = {
        "",
        "tape01.mp4",
        "Bänder/Überspielung_ø_日本.mp4",
        "\xF0\x9F\x8E\x9E",
        "\xF4\x8F\xBF\xBF",
        "B\xE4nder.mp4",     // Latin-1
        "\xC3",              // cut short
        "\xC0\xAF",          // overlong "/"
        "\xE0\x80\xAF",      // overlong
        "\xED\xA0\x80",      // a surrogate
        "\xF4\x90\x80\x80",  // beyond U+10FFFF
        "\xF5\x80\x80\x80",
        "\x80",
        "\xFF",
        "ok\xE2\x82",
        "\xE2\x82\xAC",
    };
    for (const std::string& text : cases) EXPECT_EQ(isValidUtf8(text), jsonCanWrite(text)) << escapeInvalidUtf8(text);
    // Every two-byte sequence, both ways.
    for (int a = 0; a < 256; ++a)
        for (int b = 0; b < 256; ++b) {
            // Built from two characters and not from a C string, so that pairs containing a zero
            // byte keep both bytes.
            const std::string text{static_cast<char>(a), static_cast<char>(b)};
            // ASSERT stops at the first disagreement, which keeps one mistake from printing
            // thousands of the 65536 pairs.
            ASSERT_EQ(isValidUtf8(text), jsonCanWrite(text)) << escapeInvalidUtf8(text);
        }
}

TEST(Utf8, EscapesOnlyTheBytesThatAreNotUtf8) {
    EXPECT_EQ(escapeInvalidUtf8("B\xE4nder/ü.mp4"), "B\\xE4nder/ü.mp4");
    // All three bytes of the surrogate are escaped one by one, and the valid character after them
    // is kept.
    EXPECT_EQ(escapeInvalidUtf8("\xED\xA0\x80x"), "\\xED\\xA0\\x80x");
    EXPECT_EQ(escapeInvalidUtf8("日本"), "日本");
    EXPECT_EQ(escapeInvalidUtf8("a\tb\n"), "a\tb\n") << "control characters are UTF-8";
}

TEST(Utf8, MessagesShowControlCharactersAndBadBytesEscaped) {
    // The literal is broken before "file" because "f" would be read as another hex digit, and the
    // zero byte is added separately because it would end a C string.
    const std::string bomAndControls = std::string(
                                           "\xEF\xBB\xBF"
                                           "file\r\n\t\x7F") +
                                       '\0' + "x";
    EXPECT_EQ(escapedForMessage(bomAndControls),
              "\xEF\xBB\xBF"
              "file\\x0D\\x0A\\x09\\x7F\\x00x")
        << "a byte order mark is UTF-8 and stays";
    EXPECT_EQ(escapedForMessage("B\xE4nder ü.mp4"), "B\\xE4nder ü.mp4");
    EXPECT_EQ(escapedForMessage("plain name.mp4"), "plain name.mp4");
}

}  // namespace
