/*
 * Holds the one state object, derives template paths from it and restores its defaults.
 */
#include "config/program_state.h"

#include "util/atomic_file.h"
#include "util/printed_warnings.h"

ProgramState state;

std::filesystem::path readingHeadTemplatePath() { return templatesFolder / READING_HEAD_TEMPLATE; }

std::filesystem::path capstanTemplatePath() { return templatesFolder / CAPSTAN_TEMPLATE; }

void resetRunOptions() { state.runOptions = {}; }

void resetProgramState() {
    // Assigning in place keeps the header's references to the members valid.
    state = {};
    forgetUnwritableWarnings();
    forgetPrintedWarnings();
}
