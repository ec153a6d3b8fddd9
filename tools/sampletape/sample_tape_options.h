#pragma once
// What the sample tape maker is asked to make: the options and the planted
// events, with the quantities that follow from the options alone (frame count,
// frame instants, the container's fourcc). Units and coordinates as in
// sample_tape.h.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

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

int frameCount(const SampleTapeOptions& options);
int frameMs(const SampleTapeOptions& options, int index);  // round(index * 1000 / fps)
// index * 1000 / fps, unrounded: the instant the scene is drawn at.
double frameTimeMs(const SampleTapeOptions& options, int index);

// Extension and fourcc for a container: "mp4" -> ("mp4", "avc1"), "mov" ->
// ("mov", "avc1"), "avi" -> ("avi", "MJPG"). Throws on anything else.
std::string containerFourcc(const std::string& container);

}  // namespace sampletape
