#pragma once
// Writing the files that a run produces.

#include <string>

// Replaces the file at path with content, atomically: the text goes to a new
// temporary file in the same folder ("<name>.tmp.<12 random letters>", created
// exclusively and never through a link), is flushed to disk and renamed over
// the old file (a link at path is replaced, not followed), so an interrupted
// run leaves either the old or the new file whole.
// Returns false (and leaves no temporary file) when any step fails; errorText
// then says why.
bool writeFileAtomically(const std::string& path, const std::string& content, std::string* errorText = nullptr);

// Appends text to the file at path, creating it when missing. On failure prints
// one red warning naming the path on standard error, once per path for the whole
// run (warnUnwritableOnce), and returns false.
bool appendToFile(const std::string& path, const std::string& text);

// Prints the red warning for a file that could not be written, once per path
// until forgetUnwritableWarnings.
void warnUnwritableOnce(const std::string& path);

// Forgets the paths already warned about: the next failure of each is reported
// again. resetProgramState (config/program_state.h) calls it for a new run.
void forgetUnwritableWarnings();
