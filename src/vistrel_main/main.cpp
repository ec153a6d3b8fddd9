// vistrel: finds the processing areas in the middle frame of a tape's video,
// scans every frame for irregularities and writes the Irregularity Files.

#include <cmath>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include "areas/area_search.h"
#include "areas/station_file.h"
#include "config/configuration.h"
#include "config/program_state.h"
#include "irregularity/audio_irregularity_images.h"
#include "irregularity/irregularity_file.h"
#include "irregularity/stale_pictures.h"
#include "run/reports.h"
#include "run/run_record.h"
#include "run/run_start.h"
#include "scan/video_scan.h"
#include "util/atomic_file.h"
#include "util/console_colours.h"
#include "util/file_name.h"
#include "util/frame_measurements.h"
#include "util/input_file.h"
#include "util/plain_paths.h"
#include "util/printed_warnings.h"
#include "video/decoder_threads.h"
#include "video/middle_frame.h"
#include "video/video_input.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* STARTING = "Starting processing...";
constexpr const char* ELAPSED = "Processing elapsed time: ";
constexpr const char* OUTPUT_NOT_WRITTEN = "Cannot write the Irregularity File ";
constexpr const char* FRAME_SIZE_MISMATCH = "The station file holds the areas of frames of ";
constexpr const char* FRAME_SIZE_VIDEO = ", this video's frames are ";
constexpr const char* STATION_FALLBACK = "Processing area not found: the areas of the station file are used, ";

// Where the processing areas came from, in the run record.
constexpr const char* AREAS_FROM_SEARCH = "search";
constexpr const char* AREAS_FROM_STATION = "station";
constexpr const char* AREAS_FROM_STATION_FALLBACK = "station-fallback";

// The video's frame size, rate and length, for the run record.
void recordVideoFacts(cv::VideoCapture& video) {
    const double fps = video.get(cv::CAP_PROP_FPS);
    // A container that states no count gives a huge negative one; its length
    // then comes from the container, when it states one.
    const std::optional<int> frames = truncatedToInt(video.get(cv::CAP_PROP_FRAME_COUNT));
    const double durationMs = frames && *frames >= 0 && fps > 0
                                  ? std::floor(1000.0 * *frames / fps)
                                  : std::floor(presentationDurationMs(videoPath.string()).value_or(0.0));
    runRecordAdditions["Video"] = {
        {"Width", myFrame.cols}, {"Height", myFrame.rows}, {"FramesPerSecond", fps}, {"DurationMs", durationMs}};
}

// False, after the report, when station's frames are not the video's.
bool stationFitsVideo(const StationAreas& station) {
    if (station.frameSize == myFrame.size()) return true;
    std::ostringstream text;
    text << FRAME_SIZE_MISMATCH << station.frameSize.width << "x" << station.frameSize.height << FRAME_SIZE_VIDEO
         << myFrame.cols << "x" << myFrame.rows << ": " << stationPath.string();
    reportFailure(text.str());
    setRunOutcome(OUTCOME_FRAME_SIZE_MISMATCH);
    return false;
}

// Sets the processing areas: from the station file (--station), from the
// search, or from the search and, when it finds nothing, the station file
// (--station-fallback). Reports the outcome; false when the run cannot go on.
bool obtainAreas(const std::optional<StationAreas>& station) {
    const char* source = AREAS_FROM_SEARCH;
    if (station && !stationFallback) {
        if (!stationFitsVideo(*station)) return false;
        placeStationAreas(*station);
        source = AREAS_FROM_STATION;
        std::cout << STATION_AREAS_TAKEN << stationPath.string() << "\n";
    } else {
        // The search draws its candidates into the middle frame; the station's
        // picture is drawn on the frame as it was read.
        const cv::Mat asRead = station ? myFrame.clone() : cv::Mat();
        const bool found = findProcessingAreas(configurationFile);
        if (!found && station) {
            appendToFile(logFilePath, std::string(AREAS_NOT_FOUND_LOG) + "\n");
            printWarning(std::cerr, RED + (STATION_FALLBACK + stationPath.string()) + END + "\n");
            if (!stationFitsVideo(*station)) return false;
            myFrame = asRead;
            placeStationAreas(*station);
            source = AREAS_FROM_STATION_FALLBACK;
        } else if (!reportAreaSearchOutcome(found)) {
            setRunOutcome(OUTCOME_AREAS_NOT_FOUND);
            return false;
        }
    }
    runRecordAdditions["Areas"] = {{"Source", source}};
    return true;
}

// Writes one output file; reports and returns false when it cannot.
bool writeOutput(const fs::path& path, const nlohmann::json& document) {
    std::string reason;
    if (writeIrregularityFile(path.string(), document, &reason)) return true;
    reportFailure(std::string(OUTPUT_NOT_WRITTEN) + path.string() + ": " + reason);
    return false;
}

// Checks the video's name, Corvath's file, the parameters and the station
// file, in this order, then raises the tape threshold and prints the
// parameters. Nothing is written before. False after the report.
bool checkInputs(std::string& corvathText, std::optional<StationAreas>& station) {
    setVideoPath();
    if (!acceptVideoName(findFileName, reportConfigurationError)) return false;
    // From here on the run knows its output folder and leaves its record there
    // (once it holds the folder's lock: run_record.h).
    runRecordFolder = workingPath / TEMP_FOLDER / fileName;

    irregularityFileInputPath = workingPath / TEMP_FOLDER / fileName / CORVATH_INPUT_FILE;
    std::optional<std::string> text = readCorvathFile(reportConfigurationError);
    if (!text) {
        setRunOutcome(OUTCOME_INPUT_UNREADABLE);
        return false;
    }
    corvathText = std::move(*text);

    if (const char* problem = checkParameters()) {
        reportConfigurationError(problem);
        setRunOutcome(OUTCOME_CONFIGURATION_ERROR);
        return false;
    }
    // A station file is part of the configuration: a damaged one stops the run
    // here, before anything is written, even when only a fallback.
    if (!stationPath.empty()) {
        runRecordExtraInputs["Station"] = stationPath.string();
        std::string reason;
        station = readStationFile(stationPath, reason);
        if (!station) {
            reportConfigurationError(reason);
            setRunOutcome(OUTCOME_CONFIGURATION_ERROR);
            return false;
        }
    }
    adjustTapeThreshold();
    printParameters();
    return true;
}

// Creates and locks the output folder, removes the earlier run's record and
// writes the head of the log there.
bool takeRunFolder() {
    switch (takeOutputFolder()) {
        case OutputFolder::taken: break;
        case OutputFolder::notCreated: setRunOutcome(OUTCOME_OUTPUT_NOT_WRITTEN); return false;
        case OutputFolder::link:
            // Nor is the record written through the link.
            runRecordFolder.clear();
            return false;
        case OutputFolder::busy:
            setRunOutcome(OUTCOME_LOCKED);
            // The folder's record is the holder's: written now, it could replace the
            // record the holder has just finished with.
            runRecordFolder.clear();
            return false;
    }
    removeEarlierRunRecord();
    appendToFile((outputPath / LOG_FILE).string(), logHeadText());
    return true;
}

// Opens the video, reads its middle frame into myFrame and records the video's
// facts. The area search needs only the middle frame: the decoder's threads
// and buffers go before it (the scan opens the video afresh).
bool readTheMiddleFrame() {
    cv::VideoCapture videoCapture;
    const MiddleFrame opened = openRunVideo(videoCapture, std::string(RED) + BOLD + VIDEO_UNREADABLE + END + "\n");
    if (opened != MiddleFrame::read) {
        setRunOutcome(opened == MiddleFrame::sizeChanges    ? OUTCOME_FRAME_SIZE_MISMATCH
                      : opened == MiddleFrame::inaccessible ? OUTCOME_INPUT_UNREADABLE
                                                            : OUTCOME_VIDEO_UNREADABLE);
        return false;
    }
    // Every time label comes from the rate: one the header cannot mean is not used.
    if (const std::optional<std::string> problem = frameRateProblem(videoCapture.get(cv::CAP_PROP_FPS))) {
        reportFailure(*problem);
        setRunOutcome(OUTCOME_VIDEO_UNREADABLE);
        return false;
    }
    recordVideoFacts(videoCapture);
    return true;
}

// Corvath's pictures are cut while the scan reads the frames; the plain run
// reads the video for them on its own after the scan.
struct CorvathPictures {
    bool inTurn = !plainPathsRequested();
    AudioPicturesInTurn planned;
};

// Opens the video afresh for the scan (a container without an index may not
// seek back to its first frame), creates the pictures folder and plans
// Corvath's pictures.
bool prepareScan(cv::VideoCapture& videoCapture, CorvathPictures& pictures) {
    if (!openVideo(videoCapture, videoPath.string())) {
        printWarning(std::cerr, std::string(RED) + BOLD + VIDEO_UNREADABLE + END + "\n");
        setRunOutcome(OUTCOME_VIDEO_UNREADABLE);
        return false;
    }
    irregularityImagesPath = outputPath / IMAGES_FOLDER;
    if (!pictureFolderIsNoLink(irregularityImagesPath) ||
        !pictureFolderIsNoLink(outputPath / CORVATH_PICTURES_FOLDER) || !createRunFolder(irregularityImagesPath)) {
        setRunOutcome(OUTCOME_OUTPUT_NOT_WRITTEN);
        return false;
    }
    if (pictures.inTurn)
        planAudioPictures(pictures.planned, outputPath.string(), videoPath.string(), irregularityFileInput,
                          videoCapture.get(cv::CAP_PROP_FPS));
    return true;
}

// Scans the whole video, handing the frames Corvath's pictures want to them,
// and reports the elapsed time. Returns the scan's result.
int scanTheVideo(cv::VideoCapture& videoCapture, CorvathPictures& pictures) {
    const FrameTap takeAudioPictures = pictures.inTurn ? audioPicturesTap(pictures.planned) : FrameTap{};

    std::cout << "\n" << CYAN << STARTING << END << "\n";
    const std::time_t t0 = std::time(nullptr);
    ScanMeasurements measurements;
    if (writeMeasurements) measurements.path = (outputPath / MEASUREMENTS_FILE).string();
    // The scan holds the only handle, so that its decoder goes as soon as the
    // scan lets go of it.
    const int scanResult = processing(std::exchange(videoCapture, cv::VideoCapture()), takeAudioPictures,
                                      videoPath.string(), &measurements);
    if (measurements.written) {
        runRecordAdditions["Measurements"] = MEASUREMENTS_FILE;
        // The areas the measurements are of, for the review page's close-ups.
        runRecordAdditions["Areas"]["TapeArea"] = areaJson(rectTape);
        runRecordAdditions["Areas"]["CapstanArea"] = areaJson(rectCapstan);
    }
    const std::time_t t1 = std::time(nullptr);

    const long elapsed = static_cast<long>(t1 - t0);
    const std::string message =
        std::string(ELAPSED) + std::to_string(elapsed / 60) + ":" + std::to_string(elapsed % 60);
    std::cout << "\n" << message << "\n";
    appendToFile(logFilePath, message + "\n\n");
    return scanResult;
}

// Writes the first Irregularity File, has Corvath's pictures cut, writes the
// second, and only then removes the pictures of an earlier run that no entry
// lists. Returns the run's exit status.
int writeTheResults(int scanResult, CorvathPictures& pictures, const char*& stage) {
    stage = "writing the first Irregularity File";
    bool complete = writeOutput(outputPath / OUTPUT_FILE_1, irregularityFileOutput1);

    stage = "cutting the pictures of Corvath's irregularities";
    if (pictures.inTurn)
        finishAudioPictures(pictures.planned, irregularityFileOutput2);
    else
        extractIrregularityImagesForAudio(outputPath.string(), videoPath.string(), irregularityFileInput,
                                          irregularityFileOutput2);

    stage = "writing the second Irregularity File";
    complete = writeOutput(outputPath / OUTPUT_FILE_2, irregularityFileOutput2) && complete;
    // Only once both new files are in place: until then the earlier files,
    // which may list these pictures, are what the folder holds.
    if (complete)
        removeUnlistedPictures(irregularityImagesPath, outputPath / CORVATH_PICTURES_FOLDER, irregularityFileOutput2);
    if (!complete) setRunOutcome(OUTCOME_OUTPUT_NOT_WRITTEN);
    const bool scannedToTheEnd = scanResult == SCAN_COMPLETE;
    if (!scannedToTheEnd)
        setRunOutcome(scanResult == SCAN_FRAME_SIZE_CHANGED ? OUTCOME_FRAME_SIZE_MISMATCH : OUTCOME_READ_STOPPED_EARLY);
    return complete && scannedToTheEnd ? 0 : -1;
}

// The run, step by step. stage: what the run is doing, for the report of an
// unexpected error.
int run(int argc, char* argv[], const char*& stage) {
    stage = "reading the configuration";
    int exitStatus = 0;
    if (!readConfiguration(getArguments, argc, argv, exitStatus)) return exitStatus;
    // Before any decoder opens, and before OpenCV sizes its thread pool.
    setDecoderThreads(decoderThreads);

    stage = "checking the inputs";
    std::string corvathText;
    std::optional<StationAreas> station;
    if (!checkInputs(corvathText, station)) return -1;
    takeInputFacts();

    stage = "reading Corvath's Irregularity File";
    if (!parseCorvathFile(corvathText, reportConfigurationError)) {
        setRunOutcome(OUTCOME_INPUT_MISSING);
        return -1;
    }

    stage = "writing the head of the log";
    if (!takeRunFolder()) return -1;

    stage = "opening the video";
    if (!readTheMiddleFrame()) return -1;

    stage = "searching the processing areas";
    if (!obtainAreas(station)) return -1;
    cv::VideoCapture videoCapture;
    CorvathPictures pictures;
    if (!prepareScan(videoCapture, pictures)) return -1;

    stage = "scanning the video";
    const int scanResult = scanTheVideo(videoCapture, pictures);
    return writeTheResults(scanResult, pictures, stage);
}

}  // namespace

int main(int argc, char* argv[]) {
    startRunRecord();
    quietVideoLibrary();
    const int status = runGuarded(run, argc, argv, "vistrel");
    writeRunRecord(status);
    return status;
}
