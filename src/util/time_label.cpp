/*
 * Converts between milliseconds and labels. One function writes both forms, which differ only in
 * their separators, and the parser reads fields by position.
 */
#include "util/time_label.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <sstream>

namespace {

std::string makeLabel(int ms, char fieldSeparator, char millisecondSeparator) {
    // For example, 3723045 ms gives s = 3723, hours 1, minutes 62 % 60 = 2, seconds 3 and
    // milliseconds 45: 01:02:03.045.
    const int s = ms / 1000;
    const int hours = s / 3600;
    const int minutes = (s / 60) % 60;
    const int seconds = s % 60;
    const int milliseconds = ms % 1000;

    std::ostringstream out;
    if (hours < 10) out << '0';
    out << hours << fieldSeparator;
    if (minutes < 10) out << '0';
    out << minutes << fieldSeparator;
    if (seconds < 10) out << '0';
    out << seconds << millisecondSeparator;
    if (milliseconds < 10)
        out << "00";
    else if (milliseconds < 100)
        out << '0';
    out << milliseconds;
    return out.str();
}

// std::stoi's reading of one field, without its exceptions.
std::optional<long> readField(const std::string& field) {
    const char* begin = field.c_str();
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(begin, &end, 10);
    // end == begin means that no digit was read. ERANGE reports a value too big for long, the
    // comparisons one too big for int.
    if (end == begin || errno == ERANGE || value > INT_MAX || value < INT_MIN) return std::nullopt;
    return value;
}

}  // namespace

std::string getTimeLabel(int ms) { return makeLabel(ms, ':', '.'); }

std::string getSafeTimeLabel(int ms) { return makeLabel(ms, '-', '-'); }

std::optional<int> parseTimeLabel(const std::string& label) {
    // Ten characters leave at least one for the milliseconds and keep each substr start inside the
    // string.
    if (label.size() < 10) return std::nullopt;
    const auto hours = readField(label.substr(0, 2));
    const auto minutes = readField(label.substr(3, 2));
    const auto seconds = readField(label.substr(6, 2));
    const auto milliseconds = readField(label.substr(9, 3));
    if (!hours || !minutes || !seconds || !milliseconds) return std::nullopt;
    // Fields are not held below 60: "00:90:00.000" gives 5400000 ms.
    const long long total = *hours * 3600000LL + *minutes * 60000LL + *seconds * 1000LL + *milliseconds;
    if (total > INT_MAX || total < INT_MIN) return std::nullopt;
    return static_cast<int>(total);
}
