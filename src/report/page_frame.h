#pragma once
// The frame shared by the report pages: document head with the one style
// sheet (inline: the pages load nothing from anywhere) and the outcome badges.

#include <string>

// Everything up to and including <body>; title is plain text (escaped here).
std::string pageStart(const std::string& title);

// Closes the page; names the program that wrote it.
std::string pageEnd(const std::string& writtenBy);

// A badge for a run's outcome: green for "ok", red for every failure, amber
// for a tape that has not been run yet ("no record", "not-run").
std::string outcomeBadge(const std::string& outcome);

// True for the outcomes that need a person's attention (everything but "ok").
bool outcomeIsFailure(const std::string& outcome);
