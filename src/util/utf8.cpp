/*
 * Checks text for well-formed UTF-8 and writes bytes that do not belong to it as \xHH escapes. The
 * check and the escaping both step through the text by the length that one shared function finds
 * at each position, so they agree on what is valid.
 */
#include "util/utf8.h"

#include <cstddef>

namespace {

// The length of the well-formed sequence starting at text[at], or 0.
std::size_t sequenceLength(const std::string& text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;   // overlong
        if (lead == 0xED) high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;   // overlong
        if (lead == 0xF4) high = 0x8F;  // beyond U+10FFFF
    } else {
        return 0;
    }
    // The length is tested first, so that a sequence cut off by the end of text is refused before
    // its missing bytes are read.
    if (at + length > text.size() || byte(at + 1) < low || byte(at + 1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
    return length;
}

}  // namespace

bool isValidUtf8(const std::string& text) {
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = sequenceLength(text, at);
        if (length == 0) return false;
        at += length;
    }
    return true;
}

namespace {

void appendEscaped(std::string& escaped, unsigned char byte) {
    static constexpr char DIGITS[] = "0123456789ABCDEF";
    escaped += "\\x";
    // The high four bits come first: 0xE9 takes digits 14 and 9, giving \xE9.
    escaped += DIGITS[byte >> 4];
    escaped += DIGITS[byte & 15];
}

std::string escaped(const std::string& text, bool controls) {
    std::string result;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = sequenceLength(text, at);
        const auto byte = static_cast<unsigned char>(text[at]);
        if (length > 0 && !(controls && (byte < 0x20 || byte == 0x7F))) {
            result.append(text, at, length);
            at += length;
            continue;
        }
        // Only one byte is escaped before trying again, so that a valid character after a broken
        // start survives: the bytes C3 41 give \xC3 followed by A.
        appendEscaped(result, byte);
        ++at;
    }
    return result;
}

}  // namespace

std::string escapeInvalidUtf8(const std::string& text) { return escaped(text, false); }

std::string escapedForMessage(const std::string& text) { return escaped(text, true); }
