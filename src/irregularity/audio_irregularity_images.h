#pragma once
// Pictures of the irregularities that Corvath heard.

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>

#include "irregularity/frame_landing.h"
#include "irregularity/picture_writer.h"
#include "util/tape_folder_layout.h"

inline constexpr const char* AUDIO_PICTURE_PREFIX = "AudioIrregularity_";
// Printed (on standard output, as the rest of the run's progress) for an entry
// that got no picture in red (RESET_DARK_RED), followed by its index from 0 and ".".
inline constexpr const char* TIME_LABEL_ERROR = "TimeLabel error for Corvath Irregularity ";

// For every entry of input's "Irregularities", in input order, seeks the video
// at videoPathText to the frame of its "TimeLabel" (ms * fps / 1000 rounded,
// halves away from zero; fps truncated to a whole number, a rate below 1 taken
// as it is), saves that whole frame as
// outputPathText/fromCorvath/AudioIrregularity_<safe label>.jpg and
// appends an "a" entry (its "IrregularityID" copied, null when absent) to output.
// An entry whose label is missing, not a string or unreadable, that is not an
// object, or whose frame cannot be read or written by the image library gets the
// TIME_LABEL_ERROR line instead and no entry; so does a non-array
// "Irregularities" (as entry 0). A null input, or one without "Irregularities"
// or with it null, has no entries. The folder fromCorvath/ is made in any case.
void extractIrregularityImagesForAudio(std::string outputPathText, std::string videoPathText, nlohmann::json input,
                                       nlohmann::json& output);

// One entry of Corvath's list as the extraction takes it.
struct AudioEntry {
    bool usable = false;      // its label names an instant and a picture
    std::string label;        // "TimeLabel" as written
    std::string picturePath;  // fromCorvath/AudioIrregularity_<safe label>.jpg in the output folder
    double frameIndex = 0;    // the frame the seek asks for
    nlohmann::json id;        // "IrregularityID", null when absent
};

inline constexpr std::ptrdiff_t NO_JOB = -1;

// The same pictures cut from the frames as the scan reads them, in its one
// pass over the video, instead of a seek per entry. A frame is taken where a
// seek to its index would land on it (frame_landing.h); every other entry is
// sought after the scan as extractIrregularityImagesForAudio seeks it, so the
// pictures, the messages (in the same order, at the same point of the run)
// and the entries are those of the extraction. Owned by the run driver:
// planAudioPictures before the scan, takeFrameForAudioPictures for every
// frame, finishAudioPictures where the extraction would run.
struct AudioPicturesInTurn {
    std::string folder;
    bool folderFailed = false;
    bool listUnreadable = false;
    std::vector<AudioEntry> entries;                              // input order
    std::map<int, std::vector<std::vector<std::size_t>>> wanted;  // frame -> per picture file, its entries
    std::vector<std::ptrdiff_t> jobs;                             // per entry: the writer's job, or NO_JOB
    FrameLanding landing;
    PictureWriter writer;
};

// Reads the entries (frame indices at the truncated rate, as the
// extraction reads them), creates the pictures folder and starts the writer.
// fps and frameCount as the scan's capture reports them.
void planAudioPictures(AudioPicturesInTurn& pictures, const std::string& outputPathText, const nlohmann::json& input,
                       double fps, int frameCount);

// Frame `index` of the scan (0, 1, ... from the first frame, in turn), with the
// capture's CAP_PROP_POS_MSEC after reading it: true when pictures are to be
// cut from it (takeAudioPictureFrame). Every frame read is shown here, in turn.
bool audioPicturesWant(AudioPicturesInTurn& pictures, int index, double positionMs);

// Queues the pictures of a frame that audioPicturesWant wanted; the frame's
// pixels are copied.
void takeAudioPictureFrame(AudioPicturesInTurn& pictures, int index, const cv::Mat& frame);

// Both, for a frame at hand.
void takeFrameForAudioPictures(AudioPicturesInTurn& pictures, int index, const cv::Mat& frame, double positionMs);

// Waits for the pictures, seeks the ones not cut in the scan, and prints the
// messages and appends the entries to output in input order.
void finishAudioPictures(AudioPicturesInTurn& pictures, const std::string& videoPathText, nlohmann::json& output);
