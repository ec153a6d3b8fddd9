#pragma once
// ANSI escape sequences used by every console message of both programs.

inline constexpr const char* RED = "\e[91m";
inline constexpr const char* BOLD = "\e[1m";
inline constexpr const char* END = "\e[0m";
inline constexpr const char* CYAN = "\e[96m";
inline constexpr const char* DARK_CYAN = "\e[36m";
