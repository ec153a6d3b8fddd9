/*
 * Joins heading, reason and colour codes into one string per report, handed to printWarning for
 * standard error in a single call.
 */
#include "run/reports.h"

#include <iostream>

#include "util/console_colours.h"
#include "util/printed_warnings.h"

void reportConfigurationError(const std::string& reason) {
    // END closes the heading's colours, so RED is opened again for the reason.
    printWarning(std::cerr, std::string(RED) + BOLD + CONFIG_ERROR + END + "\n" + RED + reason + END + "\n");
}

void reportAreaFinderError(const std::string& reason) {
    printWarning(std::cerr, std::string(BOLD_DARK_RED) + CONFIG_ERROR + RESET_DARK_RED + "\n" + reason + "\n");
}

void reportConfigurationTypeError(const std::string& libraryText) {
    printWarning(std::cerr, std::string(RED) + CONFIG_ERROR + "\n" + libraryText + END + "\n");
}
