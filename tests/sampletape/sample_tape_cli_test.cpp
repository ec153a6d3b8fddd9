// The command line of the sampletape program.

#include <gtest/gtest.h>

#include "sample_tape_cli.h"

namespace {

using sampletape::EventKind;

// Only the working folder is given, so every other value checked here is a default. Whoever
// changes one of these defaults has to change this test with it.
TEST(SampleTapeCli, DefaultsMakeTheBundledSample) {
    sampletape::CommandLine cl;
    std::string error;
    // ASSERT rather than EXPECT: after a failed parse the settings checked below would say
    // nothing, and the parser's own message is printed instead.
    ASSERT_TRUE(sampletape::parseCommandLine({"--working", "../sample"}, cl, error)) << error;
    EXPECT_EQ(cl.workingFolder, "../sample");
    const auto& o = cl.options;
    EXPECT_EQ(o.width, 1920);
    EXPECT_EQ(o.height, 1080);
    EXPECT_EQ(o.fps, 25.0);
    EXPECT_EQ(o.seconds, 120.0);
    EXPECT_EQ(o.container, "mp4");
    EXPECT_EQ(o.tapeSpeedIps, 15.0);
    EXPECT_EQ(o.name, "sample_tape");
    EXPECT_FALSE(o.brands);
    // back() on an empty vector is undefined, so the test has to stop here if there are no default
    // events.
    ASSERT_FALSE(o.events.empty());
    // The tape ends in the last minute, after the middle frame the areas are searched in.
    EXPECT_EQ(o.events.back().kind, EventKind::tapeEnd);
    // The default tape lasts 120 s, so its middle is at 60000 ms. The end must come more than a
    // second after that: a start of 61000 would fail, 61001 would pass.
    EXPECT_GT(o.events.back().startMs, 60000 + 1000);
    EXPECT_LT(o.events.back().startMs, 120000);
}

// The name, container, size, rate, duration, speed and brands given here all differ from the
// defaults checked in the test above, so an option that is accepted but never stored shows up. A
// new option should likewise be tried with a value other than its default.
TEST(SampleTapeCli, EveryOptionReachesItsSetting) {
    sampletape::CommandLine cl;
    std::string error;
    // The list holds the arguments without a program name: its first element is already an option.
    // --no-head and --progress take no value, so the element after each of them must be read as
    // the next option.
    ASSERT_TRUE(sampletape::parseCommandLine({"--working",
                                              "w",
                                              "--name",
                                              "t1",
                                              "--container",
                                              "avi",
                                              "--width",
                                              "640",
                                              "--height",
                                              "360",
                                              "--fps",
                                              "30",
                                              "--seconds",
                                              "4.5",
                                              "--angle",
                                              "-2.5",
                                              "--speed",
                                              "7.5",
                                              "--seed",
                                              "9",
                                              "--noise",
                                              "0",
                                              "--flicker",
                                              "0.01",
                                              "--shake",
                                              "0.3",
                                              "--brands",
                                              "true",
                                              "--templates",
                                              "in",
                                              "--config",
                                              "c.json",
                                              "--config-working-path",
                                              "../w",
                                              "--event",
                                              "splice:1000:80",
                                              "--event",
                                              "tapeEnd:3000",
                                              "--no-head",
                                              "--progress",
                                              "--key-frames",
                                              "50"},
                                             cl, error))
        << error;
    const auto& o = cl.options;
    EXPECT_EQ(o.name, "t1");
    EXPECT_EQ(o.container, "avi");
    EXPECT_EQ(o.width, 640);
    EXPECT_EQ(o.height, 360);
    EXPECT_EQ(o.fps, 30.0);
    EXPECT_EQ(o.seconds, 4.5);
    // The value itself begins with a dash. It must be taken as the number for --angle and not as
    // another option.
    EXPECT_EQ(o.headAngleDeg, -2.5);
    EXPECT_EQ(o.tapeSpeedIps, 7.5);
    EXPECT_EQ(o.seed, 9u);
    EXPECT_EQ(o.noiseLevel, 0.0);
    // 0.01 has no exact binary form. The equality holds because the text and the literal round to
    // the same double, so the parser must not scale or otherwise compute with the value.
    EXPECT_EQ(o.flicker, 0.01);
    EXPECT_EQ(o.shakePx, 0.3);
    EXPECT_TRUE(o.brands);
    EXPECT_EQ(o.templatesFolder, "in");
    EXPECT_EQ(o.configPath, "c.json");
    EXPECT_EQ(o.configWorkingPath, "../w");
    // Both flags switch a setting off: --no-head clears renderHead and --progress clears quiet.
    EXPECT_FALSE(o.renderHead);
    EXPECT_FALSE(o.quiet);
    EXPECT_EQ(o.keyFrameInterval, 50);
    // Exactly two: repeated --event options add up in the order given, and they replace the
    // default list, which is not empty, instead of extending it. ASSERT also protects the indexing
    // below.
    ASSERT_EQ(o.events.size(), 2u);
    EXPECT_EQ(o.events[0].kind, EventKind::splice);
    EXPECT_EQ(o.events[0].startMs, 1000);
    EXPECT_EQ(o.events[0].lengthMs, 80);
    // A tapeEnd event is given by its start alone, while a splice without a length is refused (see
    // the table of mistakes).
    EXPECT_EQ(o.events[1].kind, EventKind::tapeEnd);
    EXPECT_EQ(o.events[1].startMs, 3000);
}

// No container is named, so the default mp4 applies. That matters, because --rotate, --vfr,
// --interlaced and --stored-width are each refused together with avi. A rotation and --interlaced
// may be combined as long as --camera-turned is absent.
TEST(SampleTapeCli, DisturbancesReachTheirSettings) {
    sampletape::CommandLine cl;
    std::string error;
    ASSERT_TRUE(sampletape::parseCommandLine({"--working",
                                              "w",
                                              "--exposure-step",
                                              "0.03",
                                              "--exposure-step-ms",
                                              "5000",
                                              "--exposure-drift",
                                              "0.1",
                                              "--mains",
                                              "100",
                                              "--mains-flicker",
                                              "0.05",
                                              "--drift",
                                              "4",
                                              "--breathing",
                                              "0.005",
                                              "--glints",
                                              "30",
                                              "--glint-strength",
                                              "90",
                                              "--tape-colour",
                                              "28,44,70",
                                              "--bitrate",
                                              "2000",
                                              "--rotate",
                                              "270",
                                              "--vfr",
                                              "0.2",
                                              "--interlaced",
                                              "--stored-width",
                                              "1440",
                                              "--shadow",
                                              "60000",
                                              "--shadow-depth",
                                              "0.3",
                                              "--event",
                                              "darkSplice:3000:400",
                                              "--event",
                                              "lighterTape:5000:600"},
                                             cl, error))
        << error;
    const auto& o = cl.options;
    EXPECT_EQ(o.exposureStep, 0.03);
    EXPECT_EQ(o.exposureStepMs, 5000.0);
    EXPECT_EQ(o.exposureDrift, 0.1);
    EXPECT_EQ(o.mainsHz, 100.0);
    EXPECT_EQ(o.mainsFlicker, 0.05);
    EXPECT_EQ(o.driftPx, 4.0);
    EXPECT_EQ(o.breathing, 0.005);
    EXPECT_EQ(o.glints, 30);
    EXPECT_EQ(o.glintStrength, 90.0);
    // The channels are kept in the order typed, which is OpenCV's blue, green, red: 28 is the blue
    // and 70 the red. The outer parentheses keep the macro from splitting its arguments at the
    // commas inside the braces.
    EXPECT_EQ(o.tapeColour, (std::array<double, 3>{{28, 44, 70}}));
    EXPECT_EQ(o.bitrateKbps, 2000);
    EXPECT_EQ(o.rotateDeg, 270);
    // A rotation alone does not imply a turned camera; that needs its own flag.
    EXPECT_FALSE(o.cameraTurned);
    EXPECT_EQ(o.vfrShare, 0.2);
    EXPECT_TRUE(o.interlaced);
    EXPECT_EQ(o.storedWidth, 1440);
    EXPECT_EQ(o.shadowMs, 60000.0);
    EXPECT_EQ(o.shadowDepth, 0.3);
    ASSERT_EQ(o.events.size(), 2u);
    EXPECT_EQ(o.events[0].kind, EventKind::darkSplice);
    EXPECT_EQ(o.events[0].lengthMs, 400);
    EXPECT_EQ(o.events[1].kind, EventKind::lighterTape);
    EXPECT_EQ(o.events[1].startMs, 5000);
    EXPECT_EQ(o.events[1].lengthMs, 600);
    // This takes a parse of its own because --camera-turned needs a rotation and is refused
    // together with --interlaced, which the list above contains.
    ASSERT_TRUE(sampletape::parseCommandLine({"--working", "w", "--rotate", "180", "--camera-turned"}, cl, error))
        << error;
    EXPECT_TRUE(cl.options.cameraTurned);
    // Without them: none.
    ASSERT_TRUE(sampletape::parseCommandLine({"--working", "w"}, cl, error));
    // cl still held a rotation of 180 and a turned camera from the parse before. The check passes
    // only if each parse starts from fresh options, so callers may reuse one CommandLine.
    EXPECT_FALSE(sampletape::hasDisturbances(cl.options));
}

// --no-events differs from leaving --event out: the first gives an empty list, the second the
// default events.
TEST(SampleTapeCli, NoEventsAndHelp) {
    sampletape::CommandLine cl;
    std::string error;
    ASSERT_TRUE(sampletape::parseCommandLine({"--working", "w", "--no-events"}, cl, error));
    EXPECT_TRUE(cl.options.events.empty());
    // Help is accepted without --working, although an empty command line is refused for lacking
    // it. The check for the folder must therefore not apply when help is asked for.
    ASSERT_TRUE(sampletape::parseCommandLine({"--help"}, cl, error));
    EXPECT_TRUE(cl.help);
}

// Apart from the first two, each row starts with a valid working folder, so the refusal comes from
// what follows it. In several rows the container is named after the option it conflicts with, so
// such combinations can only be judged once all arguments are read. For --vfr the bound itself is
// refused: at 25 fps a share of 0.5 lets one frame come 20 ms late and the next 20 ms early, which
// puts both at the same instant.
TEST(SampleTapeCli, MistakesAreReported) {
    const std::vector<std::vector<std::string>> wrong = {
        {},                                              // no working folder
        {"--working"},                                   // no value
        {"--working", "w", "--width", "wide"},           // not a number
        {"--working", "w", "--fps", "25x"},              // trailing text
        {"--working", "w", "--brands", "maybe"},         // not a boolean
        {"--working", "w", "--event", "scratch:1:2"},    // unknown kind
        {"--working", "w", "--event", "splice:1000"},    // splice without length
        {"--working", "w", "--event", "leader:-5:3"},    // negative instant
        {"--working", "w", "--colour", "red"},           // unknown option
        {"--working", "w", "--tape-colour", "1,2"},      // two channels
        {"--working", "w", "--tape-colour", "1,2,300"},  // beyond a byte
        {"--working", "w", "--glints", "-1"},
        {"--working", "w", "--bitrate", "0"},
        {"--working", "w", "--exposure-step-ms", "0"},
        {"--working", "w", "--vfr", "0.5"},  // frames could swap places
        {"--working", "w", "--vfr", "0.1", "--container", "avi"},
        {"--working", "w", "--rotate", "45"},                        // not a quarter turn
        {"--working", "w", "--rotate", "90", "--container", "avi"},  // no display matrix in avi
        {"--working", "w", "--camera-turned"},                       // no rotation to undo
        {"--working", "w", "--rotate", "90", "--camera-turned", "--interlaced"},
        {"--working", "w", "--stored-width", "721"},  // odd: no 4:2:0
        {"--working", "w", "--stored-width", "720", "--container", "avi"},
        {"--working", "w", "--shadow", "0"},
        {"--working", "w", "--shadow-depth", "1"},                 // no light left
        {"--working", "w", "--interlaced", "--container", "avi"},  // MJPG through OpenCV: no field flags
    };
    // cl and error are new for each row, so a message left by an earlier row cannot satisfy the
    // check for a later one.
    for (const auto& args : wrong) {
        sampletape::CommandLine cl;
        std::string error;
        // The last argument names the failing row in the output; rows that end alike, such as
        // those ending in avi, print the same text. back() must not be called on the empty first
        // row. EXPECT lets the remaining rows run after a failure.
        EXPECT_FALSE(sampletape::parseCommandLine(args, cl, error)) << (args.empty() ? "" : args.back());
        // Returning false is not enough: a refusal must also leave a message for the user.
        EXPECT_FALSE(error.empty());
    }
}

}  // namespace
