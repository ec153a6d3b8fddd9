/*
 * Holds the one instance of each global that the stages of a run share, and puts them back so that
 * runs can follow one another in one process. resetProgramState repeats the start values given at
 * the definitions and leaves the path and tool options to resetRunOptions, so a default changed at
 * a definition has to be changed in the matching reset as well. Nothing here locks.
 */
#include "config/program_state.h"

#include "util/atomic_file.h"
#include "util/printed_warnings.h"

nlohmann::json configurationFile;
std::filesystem::path workingPath;
std::string filesName;
bool brands = false;
float speed = 0;
float tapeThresholdPercentual = 0;
float capstanThresholdPercentual = 0;
int minDist = 0, angleThresh = 0, scaleThresh = 0, posThresh = 0;
int minDistTape = 0, angleThreshTape = 0, scaleThreshTape = 0, posThreshTape = 0;
int minDistCapstan = 0, angleThreshCapstan = 0, scaleThreshCapstan = 0, posThreshCapstan = 0;

std::filesystem::path configurationPath = CONFIGURATION_FILE;
std::filesystem::path templatesFolder = TEMPLATES_FOLDER;
std::string logFilePath = LOG_FILE;
std::string areaFolderOption;
std::filesystem::path stationPath;
bool stationFallback = false;
std::filesystem::path saveStationPath;
bool writeMeasurements = false;

std::string fileName;
std::string extension;
std::filesystem::path videoPath;
std::filesystem::path irregularityFileInputPath;
std::filesystem::path outputPath;
std::filesystem::path irregularityImagesPath;

nlohmann::json irregularityFileInput;
nlohmann::json irregularityFileOutput1;
nlohmann::json irregularityFileOutput2;

cv::Mat myFrame;
cv::RotatedRect rect(cv::Point2f(0, 0), cv::Size2f(0, 0), 0);
cv::RotatedRect rectTape(cv::Point2f(0, 0), cv::Size2f(0, 0), 0);
cv::RotatedRect rectCapstan(cv::Point2f(0, 0), cv::Size2f(0, 0), 0);

bool firstBrand = true;
bool endTapeSaved = false;
float mediaPrevFrame = 0;
float firstInstant = 0;

ProgressMode progressMode = ProgressMode::everyFrame;

std::filesystem::path runRecordFolder;
// An empty object rather than null, unlike the irregularity documents above, so that readers find
// an object even when nothing was added.
nlohmann::json runRecordAdditions = nlohmann::json::object();
nlohmann::json runRecordExtraInputs = nlohmann::json::object();
std::time_t runRecordStarted = 0;
std::string runRecordOutcome;

bool areaFinderMessages = false;

// Joined anew at each call, so the result follows a later change of templatesFolder. The path
// operator adds a separator only where one is needed: "../input/" gives "../input/readingHead.png"
// and "pics" gives "pics/readingHead.png".
std::filesystem::path readingHeadTemplatePath() { return templatesFolder / READING_HEAD_TEMPLATE; }

std::filesystem::path capstanTemplatePath() { return templatesFolder / CAPSTAN_TEMPLATE; }

// An option absent from the command line stores nothing, so without this its variable would keep
// the value of the previous run. A leftover stationPath would even make the next --station be
// refused as a second one.
void resetRunOptions() {
    configurationPath = CONFIGURATION_FILE;
    templatesFolder = TEMPLATES_FOLDER;
    logFilePath = LOG_FILE;
    areaFolderOption.clear();
    stationPath.clear();
    stationFallback = false;
    saveStationPath.clear();
    writeMeasurements = false;
    progressMode = ProgressMode::everyFrame;
}

void resetProgramState() {
    configurationFile = nullptr;
    workingPath.clear();
    filesName.clear();
    brands = false;
    speed = 0;
    tapeThresholdPercentual = 0;
    capstanThresholdPercentual = 0;
    minDist = angleThresh = scaleThresh = posThresh = 0;
    minDistTape = angleThreshTape = scaleThreshTape = posThreshTape = 0;
    minDistCapstan = angleThreshCapstan = scaleThreshCapstan = posThreshCapstan = 0;

    fileName.clear();
    extension.clear();
    videoPath.clear();
    irregularityFileInputPath.clear();
    outputPath.clear();
    irregularityImagesPath.clear();

    irregularityFileInput = nullptr;
    irregularityFileOutput1 = nullptr;
    irregularityFileOutput2 = nullptr;

    // Drops this reference to the pixels; they are freed once no other cv::Mat shares them.
    myFrame = cv::Mat();
    rect = rectTape = rectCapstan = cv::RotatedRect(cv::Point2f(0, 0), cv::Size2f(0, 0), 0);

    firstBrand = true;
    endTapeSaved = false;
    mediaPrevFrame = 0;
    firstInstant = 0;

    resetRunOptions();

    runRecordFolder.clear();
    runRecordAdditions = nlohmann::json::object();
    runRecordExtraInputs = nlohmann::json::object();
    runRecordStarted = 0;
    runRecordOutcome.clear();

    areaFinderMessages = false;
    forgetUnwritableWarnings();
    forgetPrintedWarnings();
}
