/*
 * Turns values into strings for the pages: text and paths are encoded byte by byte, numbers and
 * durations are brought to a short form. The functions share no state, and encoding a string twice
 * would encode the first result again.
 */
#include "report/html_text.h"

#include <cmath>
#include <cstdio>

namespace {

constexpr double LARGEST_PLAIN_NUMBER = 1e9;

}  // namespace

std::string escapeHtml(const std::string& s) {
    std::string out;
    out.reserve(s.size() + s.size() / 8);
    for (char c : s) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string linkPath(const std::string& relativePath) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // Unsigned, so that a byte from 0x80 up still gives indices of 0 to 15 below, where a signed
    // char could be negative. A "#" (0x23) becomes "%23".
    for (unsigned char c : relativePath) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '.' || c == '_' || c == '~' || c == '/';
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string shortNumber(double value, int decimals) {
    if (!std::isfinite(value)) return "?";
    char buffer[64];
    // Beyond any measure of a tape a number is shown in three digits and an
    // exponent, never in hundreds of digits.
    if (std::fabs(value) >= LARGEST_PLAIN_NUMBER) {
        std::snprintf(buffer, sizeof buffer, "%.3g", value);
        return buffer;
    }
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals < 0 ? 0 : decimals > 9 ? 9 : decimals, value);
    std::string text = buffer;
    // Zeros are cut only after a point; without this check "100" at no decimals would end as "1".
    if (text.find('.') != std::string::npos) {
        while (text.back() == '0') text.pop_back();
        if (text.back() == '.') text.pop_back();
    }
    // -0.001 at two decimals prints as "-0.00", which is cut to "-0" above.
    if (text == "-0") text = "0";
    return text;
}

std::string durationText(long long ms) {
    if (ms < 0) ms = 0;
    // Cut, not rounded: 59,999 ms gives "59 s". From an hour on the seconds are dropped too:
    // 3,725,000 ms gives "1 h 02 min".
    const long long seconds = ms / 1000;
    char buffer[64];
    if (seconds < 60)
        std::snprintf(buffer, sizeof buffer, "%lld s", seconds);
    else if (seconds < 3600)
        std::snprintf(buffer, sizeof buffer, "%lld min %02lld s", seconds / 60, seconds % 60);
    else
        std::snprintf(buffer, sizeof buffer, "%lld h %02lld min", seconds / 3600, seconds / 60 % 60);
    return buffer;
}
