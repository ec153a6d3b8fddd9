/*
 * Turns the options of a sample tape into a Scene, with the costly drawing done once. The options
 * are checked first, then the layout is worked out, and the deck, the tape and leader textures,
 * the noise bank and the roller cap are made from it. Deck, strips and noise each have a generator
 * seeded from the options' seed and a constant of their own, so extra draws in one do not shift
 * the others. cachedScene sits in front of makeScene and keeps the last scene of each thread,
 * found again by the text that sceneKey builds.
 */
#include "sample_scene.h"

#include <cmath>
#include <sstream>
#include <stdexcept>
#include <string>

#include "deck_drawing.h"
#include "scene_maths.h"

namespace sampletape {

namespace {

// Stops at the first rule that is broken. The plain size and number checks come before makeLayout,
// which works from the same options.
void checkOptions(const SampleTapeOptions& o) {
    if (o.width < 320 || o.height < 180) throw std::runtime_error("frame size must be at least 320x180");
    if (o.width % 2 || o.height % 2) throw std::runtime_error("frame width and height must be even");
    if (o.cameraTurned && (o.rotateDeg == 0 || o.interlaced))
        throw std::runtime_error("a turned camera needs a display rotation and progressive video");
    if (o.storedWidth < 0 || o.storedWidth % 2) throw std::runtime_error("the stored width must be even and positive");
    if (codedWidth(o) != o.width && (o.headAngleDeg != 0.0 || o.cameraTurned))
        throw std::runtime_error("a squeezed picture needs an upright head and an unturned camera");
    // Each field has half the rows, and a multiple of 4 keeps that half even: 1080 gives 540,
    // while 1082 would give 541.
    if (o.interlaced && o.height % 4)
        throw std::runtime_error("the height of interlaced video must be a multiple of 4");
    // Written as a negated comparison so that NaN is refused too.
    if (!(o.fps > 0.0) || !(o.seconds > 0.0)) throw std::runtime_error("fps and seconds must be positive");
    if (o.tapeSpeedIps != 7.5 && o.tapeSpeedIps != 15.0) throw std::runtime_error("tape speed must be 7.5 or 15");
    if (std::abs(o.headAngleDeg) > 10.0) throw std::runtime_error("head angle must lie within -10..10 degrees");
    const Layout l = makeLayout(o);
    if (l.capstanCrop.y < 0 || l.capstanCrop.x + l.capstanCrop.width > o.width ||
        l.capstanCrop.y + l.capstanCrop.height > o.height)
        throw std::runtime_error("frame too small for the capstan template");
    // The result is dropped, so all this call can add is an exception of its own, raised before
    // anything is drawn.
    containerFourcc(o.container);
    if (o.shadowDepth < 0.0 || o.shadowDepth >= 1.0) throw std::runtime_error("shadow depth must be from 0 to below 1");
}

// Everything in the options that the pictures depend on.
std::string sceneKey(const SampleTapeOptions& o, double headAngleDeg) {
    std::ostringstream k;
    // 17 digits tell any two doubles apart. With the default 6, 29.97 and 29.97003 would give the
    // same text, and a scene made for the other rate would be returned.
    k.precision(17);
    k << o.seed << ' ' << o.width << ' ' << o.height << ' ' << o.fps << ' ' << o.seconds << ' ' << headAngleDeg << ' '
      << o.tapeSpeedIps << ' ' << o.noiseLevel << ' ' << o.flicker << ' ' << o.shakePx << ' ' << o.renderHead << ' '
      << o.coverHeadMs << ' ' << o.exposureStep << ' ' << o.exposureStepMs << ' ' << o.exposureDrift << ' ' << o.mainsHz
      << ' ' << o.mainsFlicker << ' ' << o.driftPx << ' ' << o.breathing << ' ' << o.glints << ' ' << o.glintStrength
      << ' ' << o.tapeColour[0] << ',' << o.tapeColour[1] << ',' << o.tapeColour[2] << ' ' << o.vfrShare << ' '
      << o.interlaced << ' ' << o.shadowMs << ' ' << o.shadowDepth;
    // Events go in by kind, start and length in their given order, so the same events in another
    // order make a new key.
    for (const auto& e : o.events) k << ' ' << static_cast<int>(e.kind) << ':' << e.startMs << ':' << e.lengthMs;
    return k.str();
}

}  // namespace

Scene makeScene(const SampleTapeOptions& o, double headAngleDeg) {
    checkOptions(o);
    Scene sc;
    sc.options = o;
    sc.layout = makeLayout(o);
    const Layout& l = sc.layout;
    // Inches per second to millimetres, then pixels, then per millisecond: 7.5 ips is 190.5 mm/s,
    // or 0.1905 mm per ms before the pixel scale.
    sc.pixelsPerMs = o.tapeSpeedIps * 25.4 * PIXELS_PER_MM * l.s / 1000.0;
    cv::RNG rng(static_cast<std::uint64_t>(mixSeed(o.seed, 0xDEC)));
    sc.base = makeDeck(o, l, rng);
    if (o.renderHead) placeHead(sc.base, l, headAngleDeg);
    const int rows = l.tapeBottom - l.tapeTop;
    // Both strips are handed this one generator, so the order of the two calls belongs to what a
    // seed produces.
    cv::RNG tapeRng(mixSeed(o.seed, 0x7A9E));
    sc.tapeColour = cv::Vec3f(static_cast<float>(o.tapeColour[0]), static_cast<float>(o.tapeColour[1]),
                              static_cast<float>(o.tapeColour[2]));
    sc.tapeStrip = makeTapeStrip(o, l.s, rows, sc.tapeColour, 1.0, tapeRng);
    sc.leaderStrip = makeTapeStrip(o, l.s, rows, cv::Vec3f(206, 212, 216), 1.6, tapeRng);
    // Noise bank: a frame plus a margin, drawn once; each frame takes it at its
    // own offset and orientation.
    if (o.noiseLevel > 0.0) {
        cv::RNG noiseRng(mixSeed(o.seed, 0x401));
        // Signed, because the noise lies on both sides of 0. The extra 64 rows and columns are the
        // room for the offsets.
        cv::Mat n(o.height + 64, o.width + 64, CV_16SC3);
        noiseRng.fill(n, cv::RNG::NORMAL, 0.0, o.noiseLevel);
        cv::Mat plus, minus;
        n.convertTo(plus, CV_8UC3);  // saturates negatives to 0
        // Eight bits cannot hold a sign, so the noise is split in two: +5 becomes 5 in plus and 0
        // in minus, -3 becomes 0 and 3. At noise level 0 both banks stay empty.
        n.convertTo(minus, CV_8UC3, -1.0);
        sc.noisePlus = plus;
        sc.noiseMinus = minus;
    }
    sc.capLabel = makeCapLabel(std::max(16, even(110 * l.s)));
    // With several tape ends the last one listed wins; without one the index stays -1.
    for (size_t i = 0; i < o.events.size(); ++i)
        if (o.events[i].kind == EventKind::tapeEnd) sc.tapeEndIndex = static_cast<int>(i);
    return sc;
}

std::shared_ptr<const Scene> cachedScene(const SampleTapeOptions& o, double headAngleDeg) {
    // Per thread, so no lock is needed, but a new thread builds its own scene. Callers share
    // ownership, and a scene they hold survives its replacement here.
    thread_local std::string key;
    thread_local std::shared_ptr<const Scene> scene;
    const std::string k = sceneKey(o, headAngleDeg);
    if (!scene || k != key) {
        scene = std::make_shared<const Scene>(makeScene(o, headAngleDeg));
        // Set only after makeScene has succeeded: if it throws, the old scene and its key still
        // belong together.
        key = k;
    }
    return scene;
}

}  // namespace sampletape
