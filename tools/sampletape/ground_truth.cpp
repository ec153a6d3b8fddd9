/*
 * Works out what a correct analysis of the sample tape should report and writes it as JSON.
 * eventTruth replays the tape's motion frame by frame with the layout, speeds and slants the
 * renderer uses, so the answers hold only while both follow the same formulas. Its event times
 * then steer corvathEntries, which puts entries at the events and, for contrast, well away from
 * them. The two JSON functions only format finished results.
 */
#include "ground_truth.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "deck_layout.h"
#include "frame_rendering.h"
#include "sample_scene.h"
#include "scene_maths.h"
#include "tape_motion.h"
#include "util/time_label.h"

namespace sampletape {

namespace {

// Draws 16 bytes from the given generator, so the same seed gives the same identifiers in the same
// order.
std::string uuidFrom(cv::RNG& rng) {
    unsigned char b[16];
    for (auto& v : b) v = static_cast<unsigned char>(rng.uniform(0, 256));
    // Marks the identifier as a random (version 4) UUID: 0xAB becomes 0x4B here, and the next line
    // forces the top two bits of byte 8 to 10, so 0xFF becomes 0xBF.
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
    // 32 digits, 4 hyphens and the terminating zero.
    char text[37];
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                  b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return text;
}

nlohmann::json rectJson(const cv::RotatedRect& r) {
    return {{"CenterX", r.center.x},
            {"CenterY", r.center.y},
            {"Width", r.size.width},
            {"Height", r.size.height},
            {"Angle", r.angle}};
}

}  // namespace

// Tests each field of each frame for overlap between the event and the upright box round the tape
// area, and keeps the first and last frame that pass. All positions are in picture pixels, before
// any squeezing.
EventTruth eventTruth(const Scene& sc, const PlantedEvent& e) {
    const auto& o = sc.options;
    const Layout& l = sc.layout;
    const cv::Rect box = trueTapeArea(o).boundingRect();
    const int rows = l.tapeBottom - l.tapeTop;
    // Rows of the box counted from the band's middle, because the slanted cuts are measured from
    // there. At 1080 rows with an upright head they are about -63 and 18.
    const double rowLow = box.y - l.tapeTop - rows / 2.0, rowHigh = box.y + box.height - l.tapeTop - rows / 2.0;
    const int blur = std::max(1, static_cast<int>(std::lround(sc.pixelsPerMs * 1000.0 / o.fps * EXPOSURE)));
    // Half the blur on either side plus one pixel for the partly covered edge; a blur of 7 columns
    // gives 4.5.
    const double spread = blur / 2.0 + 1.0;
    const double length = std::max(1.0, sc.pixelsPerMs * e.lengthMs);
    const int n = frameCount(o);
    EventTruth t;
    t.kind = e.kind;
    t.startMs = e.startMs;
    t.lengthMs = e.lengthMs;
    // -1 stands for not seen yet and is replaced below, even for an event that no frame shows.
    t.firstFrame = t.lastFrame = -1;
    for (int i = 0; i < n; ++i) {
        // A frame of interlaced video shows the event when either field does.
        bool visible = false;
        for (int field = 0; field < fieldsPerFrame(o); ++field) {
            const double ms = fieldTimeMs(o, i, field);
            if (e.kind == EventKind::tapeEnd) {
                const double tail = tailX(sc, ms);
                // Takes the box row where the slanted cut reaches farthest right, so the first
                // touch counts. Once true it stays true while the tail moves on, which is why the
                // last frame is set separately after the loop.
                const bool seen = tail + std::max(rowLow, rowHigh) * TAIL_SLANT > box.x - 1;
                // The same test for the capstan area, here with the band's lowest row, where the
                // cut is farthest right. Only the first such frame is kept.
                if (seen && t.capstanFirstFrame < 0 && tail + rows / 2.0 * TAIL_SLANT > l.capstanArea.x - 1)
                    t.capstanFirstFrame = i;
                visible = visible || seen;
            } else {
                const double lead = l.headCentre.x + travel(sc, ms) - travel(sc, e.startMs);
                // The stretch is in view from the moment its leading edge passes the box's left
                // side until its trailing edge passes the right side. Each test uses the row where
                // the slant makes the visible time longest.
                visible = visible || (lead + rowHigh * CUT_SLANT + spread > box.x &&
                                      lead - length + rowLow * CUT_SLANT - spread < box.x + box.width);
            }
        }
        if (visible && t.firstFrame < 0) t.firstFrame = i;
        if (visible) t.lastFrame = i;
    }
    if (e.kind == EventKind::tapeEnd) {
        // The end is over when the pinch roller has let go and the capstan stopped.
        const double restMs = nipMs(sc) + RELEASE_MS + STOP_MS;
        // The first frame at or after the standstill, but not past the end of the video: 9010 ms
        // at 25 fps is 225.25, so frame 226.
        t.lastFrame = std::min(n - 1, static_cast<int>(std::ceil(restMs * o.fps / 1000.0)));
        if (t.capstanFirstFrame >= 0) t.capstanLastFrame = t.lastFrame;
    }
    // An event that never reached the box gets the single frame at its start time, kept within the
    // video, so later code can rely on valid indices.
    if (t.firstFrame < 0)
        t.firstFrame = t.lastFrame = std::max(0, std::min(n - 1, static_cast<int>(e.startMs * o.fps / 1000.0)));
    t.firstMs = frameMs(o, t.firstFrame);
    t.lastMs = frameMs(o, t.lastFrame);
    return t;
}

EventTruth plantedEventTruth(const SampleTapeOptions& options, const PlantedEvent& event) {
    return eventTruth(*cachedScene(options, options.headAngleDeg), event);
}

// Puts one entry 20 ms after the start of each event except brands, adds up to three away from
// events, and returns them in order of time. The parameter frameCount hides the function of that
// name here and must be at least 1.
std::vector<CorvathEntry> corvathEntries(const SampleTapeOptions& options, const std::vector<EventTruth>& events,
                                         int frameCount) {
    cv::RNG idRng(mixSeed(options.seed, 0xC0B));
    std::vector<std::pair<int, bool>> instants;
    for (const auto& e : events)
        if (e.kind != EventKind::brand) instants.push_back({e.startMs + 20, true});
    const int total = frameMs(options, frameCount - 1);
    // The others where nothing was planted (Corvath hears things the camera
    // does not see).
    auto atAnEvent = [&](int ms) {
        // Keeps 200 ms clear on both sides of the time the event is visible, not just of its
        // start.
        for (const auto& e : events)
            if (ms >= e.firstMs - 200 && ms <= e.lastMs + 200) return true;
        return false;
    };
    for (double share : {0.08, 0.33, 0.61}) {
        // With a total of 10000 ms the first candidate is 800 + 137 = 937. If an event is visible
        // from 700 to 900 ms, it moves on in steps of 97 to 1034 and then 1131, the first time
        // outside 500 to 1100.
        int ms = static_cast<int>(total * share) + 137;
        while (atAnEvent(ms) && ms < total) ms += 97;
        // A candidate that finds no free place before the end is dropped, so there may be fewer
        // than three.
        if (ms < total) instants.push_back({ms, false});
    }
    // Sorting comes before the identifiers are drawn, so these are handed out in order of time. At
    // equal times the entry without an event comes first.
    std::sort(instants.begin(), instants.end());
    std::vector<CorvathEntry> entries;
    for (const auto& [ms, atEvent] : instants) {
        // An event can start so late that its entry falls after the last frame; it is skipped and
        // uses up no identifier.
        if (ms > total) continue;
        entries.push_back(CorvathEntry{uuidFrom(idRng), getTimeLabel(ms), ms, atEvent});
    }
    return entries;
}

nlohmann::json corvathFileJson(const std::vector<CorvathEntry>& entries) {
    // Starting with an explicit array makes an empty list appear as [] rather than null.
    nlohmann::json corvath = {{"Irregularities", nlohmann::json::array()}};
    for (const auto& entry : entries)
        corvath["Irregularities"].push_back({{"IrregularityID", entry.id},
                                             {"Source", "a"},
                                             {"TimeLabel", entry.timeLabel},
                                             {"Kind", entry.atEvent ? "click" : "noise"}});
    return corvath;
}

// The three areas in truth are written as they stand, while the still area and the template
// rectangles are converted to coded pixels here.
nlohmann::json groundTruthJson(const SampleTapeOptions& options, const SampleTapeTruth& truth,
                               const std::string& fourcc) {
    nlohmann::json j;
    j["Video"] = truth.videoPath.string();
    j["Width"] = codedWidth(options);
    j["Height"] = options.height;
    j["Fps"] = options.fps;
    j["FrameCount"] = truth.frameCount;
    j["Container"] = options.container;
    j["Fourcc"] = fourcc;
    j["Encoder"] = truth.encoder;
    j["Seed"] = options.seed;
    j["HeadAngle"] = options.headAngleDeg;
    j["Speed"] = options.tapeSpeedIps;
    // The tape moves across the picture, so its speed shrinks by the same factor as the width.
    j["TapePixelsPerFrame"] = tapePixelsPerFrame(options) * widthSqueeze(options);
    j["ReadingHead"] = rectJson(truth.head);
    j["TapeArea"] = rectJson(truth.tape);
    j["CapstanArea"] = rectJson(truth.capstan);
    j["StillArea"] = rectJson(inCodedPixels(options, stillArea(options)));
    const cv::Rect hc = inCodedPixels(options, headTemplateRect(options)),
                   cc = inCodedPixels(options, capstanTemplateRect(options));
    // Written as plain lists in the order x, y, width, height, unlike the areas above, which are
    // objects with a centre and an angle.
    j["HeadTemplateRect"] = {hc.x, hc.y, hc.width, hc.height};
    j["CapstanTemplateRect"] = {cc.x, cc.y, cc.width, cc.height};
    if (hasDisturbances(options))
        j["Disturbances"] = {{"ExposureStep", options.exposureStep},
                             {"ExposureStepMs", options.exposureStepMs},
                             {"ExposureDrift", options.exposureDrift},
                             {"MainsHz", options.mainsHz},
                             {"MainsFlicker", options.mainsFlicker},
                             {"Shake", options.shakePx},
                             {"DriftPx", options.driftPx},
                             {"Breathing", options.breathing},
                             {"Glints", options.glints},
                             {"GlintStrength", options.glintStrength},
                             {"Noise", options.noiseLevel},
                             {"TapeColour", options.tapeColour},
                             {"BitrateKbps", options.bitrateKbps},
                             {"RotateDeg", options.rotateDeg},
                             {"CameraTurned", options.cameraTurned},
                             {"VfrShare", options.vfrShare},
                             {"Interlaced", options.interlaced},
                             {"PictureWidth", options.width},
                             {"ShadowMs", options.shadowMs},
                             {"ShadowDepth", options.shadowDepth},
                             {"KeyFrameInterval", options.keyFrameInterval}};
    // With uneven frame times an index divided by the frame rate no longer gives the time, so each
    // frame's time is listed.
    if (options.vfrShare > 0.0) {
        j["FrameTimesMs"] = nlohmann::json::array();
        for (int i = 0; i < truth.frameCount; ++i) j["FrameTimesMs"].push_back(frameTimeMs(options, i));
    }
    j["Events"] = nlohmann::json::array();
    for (const auto& e : truth.events) {
        nlohmann::json ej = {{"Kind", eventKindName(e.kind)},
                             {"StartMs", e.startMs},
                             {"LengthMs", e.lengthMs},
                             {"FirstFrame", e.firstFrame},
                             {"LastFrame", e.lastFrame},
                             {"FirstMs", e.firstMs},
                             {"LastMs", e.lastMs}};
        // Only a tape end that reached the capstan area has these frames, so readers must expect
        // the two keys to be absent.
        if (e.capstanFirstFrame >= 0) {
            ej["CapstanFirstFrame"] = e.capstanFirstFrame;
            ej["CapstanLastFrame"] = e.capstanLastFrame;
        }
        j["Events"].push_back(ej);
    }
    j["Corvath"] = nlohmann::json::array();
    for (const auto& c : truth.corvath)
        j["Corvath"].push_back({{"IrregularityID", c.id}, {"TimeLabel", c.timeLabel}, {"AtEvent", c.atEvent}});
    return j;
}

}  // namespace sampletape
