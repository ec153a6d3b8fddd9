#pragma once
// Keeping a library's own error printing off the console.

#include <functional>

// Runs work with standard error (file descriptor 2) sent to /dev/null, unless
// the user asked for the libraries' own text with OPENCV_LOG_LEVEL; then work
// runs as it is. For a decoder that prints its errors itself (libpng's
// "libpng error: ..." for a damaged picture) where the caller reports the
// failure in its own words. Only for the program's own thread, while no other
// thread writes to standard error.
void withLibraryErrorsSilenced(const std::function<void()>& work);
