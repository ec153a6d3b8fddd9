// vistrel_areas: runs the start of a vistrel run and the processing-area
// search, writes the area file and tapeAreas.jpg, and reports whether the
// areas were found.

#include <filesystem>
#include <fstream>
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
#include "util/input_file.h"
#include "util/json_input.h"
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

// stage: what the run is doing, for the report of an unexpected error.
int run(int argc, char* argv[], const char*& stage) {
    areaFinderMessages = true;

    stage = "reading the configuration";
    int exitStatus = 0;
    try {
        if (!getArgumentsForAreas(argc, argv, exitStatus)) return exitStatus;
    } catch (const nlohmann::json::type_error& error) {
        reportConfigurationTypeError(error.what());
        return -1;
    }

    stage = "checking the inputs";
    setVideoPath();
    // The area finder looks for Corvath's file under the name with its extension.
    irregularityFileInputPath = workingPath / TEMP_FOLDER / filesName / CORVATH_INPUT_FILE;
    const std::optional<std::string> inputText = readRegularFile(irregularityFileInputPath.string());
    if (!inputText) {
        reportAreaFinderError(irregularityFileInputPath.string() + CANNOT_BE_OPENED);
        return -1;
    }
    if (findFileNameForAreas(videoPath.string(), fileName, extension) == -1 || fileNameLeavesTemp() ||
        isSpecialFile(videoPath.string())) {
        reportAreaFinderError(videoPath.string() + CANNOT_BE_OPENED);
        return -1;
    }
    if (!videoPathFitsJson()) return -1;
    if (const char* problem = checkParameters(THRESHOLD_ERROR, THRESHOLD_ERROR)) {
        reportAreaFinderError(problem);
        return -1;
    }
    adjustTapeThreshold();
    printParameters();

    stage = "reading Corvath's Irregularity File";
    try {
        irregularityFileInput = parseJson(*inputText, true);
    } catch (const nlohmann::json::exception& error) {
        reportAreaFinderError(irregularityFileInputPath.string() + NOT_VALID_JSON + error.what());
        return -1;
    }

    stage = "writing the head of the log";
    outputPath = workingPath / TEMP_FOLDER / fileName;
    if (!createRunFolder(outputPath) || !lockRunFolder(outputPath)) return -1;
    appendToFile(logFilePath, logHeadText());

    stage = "opening the video";
    cv::VideoCapture videoCapture;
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
