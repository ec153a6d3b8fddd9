#pragma once
// Pictures of the irregularities that Corvath heard.

#include <string>

#include <nlohmann/json.hpp>

inline constexpr const char* CORVATH_PICTURES_FOLDER = "fromCorvath/";
inline constexpr const char* AUDIO_PICTURE_PREFIX = "AudioIrregularity_";
// Printed (on standard output, as the rest of the run's progress) for an entry
// that got no picture, followed by its index from 0 and ".".
inline constexpr const char* TIME_LABEL_ERROR = "\e[0;31mTimeLabel error for Corvath Irregularity ";

// For every entry of input's "Irregularities", in input order, seeks the video
// at videoPathText to the frame of its "TimeLabel" (ms * fps / 1000 rounded,
// halves away from zero; fps truncated to a whole number), saves that whole
// frame as outputPathText/fromCorvath/AudioIrregularity_<safe label>.jpg and
// appends an "a" entry (its "IrregularityID" copied, null when absent) to output.
// An entry whose label is missing, not a string or unreadable, that is not an
// object, or whose frame cannot be read or written by the image library gets the
// TIME_LABEL_ERROR line instead and no entry; so does a non-array
// "Irregularities" (as entry 0). A null input, or one without "Irregularities"
// or with it null, has no entries. The folder fromCorvath/ is made in any case.
void extractIrregularityImagesForAudio(std::string outputPathText, std::string videoPathText, nlohmann::json input,
                                       nlohmann::json& output);
