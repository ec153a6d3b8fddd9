#pragma once
// The command-line options beside the four run parameters: where the
// configuration, the templates, the log and the area folder are, and the
// version. None of them moves the run parameters: those come from the command
// line when any of -w, -f, -b, -s is given, otherwise from the configuration
// file. Their values live in the program-wide variables of program_state.h.
//
// To add an option: add its program-wide variable (program_state.h) and one row
// to the table in run_options.cpp (name, value placeholder, help text, the
// programs that take it, and the function that stores its value). Parsing, help
// and the rule on the run parameters need nothing more.

#include <filesystem>
#include <optional>
#include <string>

#include <boost/program_options.hpp>

inline constexpr const char* STATION_TWICE = "--station and --station-fallback cannot be given together";
inline constexpr const char* STATION_EMPTY = "the station file's name is empty";

// The most threads --decoder-threads may give every decoder (vistrel's and
// vistrel_batch's): more give a decoder nothing, and the seek that proves
// where it landed allows as many frames at a file's end without a time stamp
// (video/video_input.cpp).
inline constexpr int MAX_DECODER_THREADS = 64;
inline constexpr const char* BAD_DECODER_THREADS = "--decoder-threads takes a whole number from 1 to 64, not ";

// The count of --decoder-threads: decimal digits only, 1..MAX_DECODER_THREADS;
// nothing for any other text.
std::optional<int> parseDecoderThreads(const std::string& text);

// Which programs take an option.
enum OptionPrograms : unsigned { FOR_VISTREL = 1, FOR_AREA_FINDER = 2, FOR_BOTH = 3 };

// Declares the options that program takes, in a group of their own that follows
// the run parameters in the help.
void declareRunOptions(boost::program_options::options_description& description, bool areaFinder);

// Stores the values given for the declared options. Returns why a value cannot
// be taken, or an empty text.
std::string takeRunOptions(const boost::program_options::variables_map& values, bool areaFinder);
