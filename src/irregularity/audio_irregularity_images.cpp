#include "irregularity/audio_irregularity_images.h"

#include <cmath>
#include <filesystem>
#include <iostream>
#include <optional>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include "irregularity/irregularity_file.h"
#include "util/atomic_file.h"
#include "util/printed_warnings.h"
#include "util/time_label.h"

namespace {

constexpr const char* TIME_LABEL_KEY = "TimeLabel";
constexpr const char* ID_KEY = "IrregularityID";
constexpr const char* PICTURE_EXTENSION = ".jpg";

void reportEntry(std::size_t index) {
    printWarning(std::cout, TIME_LABEL_ERROR + std::to_string(index) + ".\n");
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

}  // namespace

void extractIrregularityImagesForAudio(std::string outputPathText, std::string videoPathText, nlohmann::json input,
                                       nlohmann::json& output) {
    const std::string folder = outputPathText + "/" + CORVATH_PICTURES_FOLDER;
    std::error_code folderError;
    std::filesystem::create_directory(folder, folderError);
    if (folderError) warnUnwritableOnce(folder);

    cv::VideoCapture video(videoPathText);
    // Whole frames per second, truncated: 29.97 counts as 29.
    const int fps = static_cast<int>(video.get(cv::CAP_PROP_FPS));

    // No document, or one without entries, gives nothing to do. Anything that is
    // not a list of entries is reported once, as entry 0.
    const nlohmann::json* entries = nullptr;
    bool readable = input.is_null();
    if (input.is_object()) {
        const auto found = input.find(IRREGULARITIES_KEY);
        readable = found == input.end() || found->is_null() || found->is_array();
        if (found != input.end() && found->is_array()) entries = &*found;
    }
    if (!readable) reportEntry(0);
    if (!entries) return;

    for (std::size_t i = 0; i < entries->size(); ++i) {
        const nlohmann::json& entry = (*entries)[i];
        int ms = 0;
        const std::optional<std::string> label = usableLabel(entry, ms);
        if (!label) {
            reportEntry(i);
            continue;
        }
        const double frameIndex = std::round(static_cast<double>(ms) * fps / 1000.0);
        try {
            const std::string picturePath = folder + AUDIO_PICTURE_PREFIX + safeFormOf(*label) + PICTURE_EXTENSION;
            cv::Mat frame;
            video.set(cv::CAP_PROP_POS_FRAMES, frameIndex);
            video >> frame;
            // An empty frame (an instant past the end) makes the image library raise.
            if (!cv::imwrite(picturePath, frame)) warnUnwritableOnce(picturePath);
            const auto id = entry.find(ID_KEY);
            appendIrregularity(output, makeAudioIrregularity(id != entry.end() ? *id : nlohmann::json(nullptr),
                                                             *label, picturePath));
        } catch (const cv::Exception&) {
            reportEntry(i);
        }
    }
    video.release();
}
