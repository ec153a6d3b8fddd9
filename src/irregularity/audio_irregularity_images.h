#pragma once
// Pictures of the irregularities that Corvath heard.

#include <cstddef>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>

#include "irregularity/nearest_frame.h"
#include "irregularity/picture_writer.h"
#include "util/tape_folder_layout.h"
#include "video/frame_tap.h"

inline constexpr const char* AUDIO_PICTURE_PREFIX = "AudioIrregularity_";
// Printed (on standard output, as the rest of the run's progress) for an entry
// that got no picture in red (RESET_DARK_RED), followed by its index from 0 and ".".
inline constexpr const char* TIME_LABEL_ERROR = "TimeLabel error for Corvath Irregularity ";

// For every entry of input's "Irregularities", in input order, saves the
// whole frame shown at the instant of its "TimeLabel" (nearest_frame.h: the
// frame whose presentation time is nearest, a tie to the later one) as
// outputPathText/fromCorvath/AudioIrregularity_<safe label>.jpg and appends
// an "a" entry (its "IrregularityID" copied, null when absent) to output.
// An entry whose label is missing, not a string or unreadable, that is not an
// object, whose instant lies past the last frame, or whose picture the image
// library cannot write gets the TIME_LABEL_ERROR line instead and no entry;
// so does a non-array "Irregularities" (as entry 0). A null input, or one
// without "Irregularities" or with it null, has no entries. The folder
// fromCorvath/ is made in any case.
//
// This is the plain form: it reads the video at videoPathText on a reader of
// its own, every frame's time first and then the frames up to the last one
// pictured, and compares each instant with every frame's time.
void extractIrregularityImagesForAudio(std::string outputPathText, std::string videoPathText, nlohmann::json input,
                                       nlohmann::json& output);

// One entry of Corvath's list as the extraction takes it.
struct AudioEntry {
    bool usable = false;      // its label names an instant and a picture
    std::string label;        // "TimeLabel" as written
    std::string picturePath;  // fromCorvath/AudioIrregularity_<safe label>.jpg in the output folder
    int ms = 0;               // the instant the label names
    nlohmann::json id;        // "IrregularityID", null when absent
};

inline constexpr std::ptrdiff_t NO_JOB = -1;

// One picture file and the entries that name it (their labels differ at most
// in the separators, so they name the same instant).
struct AudioPicture {
    int ms = 0;
    std::vector<std::size_t> entries;
    int frame = -1;               // the frame nearest to the instant, once known
    std::ptrdiff_t job = NO_JOB;  // the writer's job, once the frame was taken
};

// The same pictures cut from the frames as the scan reads them, in its one
// pass over the video: each instant's frame is known once the frame after it
// (or the end of the read) is, so the scan keeps the frame before the current
// one and hands it over when it is wanted (video/frame_tap.h). The pictures,
// the messages and the entries are those of extractIrregularityImagesForAudio
// on the frames the scan reads. Owned by the run driver: planAudioPictures
// before the scan, the tap of audioPicturesTap for the scan, and
// finishAudioPictures where the extraction would run.
struct AudioPicturesInTurn {
    std::string folder;
    bool folderFailed = false;
    bool listUnreadable = false;
    std::vector<AudioEntry> entries;     // input order
    std::vector<AudioPicture> pictures;  // by instant
    std::size_t nextPicture = 0;         // the first whose frame is not known yet
    std::size_t firstToTake = 0;         // the first of those whose frame was wanted last
    FrameClock clock;
    PictureWriter writer;
};

// Reads the entries, creates the pictures folder and starts the writer. fps
// as the scan's capture reports it, videoPathText the video it reads.
void planAudioPictures(AudioPicturesInTurn& pictures, const std::string& outputPathText,
                       const std::string& videoPathText, const nlohmann::json& input, double fps);

// Frame index, read in turn with the capture's CAP_PROP_POS_MSEC after it:
// true when frame index - 1 is the nearest to some instant.
bool audioPicturesSeeFrame(AudioPicturesInTurn& pictures, int index, double positionMs);

// The read ended after frame lastIndex: true when it is the nearest to some
// instant; the instants after it lie past the last frame.
bool audioPicturesSeeEnd(AudioPicturesInTurn& pictures, int lastIndex);

// Queues the pictures of a frame that was wanted; the frame's pixels are copied.
void takeAudioPictureFrame(AudioPicturesInTurn& pictures, int index, const cv::Mat& frame);

// The three above as the scan's frame tap.
FrameTap audioPicturesTap(AudioPicturesInTurn& pictures);

// Waits for the pictures, and prints the messages and appends the entries to
// output in input order.
void finishAudioPictures(AudioPicturesInTurn& pictures, nlohmann::json& output);
