/*
 * Sends each kind of failure to standard error and does nothing more: the functions neither end
 * the program nor return a status, so the caller decides what follows a report.
 */
#include "config/reports.h"

#include <iostream>

#include "util/console_colours.h"

namespace {
constexpr const char* AREA_FINDER_HEAD = "\e[1;31mconfig.json error!\e[0;31m\n";
}

void reportConfigurationError(const std::string& reason) {
    std::cerr << RED << BOLD << CONFIG_ERROR << END << "\n" << RED << reason << END << "\n";
}

void reportAreaFinderError(const std::string& reason) { std::cerr << AREA_FINDER_HEAD << reason << "\n"; }

void reportConfigurationTypeError(const std::string& libraryText) {
    std::cerr << RED << CONFIG_ERROR << "\n" << libraryText << END << "\n";
}

void reportFailure(const std::string& text) { std::cerr << RED << text << END << "\n"; }
