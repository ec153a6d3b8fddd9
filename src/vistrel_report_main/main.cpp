// vistrel_report: the review page of a tape's output folder, or the index of a
// whole collection.

#include <string>
#include <vector>

#include "report/report_command.h"
#include "util/colour_choice.h"
#include "util/version.h"

int main(int argc, char* argv[]) {
    honourNoColour();
    const std::vector<std::string> args(argv + 1, argv + argc);
    return runReport(parseReportArguments(args), versionLine("vistrel_report"));
}
