#pragma once
// Names that JSON can carry: JSON text is UTF-8, and a name that is not valid
// UTF-8 (legal for a file on Linux) cannot be written into it unchanged.

#include <string>

// True when text is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing beyond U+10FFFF), as the JSON library requires of what it writes.
bool isValidUtf8(const std::string& text);

// text with every byte that is not part of a well-formed UTF-8 sequence
// written as \xNN (two upper-case hexadecimal digits), for a message.
std::string escapeInvalidUtf8(const std::string& text);

// text as a message shows it: escapeInvalidUtf8's form, and every control
// character (a line feed, carriage return, tab, NUL ...) also as \xNN, so that
// what a name holds can be seen and no message is split or rewritten by it.
std::string escapedForMessage(const std::string& text);
