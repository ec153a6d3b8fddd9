#pragma once
// The sample tape maker: a synthetic camera view of an open-reel recorder while
// a tape plays, with planted events and the ground truth of where everything is.
// It is a tool for the demo, the end-to-end tests and the benchmarks; it is never
// linked into the two programs.
//
// Coordinates: every position and size is in pixels of the full-resolution
// frame (options.width x options.height), origin at the top-left corner, y down.
// Angles are in degrees in the convention of cv::RotatedRect and of the Guil
// detector: a positive angle turns clockwise on screen. Times are milliseconds
// from the start of the video; frame i shows the instant i * 1000 / fps.
//
// Determinism: renderFrame(options, i) depends only on the options (seed
// included) and i; two calls give identical pixels. The video written by
// makeSampleTape is those frames passed through the chosen encoder.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>

namespace sampletape {

enum class EventKind {
    splice,   // a short piece of bright splicing tape joining two lengths of tape
    leader,   // a stretch of leader tape (much brighter than the oxide)
    brand,    // printed marks (text and bars) on the tape surface
    tapeEnd,  // the tail passes the head, then leaves the capstan; the pinch roller lets go
};

const char* eventKindName(EventKind kind);  // "splice", "leader", "brand", "tapeEnd"

struct PlantedEvent {
    EventKind kind = EventKind::splice;
    int startMs = 0;   // instant at which the event's leading edge reaches the head's centre line
    int lengthMs = 0;  // how long the stretch takes to pass that line (ignored for tapeEnd)
};

struct SampleTapeOptions {
    std::uint32_t seed = 1;
    int width = 1920;
    int height = 1080;
    double fps = 25.0;
    double seconds = 120.0;         // duration; the video has round(seconds * fps) frames
    std::string container = "mp4";  // "mp4" and "mov": H.264 (avc1); "avi": MJPG
    // H.264 only: frames from one key frame to the next (the group of pictures),
    // constant-quality factor and x264 preset. The encoder is libx264 through
    // FFmpeg's libraries, without scene-cut key frames and without B-frames;
    // "avi" goes through OpenCV's writer (MJPG).
    int keyFrameInterval = 250;
    int crf = 23;
    std::string preset = "veryfast";
    double headAngleDeg = 0.0;   // turn of the head assembly about its centre, degrees
    double tapeSpeedIps = 15.0;  // 7.5 or 15 inches per second; sets the tape's pixel speed
    double noiseLevel = 1.5;     // standard deviation of the sensor noise, grey levels
    double flicker = 0.004;      // relative amplitude of the light's flicker (0.004 = 0.4 %)
    double shakePx = 0.0;        // amplitude of the camera shake in pixels (0 = steady)
    bool renderHead = true;      // false: the deck without a head assembly (nothing to find)
    // A hand covers the head assembly in the frames within half this many
    // milliseconds of the middle frame (frame count / 2), where the analyser
    // searches the areas; 0: never.
    double coverHeadMs = 0.0;
    bool brands = false;                    // written into the configuration's "Brands"
    std::vector<PlantedEvent> events;       // planted events, any order
    std::string name = "sample_tape";       // video base name (the extension follows the container)
    std::filesystem::path templatesFolder;  // where the two template PNGs go; empty: <working>/templates
    std::filesystem::path configPath;       // where to write the configuration; empty: none written
    std::string configWorkingPath;          // "WorkingPath" of that configuration; empty: the working folder
    bool quiet = true;                      // false: print progress while encoding
};

// The events of the bundled sample for a video of `seconds` (at least 70 for
// the tape end to come after the middle frame): two splices and a leader in the
// first half, a brand across the 5-second instant when brands is true, and the
// end of the tape early in the last minute.
std::vector<PlantedEvent> defaultEvents(double seconds, bool brands);

struct EventTruth {
    EventKind kind = EventKind::splice;
    int startMs = 0, lengthMs = 0;  // as planted
    // The frames (and their instants) in which the planted stretch can change a
    // pixel of the true tape area (for tapeEnd: from the tail entering the tape
    // area to the pinch roller coming to rest away from the capstan). The frame
    // differencing can still report an event in the frame after its minimum gap
    // (it compares the brightness with the last compared frame).
    int firstFrame = 0, lastFrame = 0;
    int firstMs = 0, lastMs = 0;
    // For tapeEnd only: the frames during which the capstan area changes because
    // the tail leaves it and the pinch roller lets go; -1 otherwise.
    int capstanFirstFrame = -1, capstanLastFrame = -1;
};

// The ground truth of one event in the scene of options (what makeSampleTape
// lists for it).
EventTruth plantedEventTruth(const SampleTapeOptions& options, const PlantedEvent& event);

struct CorvathEntry {
    std::string id;         // version-4 UUID text, drawn from the seed
    std::string timeLabel;  // display form HH:MM:SS.mmm
    int ms = 0;
    bool atEvent = false;  // placed at a planted event
};

struct SampleTapeTruth {
    std::filesystem::path videoPath;            // <working>/PreservationAudioVisualFile/<name>.<ext>
    std::filesystem::path corvathFilePath;      // <working>/temp/<name>/Corvath_IrregularityFileOutput1.json
    std::filesystem::path groundTruthPath;      // <working>/temp/<name>/sample_tape_truth.json
    std::filesystem::path headTemplatePath;     // <templates>/readingHead.png
    std::filesystem::path capstanTemplatePath;  // <templates>/capstanKALMU058prova.png
    std::filesystem::path configPath;           // empty when none was written
    std::string encoder;                        // how the video was encoded, in words
    int frameCount = 0;
    double fps = 0.0;
    cv::RotatedRect head;     // trueHeadRect
    cv::RotatedRect tape;     // trueTapeArea
    cv::RotatedRect capstan;  // trueCapstanArea
    std::vector<EventTruth> events;
    std::vector<CorvathEntry> corvath;
    nlohmann::json json;  // what the ground-truth file holds
};

// Renders everything and writes the working folder: the video, Corvath's
// Irregularity File, the ground truth, the two templates and (when
// options.configPath is set) the configuration. Throws std::runtime_error when
// the video writer cannot be opened or the options are unusable.
SampleTapeTruth makeSampleTape(const SampleTapeOptions& options, const std::filesystem::path& workingFolder);

// Frame i as the camera sees it, before encoding: 8-bit BGR, width x height.
cv::Mat renderFrame(const SampleTapeOptions& options, int index);
// The same scene without noise, flicker and shake.
cv::Mat renderCleanFrame(const SampleTapeOptions& options, int index);

int frameCount(const SampleTapeOptions& options);
int frameMs(const SampleTapeOptions& options, int index);  // round(index * 1000 / fps)

// The templates, grey, cut from a clean rendering of the same scene with the head
// upright (angle 0) at frame 0, as a user would crop them from a still.
cv::Mat headTemplate(const SampleTapeOptions& options);
cv::Mat capstanTemplate(const SampleTapeOptions& options);
cv::Rect headTemplateRect(const SampleTapeOptions& options);     // where headTemplate is cut (upright head)
cv::Rect capstanTemplateRect(const SampleTapeOptions& options);  // where capstanTemplate is cut

// Where the search should land: the head template's rectangle placed on the
// (possibly turned) head; angle = options.headAngleDeg.
cv::RotatedRect trueHeadRect(const SampleTapeOptions& options);
// The tape area the search derives from trueHeadRect: centre below the head's
// centre by h/2 + w/10, width w, height w/4, angle of the head.
cv::RotatedRect trueTapeArea(const SampleTapeOptions& options);
// The capstan area the search derives from the capstan template found in place:
// template centre + (10, 45), size (w - 20, h - 90), angle 0.
cv::RotatedRect trueCapstanArea(const SampleTapeOptions& options);

// A patch of the deck where nothing moves: it changes only through noise,
// flicker and the encoder (a key frame shows there as a large change).
cv::RotatedRect stillArea(const SampleTapeOptions& options);

// The configuration suited to the scene, with every key the analyser reads.
nlohmann::json sceneConfig(const SampleTapeOptions& options, const std::string& workingPath);

// Tape speed on screen in pixels per frame (the tape runs left to right).
double tapePixelsPerFrame(const SampleTapeOptions& options);

// Extension and fourcc for a container: "mp4" -> ("mp4", "avc1"), "mov" ->
// ("mov", "avc1"), "avi" -> ("avi", "MJPG"). Throws on anything else.
std::string containerFourcc(const std::string& container);

}  // namespace sampletape
