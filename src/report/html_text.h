#pragma once
// Text of the report pages. Every text that comes from a file (tape names,
// identifiers, labels, warnings) goes through escapeHtml before it reaches a
// page, and every link through linkPath, so no value can add markup or leave
// the folder the page lies in by a scheme.

#include <string>

// s with &, <, >, " and ' written as character references: safe as element
// text and as a quoted attribute value.
std::string escapeHtml(const std::string& s);

// A relative link to the file at relativePath ("/"-separated, below the page's
// folder): every byte except letters, digits, "-", ".", "_", "~" and "/"
// percent-encoded, so names with "#", "?", "%", ":" or blanks still name the file.
std::string linkPath(const std::string& relativePath);

// A number in short form for a page: at most `decimals` digits after the point,
// trailing zeros removed ("51", "0.25"); from 1e9 on in three digits and an
// exponent ("1e+308"); "?" when not finite.
std::string shortNumber(double value, int decimals = 2);

// Milliseconds as a short duration: "42 s", "3 min 05 s", "1 h 02 min".
std::string durationText(long long ms);
