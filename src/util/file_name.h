#pragma once
// Splitting the video path into its file name and extension.

#include <string>

// Splits *path (separator "/" only) into *fileName (after the last "/" of the
// part before the last ".") and *extension (after the last "."; the whole path
// when there is no dot). When the path holds an apostrophe, everything up to
// and including the last one is dropped first, and the rest is written back
// into *path.
void findFileNameFromPath(std::string* path, std::string* fileName, std::string* extension);

// True for "avi", "mp4" and "mov" in any letter case: cameras write C0001.MP4
// and MVI_1.MOV.
bool isVideoExtension(std::string extension);

// Splits a copy of path into fileName and extension (filled in any case) and
// announces the video on standard output. Returns 0 when isVideoExtension
// accepts the extension; otherwise reports the accepted extensions on
// standard error and returns -1.
int findFileName(std::string path, std::string& fileName, std::string& extension);

// The same, with the area finder's announcement, which begins with an empty line.
int findFileNameForAreas(std::string path, std::string& fileName, std::string& extension);
