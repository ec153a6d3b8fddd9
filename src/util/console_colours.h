#pragma once
// ANSI escape sequences used by every console message of the programs. Texts
// with a colour are built from these, never with sequences of their own.

inline constexpr const char* RED = "\e[91m";
inline constexpr const char* BOLD = "\e[1m";
inline constexpr const char* END = "\e[0m";
inline constexpr const char* CYAN = "\e[96m";
inline constexpr const char* DARK_CYAN = "\e[36m";

// The area finder's colours: the normal-intensity red and cyan, some with the
// attributes reset first (0;) or bold (1;) in the same sequence.
inline constexpr const char* DARK_RED = "\e[31m";
inline constexpr const char* RESET_DARK_RED = "\e[0;31m";
inline constexpr const char* BOLD_DARK_RED = "\e[1;31m";
inline constexpr const char* BOLD_DARK_CYAN = "\e[1;36m";

// Not a colour: clears from the cursor to the end of the line.
inline constexpr const char* CLEAR_TO_LINE_END = "\e[K";
