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

// A file written piece by piece and put in place whole at the end: the pieces
// go to a temporary file beside path as they come, and finishGrowingFile
// flushes it to disk and renames it over path. Until then path keeps what it
// held (an earlier run's file, or nothing).
struct GrowingFile {
    std::string path;
    std::string temporary;  // where the pieces go
    int fd = -1;            // open while pieces can be added
    bool failed = false;    // a step failed; nothing more is written
    int error = 0;          // errno of the failed step
};

// Opens the temporary file for path. False (and file.failed) when it cannot.
bool beginGrowingFile(GrowingFile& file, const std::string& path);

// Adds text; false once any step has failed.
bool appendToGrowingFile(GrowingFile& file, const std::string& text);

// Flushes, closes and renames the temporary file over path. False when any
// step of the file failed; the temporary file is then removed.
bool finishGrowingFile(GrowingFile& file, std::string* errorText = nullptr);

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
