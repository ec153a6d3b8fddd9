#pragma once
// What the sample tape maker is asked to make: the options and the planted
// events, with the quantities that follow from the options alone (frame count,
// frame instants, the container's fourcc). Units and coordinates as in
// sample_tape.h.

#include <array>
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
    // A piece of dark matte splicing tape: the tape's colour with blue and red
    // exchanged (the same brightness, another hue) and hardly any streaks.
    darkSplice,
    // A stretch of another, lighter tape stock spliced in: the same texture,
    // brighter by a fixed factor (LIGHTER_TAPE_GAIN).
    lighterTape,
};

constexpr float LIGHTER_TAPE_GAIN = 1.8f;
constexpr double SHADOW_MOVE_MS = 500.0;

const char* eventKindName(EventKind kind);  // "splice", "leader", "brand", "tapeEnd", "darkSplice", "lighterTape"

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
    // What real cameras and rooms do; all off by default (the bundled sample has
    // none of them). Gains multiply the whole picture after the scene is drawn.
    double exposureStep = 0.0;       // relative size of the auto-exposure's steps (0.03 = 3 %)
    double exposureStepMs = 7000.0;  // time between steps: up, back, down, back, ...
    double exposureDrift = 0.0;      // relative change of the light from the first frame to the last, a ramp
    double mainsHz = 0.0;            // frequency of the light's flicker (100 or 120 Hz from 50 or 60 Hz mains); 0: none
    // Its relative amplitude, taken at each frame's instant: the frame rate
    // aliases it (a 29.97 fps camera under 100 Hz light sees about 10 Hz).
    double mainsFlicker = 0.0;
    double driftPx =
        0.0;  // slow drift of the camera from the first frame to the last, pixels right (half as many down)
    double breathing = 0.0;  // relative amplitude of zoom or focus breathing about the frame centre, a 0.2 Hz sine
    int glints = 0;          // specular glints on the tape band in each frame, at random places
    double glintStrength = 120.0;  // their peak brightness above the tape, grey levels
    // The tape's colour (blue, green, red) without its texture; the default is
    // black back coating.
    std::array<double, 3> tapeColour{{40.0, 46.0, 54.0}};
    int bitrateKbps = 0;  // H.264: an average bit rate (with a buffer of one second) instead of crf; 0: crf
    // mp4 and mov: the container says to turn the picture this many degrees
    // clockwise for display (90, 180 or 270), as a phone held on its side
    // writes; the frames themselves are not turned. 0: nothing said.
    int rotateDeg = 0;
    // With rotateDeg: the camera was mounted turned, so the coded frames show
    // the scene turned rotateDeg counter-clockwise and the display matrix
    // shows it upright again (what a camera on its side or upside down
    // writes). The truth's coordinates are those of the displayed picture.
    bool cameraTurned = false;
    // H.264: the coded frames are this many columns wide and the picture
    // (width x height square pixels) is squeezed into them, the stream's sample
    // aspect ratio saying how wide a pixel is (720 for a 1024x576 picture: PAL's
    // 16:9 SD, 64:45). The truth file gives every position in coded pixels.
    // 0: width.
    int storedWidth = 0;
    // H.264: each frame's instant (the scene drawn then, and its time stamp in
    // the container) early or late by up to this share of the period, below
    // 0.5 so that the frames stay in order; the first frame at 0. 0: a constant rate.
    double vfrShare = 0.0;
    // H.264: interlaced video, top field first. The top field (the even rows,
    // from row 0) is taken at the frame's instant, the bottom field half a
    // period later (20 ms at 25 fps), so that what moves combs; each field has
    // its own light and shake, and the encoder codes the frames as interlaced.
    // The height must be a multiple of 4 (each field subsampled on its own).
    bool interlaced = false;
    // From this instant on a shadow (someone standing by the deck) moves in
    // from the right over SHADOW_MOVE_MS and stays on the capstan and pinch
    // roller, taking away this share of the light there; 0: none. A real change
    // of the capstan area, away from the tape area.
    double shadowMs = 0.0;
    double shadowDepth = 0.4;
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
// index * 1000 / fps, unrounded, moved by the jitter of vfrShare: the instant
// the scene is drawn at and the frame's time stamp.
double frameTimeMs(const SampleTapeOptions& options, int index);
// The instant of a field of frame index: field 0 (the top field, or the whole
// frame of progressive video) at frameTimeMs, field 1 of interlaced video half
// a period later.
double fieldTimeMs(const SampleTapeOptions& options, int index, int field);
// How many fields a frame is taken in: 2 for interlaced video, else 1.
int fieldsPerFrame(const SampleTapeOptions& options);

// Extension and fourcc for a container: "mp4" -> ("mp4", "avc1"), "mov" ->
// ("mov", "avc1"), "avi" -> ("avi", "MJPG"). Throws on anything else.
std::string containerFourcc(const std::string& container);

// True when any of the camera and room disturbances above is set (the ground
// truth then lists them).
bool hasDisturbances(const SampleTapeOptions& options);

// The coded frames' width (storedWidth, or width without it) and the share of
// a picture column one coded column is (1 without a squeeze).
int codedWidth(const SampleTapeOptions& options);
double widthSqueeze(const SampleTapeOptions& options);

// The camera's gain of frame index from the exposure steps and drift and the
// mains flicker (1 without them); the slow light drift of `flicker` is apart.
double disturbanceGain(const SampleTapeOptions& options, int index);
// The same at the instant ms (a field's own light).
double disturbanceGainAt(const SampleTapeOptions& options, double ms);

}  // namespace sampletape
