// vistrel_areas: runs the start of a vistrel run and the processing-area
// search, writes the area file and tapeAreas.jpg, and reports whether the
// areas were found.

#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>
#include <opencv2/videoio.hpp>

#include "areas/area_search.h"
#include "areas/station_file.h"
#include "config/configuration.h"
#include "config/program_state.h"
#include "run/reports.h"
#include "run/run_start.h"
#include "util/atomic_file.h"
#include "util/console_colours.h"
#include "util/file_name.h"
#include "util/printed_warnings.h"
#include "video/middle_frame.h"
#include "video/video_input.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* STATION_NOT_WRITTEN = "Cannot write the station file ";
constexpr const char* STATION_SAVED = "Station areas saved to ";

// Saves the found areas to the station file when --save-station asked for it.
bool saveStation(const char*& stage) {
    if (saveStationPath.empty()) return true;
    stage = "saving the station file";
    std::string reason;
    if (!writeStationFile(saveStationPath, myFrame.size(), reason)) {
        reportFailure(STATION_NOT_WRITTEN + saveStationPath.string() + ": " + reason);
        return false;
    }
    std::cout << STATION_SAVED << saveStationPath.string() << "\n";
    return true;
}

// The run: the start of a vistrel run, with the area finder's order of the
// first checks, its reports and its log, then the area search. stage: what
// the run is doing, for the report of an unexpected error.
int run(int argc, char* argv[], const char*& stage) {
    areaFinderMessages = true;

    stage = "reading the configuration";
    int exitStatus = 0;
    if (!readConfiguration(getArgumentsForAreas, argc, argv, exitStatus)) return exitStatus;

    stage = "checking the inputs";
    setVideoPath();
    // The area finder looks for Corvath's file under the name with its
    // extension, and before it checks the video's name.
    irregularityFileInputPath = workingPath / TEMP_FOLDER / filesName / CORVATH_INPUT_FILE;
    const std::optional<std::string> corvathText = readCorvathFile(reportAreaFinderError);
    if (!corvathText) return -1;
    if (!acceptVideoName(findFileNameForAreas, reportAreaFinderError)) return -1;
    // Either threshold is reported with the one text.
    if (const char* problem = checkParameters(THRESHOLD_ERROR, THRESHOLD_ERROR)) {
        reportAreaFinderError(problem);
        return -1;
    }
    adjustTapeThreshold();
    printParameters();

    stage = "reading Corvath's Irregularity File";
    if (!parseCorvathFile(*corvathText, reportAreaFinderError)) return -1;

    stage = "writing the head of the log";
    if (takeOutputFolder() != OutputFolder::taken) return -1;
    // All of the area finder's log, its head too, goes to the log of the current folder.
    appendToFile(logFilePath, logHeadText());

    stage = "opening the video";
    cv::VideoCapture videoCapture;
    // Red, not bold, without a reset.
    if (openRunVideo(videoCapture, std::string(DARK_RED) + VIDEO_UNREADABLE + "\n") != MiddleFrame::read) return -1;
    // The search needs only the middle frame: the decoder's threads and buffers go first.
    videoCapture.release();

    stage = "searching the processing areas";
    const bool found = findProcessingAreas(configurationFile);
    if (!reportAreaSearchOutcome(found)) return -1;
    return saveStation(stage) ? 0 : -1;
}

}  // namespace

int main(int argc, char* argv[]) {
    quietVideoLibrary();
    return runGuarded(run, argc, argv, "vistrel_areas");
}
