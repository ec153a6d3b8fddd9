#pragma once
// The command line of vistrel_report:
//   vistrel_report <output folder>               writes <output folder>/report.html
//   vistrel_report --collection <working folder> writes every tape's report.html and
//                                                <working folder>/temp/index.html
//   vistrel_report --version | --help         (the help: reportUsageText)
// Exit status 0 when the pages were written (or version/help printed), 255 otherwise.

#include <string>
#include <vector>

enum class ReportMode { tape, collection, version, help, invalid };

struct ReportSettings {
    ReportMode mode = ReportMode::invalid;
    std::string folder;  // output folder (tape) or working folder (collection)
    std::string error;   // why the command line is invalid
};

// The help: what the program does, its two forms, and the options in the
// layout of the other programs' help (the option library's).
std::string reportUsageText();

// Reads the arguments after the program name.
ReportSettings parseReportArguments(const std::vector<std::string>& args);

// Does what settings say; messages go to standard output and error. Returns the
// exit status. programName is "vistrel_report <version>" for --version and the
// pages' footers.
int runReport(const ReportSettings& settings, const std::string& programName);
