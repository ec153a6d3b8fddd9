/*
 * Takes a run from its command line to a locked output folder and stops it with a report when an
 * input or folder cannot be used. The steps hand results on through program-wide variables, so
 * their order matters: the video path is composed first, checking it fills fileName, and the
 * output folder is named after fileName. A missing file is reported together with the video
 * probably meant, when the folder holds a similar name. An outer guard turns exceptions that
 * escape the run into a report and the status -1.
 */
#include "run/run_start.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <exception>
#include <iostream>
#include <optional>
#include <sstream>
#include <vector>

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "config/program_state.h"
#include "run/failure_report.h"
#include "run/reports.h"
#include "util/atomic_file.h"
#include "util/colour_choice.h"
#include "util/console_colours.h"
#include "util/file_name.h"
#include "util/json_input.h"
#include "util/printed_warnings.h"
#include "util/similar_names.h"
#include "util/utf8.h"
#include "video/video_input.h"

namespace {
constexpr const char* FOLDER_NOT_CREATED = "Cannot create the folder ";
constexpr std::size_t MAX_VIDEOS_READ = 100000;
constexpr const char* FIRST_STAGE = "starting";
constexpr const char* LAST_STAGE = "ending the run";
}  // namespace

// Only a JSON type error, a value of the wrong kind, is handled here; any other exception passes
// to the caller.
bool readConfiguration(bool (*read)(int argc, char* argv[], int& exitStatus), int argc, char* argv[], int& exitStatus) {
    exitStatus = 0;
    try {
        return read(argc, argv, exitStatus);
    } catch (const nlohmann::json::type_error& error) {
        reportConfigurationTypeError(error.what());
        exitStatus = -1;
        return false;
    }
}

void setVideoPath() { videoPath = workingPath / VIDEO_FOLDER / filesName; }

std::optional<std::string> videoMeant() {
    // Something at the path, even if unusable, means the name was not misspelt, so nothing is
    // suggested.
    if (!nothingAt(videoPath.string())) return std::nullopt;
    const std::string given = videoPath.filename().string();
    const std::string givenStem = videoPath.stem().string();
    std::vector<std::string> videos;
    std::error_code error;
    std::filesystem::directory_iterator entry(videoPath.parent_path(), error);
    // A folder of thousands of tapes is read to its end; one that never ends is not.
    for (std::size_t read = 0; !error && entry != std::filesystem::directory_iterator() && read < MAX_VIDEOS_READ;
         entry.increment(error), ++read) {
        const std::filesystem::path name = entry->path().filename();
        const std::string ending = name.extension().string();
        // The size test drops names with no ending or a bare final dot before the dot is cut off:
        // ".mp4" is tested as "mp4".
        if (ending.size() > 1 && isVideoExtension(ending.substr(1)) && entry->is_regular_file(error))
            videos.push_back(name.string());
    }
    // Directory order is unspecified; sorting makes the suggestion the same on every run.
    std::sort(videos.begin(), videos.end());
    for (const std::string& video : videos) {
        // Both forms are needed: "tape.1" given without its extension has the stem "tape", yet it
        // must match "tape.1.mp4", while "t1.avi" finds "t1.mp4" through its stem.
        const std::string stem = std::filesystem::path(video).stem().string();
        if (stem == given || stem == givenStem) return video;
    }
    return nearestName(given, videos, 2);
}

bool acceptVideoName(int (*check)(std::string path, std::string& fileName, std::string& extension),
                     InputReport report) {
    // check must run first, because it fills the fileName that fileNameLeavesTemp reads.
    if (check(videoPath.string(), fileName, extension) == -1 || fileNameLeavesTemp() ||
        isSpecialFile(videoPath.string())) {
        const std::optional<std::string> meant = videoMeant();
        report(videoPath.string() + CANNOT_BE_OPENED +
               (meant ? VIDEO_MEANT + escapedForMessage(*meant) + VIDEO_MEANT_FOLDER +
                            escapedForMessage(videoPath.parent_path().string()) + "."
                      : ""));
        return false;
    }
    return videoPathFitsJson();
}

std::optional<std::string> readCorvathFile(InputReport report) {
    std::optional<std::string> text = readRegularFile(irregularityFileInputPath.string());
    if (text) return text;
    // Needs videoPath set already, as the search for a similar video starts from it.
    const std::optional<std::string> meant = videoMeant();
    report(irregularityFileInputPath.string() + CANNOT_BE_OPENED +
           (meant ? NO_VIDEO_EITHER + escapedForMessage(videoPath.filename().string()) + NO_VIDEO_EITHER_IN +
                        escapedForMessage(videoPath.parent_path().string()) + NO_VIDEO_EITHER_MEANT +
                        escapedForMessage(*meant) + "?"
                  : ""));
    return text;
}

// When parsing throws, the assignment is not reached and irregularityFileInput keeps its former
// value.
bool parseCorvathFile(const std::string& text, InputReport report) {
    try {
        // Corvath's file is read up to its first value.
        irregularityFileInput = parseJson(text, true);
        return true;
    } catch (const nlohmann::json::exception& error) {
        report(irregularityFileInputPath.string() + NOT_VALID_JSON + error.what());
        return false;
    }
}

OutputFolder takeOutputFolder() {
    // fileName must have passed fileNameLeavesTemp: with ".." this path would be workingPath
    // itself.
    outputPath = workingPath / TEMP_FOLDER / fileName;
    if (!createRunFolder(outputPath)) return OutputFolder::notCreated;
    // Creating the folder succeeds when a link to a directory already stands there, so the link is
    // looked for afterwards, and before the lock file would be created through it.
    if (linkStandsAt(outputPath.string())) {
        reportFailure(TAPE_FOLDER_LINK + outputPath.string() + TAPE_FOLDER_LINK_END);
        return OutputFolder::link;
    }
    return lockRunFolder(outputPath) ? OutputFolder::taken : OutputFolder::busy;
}

bool videoPathFitsJson() {
    // The JSON library throws when it writes out a string that is not UTF-8, so such a path is
    // refused before any output exists.
    if (isValidUtf8(videoPath.string())) return true;
    reportConfigurationError(escapeInvalidUtf8(videoPath.string()) + NAME_NOT_UTF8);
    return false;
}

bool fileNameLeavesTemp() { return fileName.empty() || fileName == "." || fileName == ".."; }

std::string logHeadText() {
    const std::time_t now = std::time(nullptr);
    std::ostringstream text;
    text << "\n"
         << fileName << "\n"
         << "tsh: " << tapeThresholdPercentual << "   tshp: " << capstanThresholdPercentual << "\n"
         << std::ctime(&now);
    return text.str();
}

bool createRunFolder(const std::filesystem::path& folder) {
    std::error_code error;
    // Creates the last level only, so the parent folder must exist.
    std::filesystem::create_directory(folder, error);
    if (error) {
        reportFailure(std::string(FOLDER_NOT_CREATED) + folder.string() + ": " + error.message());
        return false;
    }
    return true;
}

bool pictureFolderIsNoLink(const std::filesystem::path& folder) {
    // A name ending in "/" would have the link followed.
    const std::filesystem::path name = folder.filename().empty() ? folder.parent_path() : folder;
    if (!linkStandsAt(name.string())) return true;
    reportFailure(PICTURE_FOLDER_LINK + name.string() + PICTURE_FOLDER_LINK_END);
    return false;
}

bool takeRunFolderQuietly(const std::filesystem::path& folder) {
    // An flock belongs to one opening of the file, so a second open in this process would find its
    // own lock and look like another run.
    if (!lockedRunFolder.empty() && lockedRunFolder == folder) return true;
    const std::string lockPath = (folder / LOCK_FILE).string();
    // Never through a planted link; O_NONBLOCK keeps a FIFO in its place from
    // blocking the open. The descriptor stays open for the rest of the run.
    const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Kept before close, which may change errno.
        const int error = errno;
        ::close(fd);
        // Only this error means that another holder has the lock; after any other failure the run
        // goes on without one.
        if (error == EWOULDBLOCK) return false;
    }
    lockedRunFolder = folder;
    return true;
}

bool lockRunFolder(const std::filesystem::path& folder) {
    if (takeRunFolderQuietly(folder)) return true;
    reportFailure(RUN_FOLDER_BUSY + folder.string() + RUN_FOLDER_BUSY_END);
    return false;
}

bool reportAreaSearchOutcome(bool found) {
    if (!found) {
        printWarning(std::cout, std::string(AREAS_NOT_FOUND) + "\n");
        appendToFile(logFilePath, std::string(AREAS_NOT_FOUND_LOG) + "\n");
        return false;
    }
    std::cout << AREAS_FOUND << "\n";
    appendToFile(logFilePath, std::string(AREAS_FOUND) + "\n");
    return true;
}

int runGuarded(int (*run)(int, char*[], const char*& stage), int argc, char* argv[], const char* program) {
    honourNoColour();
    // A console that went away (a closed pipe, "| head") only loses the
    // console text: the write fails instead of ending the run, which goes on
    // to write its files.
    std::signal(SIGPIPE, SIG_IGN);
    // Static, so that a failure on another thread, or after the run, can name
    // it; set again for every run, as a run in the same process starts afresh.
    static const char* stage = FIRST_STAGE;
    stage = FIRST_STAGE;
    reportTerminationAs(program, &stage);
    // A fixed buffer on the stack, so that the report can be composed even when memory has run
    // out.
    char report[2048];
    try {
        const int status = run(argc, argv, stage);
        // From here on a failure, for instance while the process exits, is named as happening at
        // the end and not in the run's last step.
        stage = LAST_STAGE;
        return status;
    } catch (const std::exception& error) {
        composeFailureReport(report, sizeof report, program, stage, &error);
    } catch (...) {
        composeFailureReport(report, sizeof report, program, stage, nullptr);
    }
    // Changed only after the report is composed, which needs the stage that failed.
    stage = LAST_STAGE;
    try {
        printWarning(std::cerr, report);
    } catch (const std::exception&) {  // no memory left even for the record of the text
        std::fputs(report, stderr);
    }
    return -1;
}
