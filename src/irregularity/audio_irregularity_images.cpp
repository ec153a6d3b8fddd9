#include "irregularity/audio_irregularity_images.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include "irregularity/irregularity_file.h"
#include "util/atomic_file.h"
#include "util/console_colours.h"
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

// The rate by which a label becomes a frame index: whole frames per second,
// truncated (29.97 counts as 29); a rate below 1 as it is, since truncated it
// would put every picture on the first frame. A rate no int holds counts as 0
// (the run refuses such a video before it gets here).
double pictureFrameRate(double reportedFps) {
    if (reportedFps > 0 && reportedFps < 1) return reportedFps;
    return truncatedToInt(reportedFps).value_or(0);
}

// Entries of the input in order; listUnreadable when "Irregularities" is
// there but not a list (reported once, as entry 0). fps: pictureFrameRate.
std::vector<AudioEntry> audioEntries(const std::string& folder, const nlohmann::json& input, double fps,
                                     bool& listUnreadable) {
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
        int ms = 0;
        const std::optional<std::string> label = usableLabel(entry, ms);
        if (label) {
            taken.usable = true;
            taken.label = *label;
            taken.picturePath = folder + AUDIO_PICTURE_PREFIX + safeFormOf(*label) + PICTURE_EXTENSION;
            taken.frameIndex = std::round(static_cast<double>(ms) * fps / 1000.0);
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

// The picture of entry i (usable) by a seek of video (open on videoPathText;
// readFrameAt), and its entry in output;
// the message instead when the image library raises (no frame there).
void saveSoughtFrame(cv::VideoCapture& video, const std::string& videoPathText, const AudioEntry& entry, std::size_t i,
                     nlohmann::json& output) {
    try {
        cv::Mat frame;
        if (const std::optional<int> index = truncatedToInt(entry.frameIndex))
            readFrameAt(video, videoPathText, *index, frame);
        // An empty frame (an instant past the end) makes the image library raise.
        if (!cv::imwrite(entry.picturePath, frame)) warnUnwritableOnce(entry.picturePath);
        appendIrregularity(output, makeAudioIrregularity(entry.id, entry.label, entry.picturePath));
    } catch (const cv::Exception&) {
        reportEntry(i);
    }
}

// JPEG encoders beside the scan: a 1080p picture takes some 10 ms, so
// thousands of entries want several; they idle while there is nothing to write.
constexpr int MAX_WRITER_THREADS = 8;

}  // namespace

void extractIrregularityImagesForAudio(std::string outputPathText, std::string videoPathText, nlohmann::json input,
                                       nlohmann::json& output) {
    const std::string folder = picturesFolder(outputPathText);
    if (!createPicturesFolder(folder)) warnUnwritableOnce(folder);

    cv::VideoCapture video;
    openVideo(video, videoPathText);
    const double fps = pictureFrameRate(video.get(cv::CAP_PROP_FPS));

    bool listUnreadable = false;
    const std::vector<AudioEntry> entries = audioEntries(folder, input, fps, listUnreadable);
    if (listUnreadable) reportEntry(0);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].usable)
            saveSoughtFrame(video, videoPathText, entries[i], i, output);
        else
            reportEntry(i);
    }
    video.release();
}

void planAudioPictures(AudioPicturesInTurn& pictures, const std::string& outputPathText, const nlohmann::json& input,
                       double fps, int frameCount) {
    pictures.folder = picturesFolder(outputPathText);
    pictures.folderFailed = !createPicturesFolder(pictures.folder);
    pictures.entries = audioEntries(pictures.folder, input, pictureFrameRate(fps), pictures.listUnreadable);
    pictures.jobs.assign(pictures.entries.size(), NO_JOB);
    pictures.landing = startFrameLanding(fps, frameCount);

    // One write per picture file. Entries that name the same file have the
    // same label but for its separators, so the same instant and frame.
    std::map<std::string, std::vector<std::size_t>> byPath;
    for (std::size_t i = 0; i < pictures.entries.size(); ++i)
        if (pictures.entries[i].usable) byPath[pictures.entries[i].picturePath].push_back(i);
    for (auto& [path, indices] : byPath) {
        const double frameIndex = pictures.entries[indices.front()].frameIndex;
        if (frameIndex < frameCount) pictures.wanted[static_cast<int>(frameIndex)].push_back(std::move(indices));
    }
    if (!pictures.wanted.empty()) {
        const int threads = std::min(MAX_WRITER_THREADS, std::max(1, usableCores() / 2));
        // A frame waiting per thread and two more bound the copies held.
        startPictureWriter(pictures.writer, threads, static_cast<std::size_t>(threads) + 2);
    }
}

bool audioPicturesWant(AudioPicturesInTurn& pictures, int index, double positionMs) {
    noteFrameRead(pictures.landing, index, positionMs);
    return pictures.wanted.count(index) != 0 && seekLandsOnFrameRead(pictures.landing, index);
}

void takeAudioPictureFrame(AudioPicturesInTurn& pictures, int index, const cv::Mat& frame) {
    const auto wanted = pictures.wanted.find(index);
    if (wanted == pictures.wanted.end() || frame.empty()) return;
    // One copy for every picture of this frame: the caller reuses its buffer.
    const cv::Mat picture = frame.clone();
    for (const std::vector<std::size_t>& group : wanted->second) {
        const std::size_t job = queuePicture(pictures.writer, pictures.entries[group.front()].picturePath, picture);
        for (const std::size_t i : group) pictures.jobs[i] = static_cast<std::ptrdiff_t>(job);
    }
}

void takeFrameForAudioPictures(AudioPicturesInTurn& pictures, int index, const cv::Mat& frame, double positionMs) {
    if (audioPicturesWant(pictures, index, positionMs)) takeAudioPictureFrame(pictures, index, frame);
}

void finishAudioPictures(AudioPicturesInTurn& pictures, const std::string& videoPathText, nlohmann::json& output) {
    if (pictures.folderFailed) warnUnwritableOnce(pictures.folder);
    const std::vector<PictureOutcome> outcomes = finishPictureWriter(pictures.writer);
    if (pictures.listUnreadable) reportEntry(0);

    // The rest is sought as the plain extraction seeks it, on a reader of its own.
    std::optional<cv::VideoCapture> video;
    for (std::size_t i = 0; i < pictures.entries.size(); ++i) {
        const AudioEntry& entry = pictures.entries[i];
        if (!entry.usable) {
            reportEntry(i);
            continue;
        }
        const std::ptrdiff_t job = pictures.jobs[i];
        // A write that raised is left to the seek, which meets the same error.
        if (job != NO_JOB && outcomes[static_cast<std::size_t>(job)] != PictureOutcome::Raised) {
            if (outcomes[static_cast<std::size_t>(job)] == PictureOutcome::NotWritten)
                warnUnwritableOnce(entry.picturePath);
            appendIrregularity(output, makeAudioIrregularity(entry.id, entry.label, entry.picturePath));
            continue;
        }
        if (!video) openVideo(video.emplace(), videoPathText);
        saveSoughtFrame(*video, videoPathText, entry, i, output);
    }
    if (video) video->release();
}
