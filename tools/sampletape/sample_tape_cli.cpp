/*
 * Turns the program's arguments into a filled set of options, or into a one-line message saying
 * what is wrong with them. Small readers convert one piece of text each and report failure with a
 * bool; the parser walks the arguments once, hands each value to the fitting reader and adds the
 * option's name to the message. Limits on a single option are checked where it is read, while
 * rules that tie options together wait until the walk is over, so the order of the arguments does
 * not matter to them. The planted events are settled last, because the default ones depend on the
 * final duration and brands setting.
 */
#include "sample_tape_cli.h"

#include <array>
#include <sstream>

namespace sampletape {

namespace {

// Accepts text only when the whole of it is one number: "12.5" and "1e3" pass, while "12px", "12 "
// and the empty string fail. The parser, the event reader and the colour reader all rely on this
// strictness to catch typing slips.
bool readNumber(const std::string& text, double& value) {
    std::istringstream in(text);
    in >> value;
    // Extraction that stops before the end leaves eof unset, which is how the "px" in "12px" is
    // noticed.
    return in && in.eof();
}

// The words are matched exactly, in lower case, and value keeps its old content when none fits.
// The comma in each return assigns first and then yields true as the success result, so "no" gives
// value false but a return of true.
bool readBool(const std::string& text, bool& value) {
    if (text == "true" || text == "1" || text == "yes" || text == "on") return value = true, true;
    if (text == "false" || text == "0" || text == "no" || text == "off") return value = false, true;
    return false;
}

// May already have changed e.kind when it returns false, so a caller must drop the event on
// failure, as parseCommandLine does.
bool readEvent(const std::string& text, PlantedEvent& e) {
    // kind:startMs[:lengthMs]
    std::istringstream in(text);
    // These start empty and stay so when the text has too few parts: "tapeEnd:60000" leaves length
    // empty, which the checks further down tell apart from a length of 0.
    std::string kind, start, length;
    std::getline(in, kind, ':');
    std::getline(in, start, ':');
    std::getline(in, length, ':');
    if (kind == "splice")
        e.kind = EventKind::splice;
    else if (kind == "leader")
        e.kind = EventKind::leader;
    else if (kind == "brand")
        e.kind = EventKind::brand;
    else if (kind == "darkSplice")
        e.kind = EventKind::darkSplice;
    else if (kind == "lighterTape")
        e.kind = EventKind::lighterTape;
    else if (kind == "tapeEnd" || kind == "end")
        e.kind = EventKind::tapeEnd;
    else
        return false;
    double s = 0, l = 0;
    // A missing start is caught here as well, since readNumber refuses empty text.
    if (!readNumber(start, s) || s < 0) return false;
    if (!length.empty() && (!readNumber(length, l) || l < 0)) return false;
    // Only the tape end may come without a length, because it has no stretch to pass the head;
    // "splice:18000" is refused, "splice:18000:80" is taken.
    if (length.empty() && e.kind != EventKind::tapeEnd) return false;
    // Fractions of a millisecond are cut off, so 1500.9 becomes 1500.
    e.startMs = static_cast<int>(s);
    e.lengthMs = static_cast<int>(l);
    return true;
}

// "b,g,r", three numbers from 0 to 255.
bool readColour(const std::string& text, std::array<double, 3>& colour) {
    std::istringstream in(text);
    // Values gather in a local array so that colour changes only once all three have passed; a bad
    // third number leaves the caller's default whole.
    std::array<double, 3> c{};
    for (int i = 0; i < 3; ++i) {
        std::string part;
        if (!std::getline(in, part, ',') || !readNumber(part, c[i]) || c[i] < 0 || c[i] > 255) return false;
    }
    // Any text left after the third number means too many parts: "40,46,54,60" leaves "60" here
    // and is refused.
    std::string rest;
    if (std::getline(in, rest)) return false;
    colour = c;
    return true;
}

}  // namespace

// The defaults quoted in this text are copies of the initialisers in SampleTapeOptions and the
// option names are copies of those compared in parseCommandLine. Nothing ties them together, so a
// change in one place has to be made in the others by hand.
std::string usageText() {
    return "usage: sampletape --working <folder> [options]\n"
           "  --working <folder>     working folder to make (PreservationAudioVisualFile/, temp/<name>/)\n"
           "  --name <text>          video base name (default sample_tape)\n"
           "  --container <c>        mp4 or mov (H.264), avi (MJPG) (default mp4)\n"
           "  --width <px> --height <px>   frame size, even (default 1920 x 1080)\n"
           "  --fps <n>              frame rate (default 25)\n"
           "  --seconds <n>          duration (default 120)\n"
           "  --angle <deg>          turn of the head, clockwise positive (default 0)\n"
           "  --speed <ips>          tape speed, 7.5 or 15 (default 15)\n"
           "  --seed <n>             seed of every random choice (default 1)\n"
           "  --noise <sigma>        sensor noise, grey levels (default 1.5)\n"
           "  --flicker <share>      light flicker amplitude (default 0.004)\n"
           "  --shake <px>           camera shake amplitude (default 0)\n"
           "  --exposure-step <share>  auto-exposure steps of this relative size (default 0)\n"
           "  --exposure-step-ms <ms>  time between them (default 7000)\n"
           "  --exposure-drift <share> light change from the first frame to the last (default 0)\n"
           "  --mains <Hz>           the light flickers at Hz (100 or 120), taken at each frame's\n"
           "                         instant, so the frame rate aliases it (default none)\n"
           "  --mains-flicker <share>  its relative amplitude (default 0)\n"
           "  --drift <px>           camera drift over the whole video, right (half down) (default 0)\n"
           "  --breathing <share>    zoom or focus breathing, relative, a 0.2 Hz sine (default 0)\n"
           "  --glints <n>           glints on the tape in each frame (default 0)\n"
           "  --glint-strength <grey>  their peak brightness (default 120)\n"
           "  --tape-colour <b,g,r>  the tape's colour (default 40,46,54)\n"
           "  --bitrate <kbit/s>     H.264: an average bit rate instead of --crf (default none)\n"
           "  --rotate <deg>         mp4, mov: the container's display rotation, 90, 180 or 270\n"
           "                         clockwise (default none)\n"
           "  --camera-turned        with --rotate: the coded frames show the deck turned that far\n"
           "                         counter-clockwise, displayed upright (a camera mounted turned)\n"
           "  --vfr <share>          H.264: frame instants early or late by up to this share of\n"
           "                         the period (below 0.5), with their own time stamps (default 0)\n"
           "  --interlaced           H.264: interlaced video, top field first, the bottom field\n"
           "                         taken half a period later (the height a multiple of 4)\n"
           "  --stored-width <px>    H.264: the picture squeezed into frames px wide (wide pixels,\n"
           "                         said by the sample aspect ratio; default the width)\n"
           "  --shadow <ms>          a shadow moves onto the capstan and pinch roller from ms on\n"
           "                         and stays (default none)\n"
           "  --shadow-depth <share> the share of the light it takes away (default 0.4)\n"
           "  --brands <bool>        tape with brands: plants a brand, sets \"Brands\" (default false)\n"
           "  --event <kind:ms:len>  planted event (splice, leader, brand, darkSplice,\n"
           "                         lighterTape, tapeEnd:ms); repeatable,\n"
           "                         replaces the default events\n"
           "  --no-events            plant nothing\n"
           "  --no-head              leave the head assembly out\n"
           "  --cover-head <ms>      a hand covers the head in the frames within ms/2 of the\n"
           "                         middle frame, where the areas are searched\n"
           "  --templates <folder>   where readingHead.png and capstanKALMU058prova.png go\n"
           "                         (default <working>/templates)\n"
           "  --config <file>        write a configuration for the scene there\n"
           "  --config-working-path <text>  its \"WorkingPath\" (default the --working folder)\n"
           "  --key-frames <n>       H.264: frames from one key frame to the next (default 250)\n"
           "  --crf <n>              H.264: constant-quality factor (default 23)\n"
           "  --preset <name>        H.264: x264 preset (default veryfast)\n"
           "  --progress             show the frames written\n"
           "  --help                 this text\n";
}

bool parseCommandLine(const std::vector<std::string>& args, CommandLine& out, std::string& error) {
    // Everything is collected in this local and copied to out at the very end, so a failed parse
    // leaves the caller's settings as they were.
    CommandLine cl;
    // Kept apart from the list itself because an empty list has two meanings: no event option was
    // given, so the defaults apply, or --no-events was, so nothing is planted.
    bool eventsGiven = false;
    std::vector<PlantedEvent> events;
    for (size_t i = 0; i < args.size(); ++i) {
        // Refers to the option's own element, so it still names the option in messages after value
        // has moved i on to the next argument.
        const std::string& a = args[i];
        // Takes the next argument whatever it looks like, which lets "--angle -5" work. It also
        // means "--name --help" makes "--help" the name. Advancing i here keeps the loop from
        // reading the value as an option.
        auto value = [&](std::string& v) {
            if (i + 1 >= args.size()) {
                error = "missing value after " + a;
                return false;
            }
            v = args[++i];
            return true;
        };
        // Sets error itself, so callers just return false. It can write straight into an option
        // field, because a failure discards the whole local result.
        auto number = [&](double& n) {
            std::string v;
            if (!value(v)) return false;
            if (!readNumber(v, n)) {
                error = "not a number for " + a + ": " + v;
                return false;
            }
            return true;
        };
        double n = 0;
        std::string v;
        auto& o = cl.options;
        if (a == "--help" || a == "-h")
            cl.help = true;
        else if (a == "--working") {
            if (!value(v)) return false;
            // Read through a string first because the target is a path, and value fills only
            // strings.
            cl.workingFolder = v;
        } else if (a == "--name") {
            if (!value(o.name)) return false;
        } else if (a == "--container") {
            // The text is not checked against the known containers here; containerFourcc throws
            // std::runtime_error for one it does not know.
            if (!value(o.container)) return false;
        } else if (a == "--width") {
            if (!number(n)) return false;
            // Whole-number options are read as doubles and cut towards zero, so 1920.7 gives 1920.
            o.width = static_cast<int>(n);
        } else if (a == "--height") {
            if (!number(n)) return false;
            o.height = static_cast<int>(n);
        } else if (a == "--fps") {
            if (!number(o.fps)) return false;
        } else if (a == "--seconds") {
            if (!number(o.seconds)) return false;
        } else if (a == "--angle") {
            if (!number(o.headAngleDeg)) return false;
        } else if (a == "--speed") {
            if (!number(o.tapeSpeedIps)) return false;
        } else if (a == "--seed") {
            if (!number(n)) return false;
            // A double holds each 32-bit whole number exactly, so large seeds lose nothing on the
            // way.
            o.seed = static_cast<std::uint32_t>(n);
        } else if (a == "--noise") {
            if (!number(o.noiseLevel)) return false;
        } else if (a == "--flicker") {
            if (!number(o.flicker)) return false;
        } else if (a == "--shake") {
            if (!number(o.shakePx)) return false;
        } else if (a == "--exposure-step") {
            if (!number(o.exposureStep)) return false;
        } else if (a == "--exposure-step-ms") {
            if (!number(o.exposureStepMs)) return false;
            // disturbanceGainAt divides by this time and skips the steps when it is not positive,
            // so a zero would quietly switch them off. The comma stores the message and then
            // returns false, a form used by the checks below too.
            if (o.exposureStepMs <= 0) return error = "--exposure-step-ms must be positive", false;
        } else if (a == "--exposure-drift") {
            if (!number(o.exposureDrift)) return false;
        } else if (a == "--mains") {
            if (!number(o.mainsHz)) return false;
        } else if (a == "--mains-flicker") {
            if (!number(o.mainsFlicker)) return false;
        } else if (a == "--drift") {
            if (!number(o.driftPx)) return false;
        } else if (a == "--breathing") {
            if (!number(o.breathing)) return false;
        } else if (a == "--glints") {
            if (!number(n)) return false;
            // Tested before the cast, which would turn -0.5 into an acceptable 0.
            if (n < 0) return error = "--glints must not be negative", false;
            o.glints = static_cast<int>(n);
        } else if (a == "--glint-strength") {
            if (!number(o.glintStrength)) return false;
        } else if (a == "--tape-colour") {
            if (!value(v)) return false;
            if (!readColour(v, o.tapeColour)) return error = "not a colour b,g,r for --tape-colour: " + v, false;
        } else if (a == "--bitrate") {
            if (!number(n)) return false;
            // Zero is the options' sign for "use crf", so it cannot be asked for as a rate.
            if (n < 1) return error = "--bitrate must be at least 1", false;
            o.bitrateKbps = static_cast<int>(n);
        } else if (a == "--rotate") {
            if (!number(n)) return false;
            // Compared as a double, so 90.5 is refused instead of being cut to 90.
            if (n != 90 && n != 180 && n != 270) return error = "--rotate must be 90, 180 or 270", false;
            o.rotateDeg = static_cast<int>(n);
        } else if (a == "--camera-turned") {
            o.cameraTurned = true;
        } else if (a == "--vfr") {
            if (!number(o.vfrShare)) return false;
            // Two neighbouring frames can move towards each other by this share each. At 0.4 and
            // 25 fps they stay at least 0.2 of a period, 8 ms, apart; at 0.5 they could meet.
            if (o.vfrShare < 0 || o.vfrShare >= 0.5) return error = "--vfr must be from 0 to below 0.5", false;
        } else if (a == "--interlaced") {
            o.interlaced = true;
        } else if (a == "--stored-width") {
            if (!number(n)) return false;
            // Oddness is judged on the cut value: 721 is refused, 720 passes.
            if (n < 2 || static_cast<int>(n) % 2) return error = "--stored-width must be even and positive", false;
            o.storedWidth = static_cast<int>(n);
        } else if (a == "--shadow") {
            if (!number(o.shadowMs)) return false;
            // Zero stands for no shadow in the options.
            if (o.shadowMs <= 0) return error = "--shadow must be a positive instant", false;
        } else if (a == "--shadow-depth") {
            if (!number(o.shadowDepth)) return false;
            if (o.shadowDepth < 0 || o.shadowDepth >= 1)
                return error = "--shadow-depth must be from 0 to below 1", false;
        } else if (a == "--brands") {
            if (!value(v)) return false;
            if (!readBool(v, o.brands)) return error = "not a boolean for --brands: " + v, false;
        } else if (a == "--event") {
            if (!value(v)) return false;
            PlantedEvent e;
            if (!readEvent(v, e)) return error = "bad event (kind:startMs:lengthMs): " + v, false;
            // Events add up over repeated --event options, whereas repeating an option that sets a
            // single value keeps the last one.
            events.push_back(e);
            eventsGiven = true;
        } else if (a == "--no-events")
            eventsGiven = true;
        else if (a == "--no-head")
            o.renderHead = false;
        else if (a == "--cover-head") {
            if (!number(o.coverHeadMs)) return false;
        } else if (a == "--templates") {
            if (!value(v)) return false;
            o.templatesFolder = v;
        } else if (a == "--config") {
            if (!value(v)) return false;
            o.configPath = v;
        } else if (a == "--config-working-path") {
            if (!value(o.configWorkingPath)) return false;
        } else if (a == "--progress")
            o.quiet = false;
        else if (a == "--key-frames") {
            if (!number(n)) return false;
            if (n < 1) return error = "--key-frames must be at least 1", false;
            o.keyFrameInterval = static_cast<int>(n);
        } else if (a == "--crf") {
            if (!number(n)) return false;
            o.crf = static_cast<int>(n);
        } else if (a == "--preset") {
            if (!value(o.preset)) return false;
        } else
            return error = "unknown option: " + a, false;
    }
    // Help lifts only the need for a folder; the combination checks that follow still apply to the
    // other arguments.
    if (!cl.help && cl.workingFolder.empty()) return error = "--working is required", false;
    // Has to wait for the end of the loop: "--rotate 90 --container avi" is refused just like the
    // reverse order.
    if (cl.options.rotateDeg != 0 && cl.options.container == "avi")
        return error = "--rotate needs mp4 or mov (avi has no display rotation)", false;
    if (cl.options.vfrShare > 0 && cl.options.container == "avi")
        return error = "--vfr needs mp4 or mov (avi has one rate)", false;
    // The turn of the scene is taken from rotateDeg, so without an angle there would be nothing to
    // turn by.
    if (cl.options.cameraTurned && (cl.options.rotateDeg == 0 || cl.options.interlaced))
        return error = "--camera-turned needs --rotate and progressive video", false;
    if (cl.options.storedWidth > 0 && cl.options.container == "avi")
        return error = "--stored-width needs mp4 or mov (H.264)", false;
    if (cl.options.interlaced && cl.options.container == "avi")
        return error = "--interlaced needs mp4 or mov (H.264)", false;
    // For the default 120 s without brands this gives splices at 18000 and 45600 ms, a leader at
    // 32400 ms and the tape end at 66000 ms. When events are given by hand, --brands adds no brand
    // of its own.
    cl.options.events = eventsGiven ? events : defaultEvents(cl.options.seconds, cl.options.brands);
    out = cl;
    return true;
}

}  // namespace sampletape
