#include "irregularity/audio_irregularity_images.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include "irregularity/irregularity_file.h"
#include "util/atomic_file.h"
#include "util/console_colours.h"
#include "util/picture_file.h"
#include "util/picture_name.h"
#include "util/printed_warnings.h"
#include "util/time_label.h"
#include "util/usable_cores.h"
#include "video/video_input.h"

namespace {

constexpr const char* TIME_LABEL_KEY = "TimeLabel";
constexpr const char* ID_KEY = "IrregularityID";

void reportEntry(std::size_t index) {
    printWarning(std::cout, std::string(RESET_DARK_RED) + TIME_LABEL_ERROR + std::to_string(index) + ".\n");
}

// The label of an entry, when it is a string that reads as an instant of 0 ms
// or more and can be part of a file name (a "/" would place the picture
// elsewhere).
std::optional<std::string> usableLabel(const nlohmann::json& entry, int& ms) {
    if (!entry.is_object()) return std::nullopt;
    const auto found = entry.find(TIME_LABEL_KEY);
    if (found == entry.end() || !found->is_string()) return std::nullopt;
    const std::string label = found->get<std::string>();
    if (label.find_first_of(std::string("/\0", 2)) != std::string::npos) return std::nullopt;
    const std::optional<int> parsed = parseTimeLabel(label);
    if (!parsed || *parsed < 0) return std::nullopt;
    ms = *parsed;
    return label;
}

// The label with the characters at 2, 5 and 8 made "-": the safe form for a
// well-formed label, the label as written otherwise.
std::string safeFormOf(std::string label) {
    for (const std::size_t separator : {2, 5, 8}) label[separator] = '-';
    return label;
}

// Entries of the input in order; listUnreadable when "Irregularities" is
// there but not a list (reported once, as entry 0).
std::vector<AudioEntry> audioEntries(const std::string& folder, const nlohmann::json& input, bool& listUnreadable) {
    // No document, or one without entries, gives nothing to do.
    const nlohmann::json* list = nullptr;
    bool readable = input.is_null();
    if (input.is_object()) {
        const auto found = input.find(IRREGULARITIES_KEY);
        readable = found == input.end() || found->is_null() || found->is_array();
        if (found != input.end() && found->is_array()) list = &*found;
    }
    listUnreadable = !readable;
    std::vector<AudioEntry> entries;
    if (!list) return entries;
    for (const nlohmann::json& entry : *list) {
        AudioEntry taken;
        const std::optional<std::string> label = usableLabel(entry, taken.ms);
        if (label) {
            taken.usable = true;
            taken.label = *label;
            taken.picturePath = folder + AUDIO_PICTURE_PREFIX + safeFormOf(*label) + PICTURE_EXTENSION;
            const auto id = entry.find(ID_KEY);
            taken.id = id != entry.end() ? *id : nlohmann::json(nullptr);
        }
        entries.push_back(std::move(taken));
    }
    return entries;
}

std::string picturesFolder(const std::string& outputPathText) { return outputPathText + "/" + CORVATH_PICTURES_FOLDER; }

// Creates the folder; false when it cannot be.
bool createPicturesFolder(const std::string& folder) {
    std::error_code folderError;
    std::filesystem::create_directory(folder, folderError);
    return !folderError;
}

// JPEG encoders beside the scan: a 1080p picture takes some 10 ms, so
// thousands of entries want several; they idle while there is nothing to write.
constexpr int MAX_WRITER_THREADS = 8;

// Every frame's presentation time, reading the video at path in turn, and
// the rate the capture reports (0 when it does not open).
std::vector<double> frameTimesOf(const std::string& path, double& fps) {
    std::vector<double> times;
    cv::VideoCapture video;
    fps = 0;
    if (!openVideo(video, path)) return times;
    fps = video.get(cv::CAP_PROP_FPS);
    FrameClock clock = startFrameClock(path, fps);
    for (int index = 0; video.grab(); ++index)
        times.push_back(frameTimeMs(clock, index, video.get(cv::CAP_PROP_POS_MSEC)));
    return times;
}

// The messages and entries in input order: outcomes per entry, nothing for
// one that got no picture.
void reportInInputOrder(const std::vector<AudioEntry>& entries, bool listUnreadable,
                        const std::vector<std::optional<PictureOutcome>>& outcomes, nlohmann::json& output) {
    if (listUnreadable) reportEntry(0);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const AudioEntry& entry = entries[i];
        if (!outcomes[i] || *outcomes[i] == PictureOutcome::Raised) {
            // No frame there: writing an empty picture makes the image library raise.
            reportEntry(i);
            continue;
        }
        if (*outcomes[i] == PictureOutcome::NotWritten) warnUnwritableOnce(entry.picturePath);
        appendIrregularity(output, makeAudioIrregularity(entry.id, entry.label, entry.picturePath));
    }
}

PictureOutcome writePicture(const std::string& path, const cv::Mat& frame) {
    try {
        return writePictureFile(path, frame) ? PictureOutcome::Written : PictureOutcome::NotWritten;
    } catch (const cv::Exception&) {
        return PictureOutcome::Raised;
    }
}

}  // namespace

void extractIrregularityImagesForAudio(std::string outputPathText, std::string videoPathText, nlohmann::json input,
                                       nlohmann::json& output) {
    const std::string folder = picturesFolder(outputPathText);
    if (!createPicturesFolder(folder)) warnUnwritableOnce(folder);

    bool listUnreadable = false;
    const std::vector<AudioEntry> entries = audioEntries(folder, input, listUnreadable);
    double fps = 0;
    const std::vector<double> times = frameTimesOf(videoPathText, fps);
    std::vector<std::optional<int>> frames(entries.size());
    int lastFrame = -1;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].usable) frames[i] = nearestFrame(times, framePeriodMs(fps), entries[i].ms);
        if (frames[i]) lastFrame = std::max(lastFrame, *frames[i]);
    }

    std::vector<std::optional<PictureOutcome>> outcomes(entries.size());
    cv::VideoCapture video;
    if (lastFrame >= 0 && openVideo(video, videoPathText)) {
        cv::Mat frame;
        for (int index = 0; index <= lastFrame && readFrame(video, frame); ++index)
            for (std::size_t i = 0; i < entries.size(); ++i)
                if (frames[i] == index) outcomes[i] = writePicture(entries[i].picturePath, frame);
    }
    video.release();
    reportInInputOrder(entries, listUnreadable, outcomes, output);
}

void planAudioPictures(AudioPicturesInTurn& pictures, const std::string& outputPathText,
                       const std::string& videoPathText, const nlohmann::json& input, double fps) {
    pictures.folder = picturesFolder(outputPathText);
    pictures.folderFailed = !createPicturesFolder(pictures.folder);
    pictures.entries = audioEntries(pictures.folder, input, pictures.listUnreadable);
    pictures.clock = startFrameClock(videoPathText, fps);

    // One write per picture file, in the order of the instants.
    std::map<std::string, std::vector<std::size_t>> byPath;
    for (std::size_t i = 0; i < pictures.entries.size(); ++i)
        if (pictures.entries[i].usable) byPath[pictures.entries[i].picturePath].push_back(i);
    for (auto& [path, indices] : byPath) {
        AudioPicture picture;
        picture.ms = pictures.entries[indices.front()].ms;
        picture.entries = std::move(indices);
        pictures.pictures.push_back(std::move(picture));
    }
    std::stable_sort(pictures.pictures.begin(), pictures.pictures.end(),
                     [](const AudioPicture& a, const AudioPicture& b) { return a.ms < b.ms; });
    if (!pictures.pictures.empty()) {
        const int threads = std::min(MAX_WRITER_THREADS, std::max(1, usableCores() / 2));
        // A frame waiting per thread and two more bound the copies held.
        startPictureWriter(pictures.writer, threads, static_cast<std::size_t>(threads) + 2);
    }
}

namespace {

// The pictures from nextPicture on whose instant is nearer to the frame at
// earlierMs than to laterMs (a frame, or the end) go to frame earlierIndex.
bool assignToFrame(AudioPicturesInTurn& pictures, int earlierIndex, double earlierMs, double laterMs) {
    pictures.firstToTake = pictures.nextPicture;
    while (pictures.nextPicture < pictures.pictures.size() &&
           !laterIsNearer(pictures.pictures[pictures.nextPicture].ms, earlierMs, laterMs))
        pictures.pictures[pictures.nextPicture++].frame = earlierIndex;
    return pictures.nextPicture > pictures.firstToTake;
}

}  // namespace

bool audioPicturesSeeFrame(AudioPicturesInTurn& pictures, int index, double positionMs) {
    // Every picture has its frame: the times of the rest are not needed.
    if (pictures.nextPicture == pictures.pictures.size()) return false;
    const int earlierIndex = pictures.clock.lastIndex;
    const double earlierMs = pictures.clock.lastMs;
    const double timeMs = frameTimeMs(pictures.clock, index, positionMs);
    return earlierIndex >= 0 && earlierIndex == index - 1 && assignToFrame(pictures, earlierIndex, earlierMs, timeMs);
}

bool audioPicturesSeeEnd(AudioPicturesInTurn& pictures, int lastIndex) {
    if (lastIndex < 0 || lastIndex != pictures.clock.lastIndex) return false;
    const double lastMs = pictures.clock.lastMs;
    return assignToFrame(pictures, lastIndex, lastMs, endAfterLastFrame(lastMs, pictures.clock.periodMs));
}

void takeAudioPictureFrame(AudioPicturesInTurn& pictures, int index, const cv::Mat& frame) {
    if (frame.empty()) return;
    // One copy for every picture of this frame: the caller reuses its buffer.
    cv::Mat picture;
    for (std::size_t p = pictures.firstToTake; p < pictures.nextPicture; ++p) {
        AudioPicture& wanted = pictures.pictures[p];
        if (wanted.frame != index || wanted.job != NO_JOB) continue;
        if (picture.empty()) picture = frame.clone();
        wanted.job = static_cast<std::ptrdiff_t>(
            queuePicture(pictures.writer, pictures.entries[wanted.entries.front()].picturePath, picture));
    }
}

FrameTap audioPicturesTap(AudioPicturesInTurn& pictures) {
    FrameTap tap;
    tap.seen = [&pictures](int index, double positionMs) { return audioPicturesSeeFrame(pictures, index, positionMs); };
    tap.ended = [&pictures](int lastIndex) { return audioPicturesSeeEnd(pictures, lastIndex); };
    tap.take = [&pictures](int index, const cv::Mat& frame) { takeAudioPictureFrame(pictures, index, frame); };
    return tap;
}

void finishAudioPictures(AudioPicturesInTurn& pictures, nlohmann::json& output) {
    if (pictures.folderFailed) warnUnwritableOnce(pictures.folder);
    const std::vector<PictureOutcome> written = finishPictureWriter(pictures.writer);
    std::vector<std::optional<PictureOutcome>> outcomes(pictures.entries.size());
    for (const AudioPicture& picture : pictures.pictures)
        if (picture.job != NO_JOB)
            for (const std::size_t i : picture.entries) outcomes[i] = written[static_cast<std::size_t>(picture.job)];
    reportInInputOrder(pictures.entries, pictures.listUnreadable, outcomes, output);
}
