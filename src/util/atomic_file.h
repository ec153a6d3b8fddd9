#pragma once
// Writing the files that a run produces.

#include <cstddef>
#include <string>

// Replaces the file at path with content, atomically: the text goes to a new
// temporary file in the same folder ("<name>.tmp.<12 random letters>", created
// exclusively and never through a link), is flushed to disk and renamed over
// the old file (a link at path is replaced, not followed), so an interrupted
// run leaves either the old or the new file whole.
// Returns false (and leaves no temporary file) when any step fails; errorText
// then says why.
bool writeFileAtomically(const std::string& path, const std::string& content, std::string* errorText = nullptr);

// As writeFileAtomically for the size bytes at data, but neither the file nor
// its folder is flushed to disk, and the file gets the mode an ordinary
// creation gives (0666 less the umask): for the pictures, which a later run
// makes again, and whose number would otherwise make the disk's waits a large
// part of a run.
bool replaceFileUnflushed(const std::string& path, const void* data, std::size_t size,
                          std::string* errorText = nullptr);

// Puts a new empty file at path as writeFileAtomically puts a file there (a
// link or a FIFO at path is replaced, never followed) and returns a descriptor
// open for writing on it (close-on-exec), or -1 with errno set (and errorText
// saying why).
int replaceWithEmptyFile(const std::string& path, std::string* errorText = nullptr);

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

// The warning's words after the path when the name holds no ordinary file.
inline constexpr const char* NOT_AN_ORDINARY_FILE = ": it is a link or not an ordinary file";

// Appends text to the ordinary file at path, creating it when missing. A link
// at path is not followed, and a FIFO, socket or device there is not written
// (nor opened, unless it took the name's place meanwhile, and then never
// waited on). On failure prints one red warning naming the path on standard
// error, once per path for the whole run (warnUnwritableOnce, with
// NOT_AN_ORDINARY_FILE in those cases), and returns false.
bool appendToFile(const std::string& path, const std::string& text);

// Prints the red warning for a file that could not be written, once per path
// until forgetUnwritableWarnings; reason, when given, follows the path.
void warnUnwritableOnce(const std::string& path, const char* reason = "");

// Forgets the paths already warned about: the next failure of each is reported
// again. resetProgramState (config/program_state.h) calls it for a new run.
void forgetUnwritableWarnings();

// Whether a symbolic link stands at path itself (what it leads to is not
// looked at): the folders a run writes and removes files in must be real ones.
bool linkStandsAt(const std::string& path);
