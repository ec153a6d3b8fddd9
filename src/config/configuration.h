#pragma once
// Reading the configuration ("../config/config.json", relative to the current
// working directory) and the command line into the program-wide variables of
// program_state.h, and the check of the run parameters.

#include <string>

inline constexpr const char* CONFIGURATION_FILE = "../config/config.json";

inline constexpr const char* SPEED_ERROR = "Speed parameter must be 7.5 or 15 ips.";
inline constexpr const char* TAPE_THRESHOLD_ERROR = "TapeThresholdPercentual parameter must be a percentage value.";
inline constexpr const char* CAPSTAN_THRESHOLD_ERROR =
    "CapstanThresholdPercentual parameter must be a percentage value.";
// The area finder reports either threshold with this one text.
inline constexpr const char* THRESHOLD_ERROR = "ThresholdPercentual parameter must be a percentage value.";

// Fills configurationFile and the configuration variables. Without arguments
// the four run parameters come from the file; with arguments from the command
// line (all four required). The thresholds and detector settings always come
// from the file.
// Returns true when the run goes on. False: the run ends now with exitStatus,
// 0 after the help, -1 after an error that has been reported on standard error
// (a command-line error, a configuration file that is missing, not JSON or
// holds a value the detectors cannot take).
// A missing key or a value of the wrong JSON type throws the JSON library's
// nlohmann::json::type_error, which the caller reports.
bool getArguments(int argc, char* argv[], int& exitStatus);

// The area finder's reading: its own option declarations, used only for the
// help; with any argument the four run parameters keep their start values.
bool getArgumentsForAreas(int argc, char* argv[], int& exitStatus);

// The message of the first failing check (speed, tape threshold, capstan
// threshold), or nullptr when the parameters are acceptable.
const char* checkParameters(const char* tapeMessage = TAPE_THRESHOLD_ERROR,
                            const char* capstanMessage = CAPSTAN_THRESHOLD_ERROR);

// Raises tapeThresholdPercentual by the amount that brands and speed call for.
void adjustTapeThreshold();

// Prints the parameters of the run to standard output.
void printParameters();
