#pragma once
// Mathematical constants, in double precision.

inline constexpr double PI = 3.14159265358979323846;
