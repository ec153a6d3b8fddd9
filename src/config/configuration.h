#pragma once
// Reading the configuration (configurationPath: "../config/config.json",
// relative to the current working directory, unless --config names another)
// and the command line into the program-wide variables of program_state.h, and
// the check of the run parameters.

#include <string>

inline constexpr const char* SPEED_ERROR = "Speed parameter must be 7.5 or 15 ips.";
inline constexpr const char* TAPE_THRESHOLD_ERROR = "TapeThresholdPercentual parameter must be a percentage value.";
inline constexpr const char* CAPSTAN_THRESHOLD_ERROR =
    "CapstanThresholdPercentual parameter must be a percentage value.";
// The area finder reports either threshold with this one text.
inline constexpr const char* THRESHOLD_ERROR = "ThresholdPercentual parameter must be a percentage value.";

// Fills configurationFile and the configuration variables. The four run
// parameters come from the command line when any of -w, -f, -b, -s is given
// (then all four are required), otherwise from the file; the options of
// run_options.h do not change this. The thresholds and detector settings always
// come from the file.
// Returns true when the run goes on. False: the run ends now with exitStatus,
// 0 after the help or the version, -1 after an error that has been reported on
// standard error (a command-line error, a configuration file that is missing,
// not JSON or holds a value the detectors cannot take).
// A missing key or a value of the wrong JSON type is reported here ("config.json
// error!", then the key, what is wrong and the JSON library's explanation). A
// document that is not an object throws the JSON library's
// nlohmann::json::type_error, which the caller reports.
bool getArguments(int argc, char* argv[], int& exitStatus);

// The area finder's reading: its run-parameter switches carry no value, so with
// any of them the four run parameters keep their start values; otherwise they
// come from the file.
bool getArgumentsForAreas(int argc, char* argv[], int& exitStatus);

// The message of the first failing check (speed, tape threshold, capstan
// threshold), or nullptr when the parameters are acceptable.
const char* checkParameters(const char* tapeMessage = TAPE_THRESHOLD_ERROR,
                            const char* capstanMessage = CAPSTAN_THRESHOLD_ERROR);

// Raises tapeThresholdPercentual by the amount that brands and speed call for.
void adjustTapeThreshold();

// Prints the parameters of the run to standard output.
void printParameters();
