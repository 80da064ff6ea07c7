// SPDX-License-Identifier: GPL-2.0-or-later
#include "CommandLine.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

// One row of the first table, filled by position: arguments, whether they parse, then the fields
// expected. When ok is false the test compares none of the later fields, so the false and {} in
// those rows are only fillers. Neighbouring bools can be swapped without a compile error, so keep
// the order when adding a field.
struct ParseCase {
    std::vector<const char*> args;  // after the program name
    bool ok;
    bool demo;
    std::vector<std::string> sources;
    bool listDevices;
    bool version;
    bool help;
};

// Builds the argument array a real start would give, with the program name at index 0, so
// {"--demo"} becomes a count of 2. No null pointer follows the last argument, so the count alone
// marks the end. The line and error objects are the caller's and are not reset here; a test that
// reuses them also sees how one parse treats the results of the one before.
int Parse(const std::vector<const char*>& args, CommandLine& line, std::string& error) {
    std::vector<const char*> argv = {"velmora"};
    argv.insert(argv.end(), args.begin(), args.end());
    return ParseCommandLine(static_cast<int>(argv.size()), argv.data(), line, error);
}

// The arguments as one line, for a case's trace.
std::string Joined(const std::vector<const char*>& args) {
    // Each argument is followed by a space, the last one too: {"--adapt", "64"} gives "--adapt 64
    // ". An empty list gives an empty string, so the row without arguments has a blank trace.
    std::string joined;
    for (const char* a : args) {
        joined += std::string(a) + " ";
    }
    return joined;
}

// Parses a table case's arguments: true when they parsed, as the case says they should, so its
// fields can be checked; a case that must fail fails with a message of one line.
bool ParsesAsTheCaseSays(const std::vector<const char*>& args, bool ok, CommandLine& line) {
    // Starts empty on each call, so text found in it after a refusal was put there by this parse
    // and not by an earlier row.
    std::string error;
    const int result = Parse(args, line, error);
    // A row that must fail ends here with false even if it parsed after all. The expectation on -1
    // has then recorded the failure, and the row holds no field values worth comparing.
    if (!ok) {
        EXPECT_EQ(result, -1);
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(error.find('\n'), std::string::npos) << "one line";
        return false;
    }
    // An EXPECT and not an ASSERT, because a fatal assertion returns without a value and so does
    // not compile in a function returning bool.
    EXPECT_EQ(result, 0) << error;
    // After an unexpected refusal the caller skips the field checks, which would only add noise to
    // the failure already recorded, and goes on with the next row.
    return result == 0;
}

TEST(CommandLine, ParsesEveryOptionAndRejectsTheRest) {
    // The row {"--source", "--demo"} expects demo to be false: the second argument is used up as
    // the source's value and is not read again as an option. Single-dash and bare arguments such
    // as "-h" and "clip.mp4" must be refused, not skipped.
    const ParseCase cases[] = {
        {{}, true, false, {}, false, false, false},
        {{"--demo"}, true, true, {}, false, false, false},
        {{"--source", "/dev/video2", "--demo", "--source", "clip.mp4"},
         true,
         true,
         {"/dev/video2", "clip.mp4"},
         false,
         false,
         false},
        {{"--source=rtsp://host/s"}, true, false, {"rtsp://host/s"}, false, false, false},
        // A source that looks like an option is still the argument of --source.
        {{"--source", "--demo"}, true, false, {"--demo"}, false, false, false},
        {{"--list-devices", "--version", "--help"}, true, false, {}, true, true, true},
        {{"--source"}, false, false, {}, false, false, false},
        {{"--source="}, false, false, {}, false, false, false},
        {{"--demo", "--bogus"}, false, false, {}, false, false, false},
        {{"-h"}, false, false, {}, false, false, false},
        {{"-platform", "offscreen"}, false, false, {}, false, false, false},
        {{"clip.mp4"}, false, false, {}, false, false, false},
        {{"--"}, false, false, {}, false, false, false},
    };
    for (const ParseCase& c : cases) {
        std::string joined;
        for (const char* a : c.args) {
            joined += std::string(a) + " ";
        }
        // The trace lasts until the end of this iteration and adds the arguments to each failure
        // reported in it, including those that leave by continue.
        SCOPED_TRACE(joined);
        CommandLine line;
        line.demo = true;  // must be overwritten on success, kept on failure
        std::string error;
        const int result = Parse(c.args, line, error);
        if (!c.ok) {
            EXPECT_EQ(result, -1);
            EXPECT_FALSE(error.empty());
            EXPECT_EQ(error.find('\n'), std::string::npos) << "one line";
            EXPECT_TRUE(line.demo) << "a failed parse leaves the result alone";
            continue;
        }
        // Fatal, unlike the check in ParsesAsTheCaseSays: an unexpected refusal here ends the
        // whole test, and the rows after it are not run.
        ASSERT_EQ(result, 0) << error;
        // As demo was set to true before the parse, rows expecting false also show that a
        // successful parse writes the field even when the option is absent.
        EXPECT_EQ(line.demo, c.demo);
        EXPECT_EQ(line.sources, c.sources);
        EXPECT_EQ(line.listDevices, c.listDevices);
        EXPECT_EQ(line.version, c.version);
        EXPECT_EQ(line.help, c.help);
    }
}

// Outputs keep their kinds and order; the render's options come only with --render, and
// --render only with one clip, a background, a mode and an output.
TEST(CommandLine, OutputAndRenderOptionsFollowTheirRules) {
    using Kind = OutputRequest::Kind;
    {
        // Each block has its own line and error, so the outputs collected here cannot reach the
        // render check below.
        CommandLine line;
        std::string error;
        // The value of --output holds an equals sign of its own. The expected target is "fakesink
        // sync=true", so an argument must be split at its first equals sign only. The mix of
        // "--record a.webm" and "--record=b.mp4" covers both spellings within one list.
        ASSERT_EQ(
            Parse({"--record", "a.webm", "--output=fakesink sync=true", "--demo", "--record=b.mp4"},
                  line, error),
            0)
            << error;
        // Must be fatal, because the loop below indexes three elements and would read past the end
        // of a shorter list.
        ASSERT_EQ(line.outputs.size(), 3u);
        const Kind kinds[] = {Kind::Record, Kind::Sink, Kind::Record};
        const char* targets[] = {"a.webm", "fakesink sync=true", "b.mp4"};
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(line.outputs[i].kind, kinds[i]);
            EXPECT_EQ(line.outputs[i].target, targets[i]);
        }
        // Outputs are accepted without --render and do not switch it on.
        EXPECT_FALSE(line.render);
    }
    {
        CommandLine line;
        std::string error;
        // The snapshots pattern is the only output given, so it must satisfy the render's need for
        // an output without any --record or --output.
        ASSERT_EQ(Parse({"--render", "--source", "c.mkv", "--background", "first", "--mode",
                         "translucent", "--threshold", "1234", "--snapshots", "f%03d.bmp"},
                        line, error),
                  0)
            << error;
        EXPECT_TRUE(line.render);
        EXPECT_EQ(line.background, "first");
        EXPECT_EQ(line.mode, Mode::Translucent);
        EXPECT_EQ(line.threshold, 1234);
        EXPECT_EQ(line.snapshots, "f%03d.bmp");
    }
    // The rows with --render are a complete command with one thing missing, added or wrong, so
    // that the refusal can be put down to that one rule. The first lacks only the source, for
    // instance, and the last has only the threshold "1e3" wrong, which is not written as a plain
    // integer. Keep new rows to a single violation, or one rule could hide that another no longer
    // works.
    const std::vector<std::vector<const char*>> bad = {
        {"--record"},
        {"--output="},
        {"--demo", "--mode", "blue"},
        {"--threshold", "5"},
        {"--snapshots", "s%d.bmp"},
        {"--background", "first"},
        {"--render", "--background", "first", "--mode", "blue", "--snapshots", "s%d.bmp"},
        {"--render", "--source", "c", "--mode", "blue", "--snapshots", "s%d.bmp"},
        {"--render", "--source", "c", "--background", "first", "--snapshots", "s%d.bmp"},
        {"--render", "--source", "c", "--background", "first", "--mode", "blue"},
        {"--render", "--source", "c", "--source", "d", "--background", "first", "--mode", "blue",
         "--record", "o.webm"},
        {"--render", "--demo", "--source", "c", "--background", "first", "--mode", "blue",
         "--record", "o.webm"},
        {"--render", "--source", "c", "--background", "first", "--mode", "red", "--record",
         "o.webm"},
        {"--render", "--source", "c", "--background", "first", "--mode", "blue", "--threshold",
         "10001", "--record", "o.webm"},
        {"--render", "--source", "c", "--background", "first", "--mode", "blue", "--threshold",
         "-1", "--record", "o.webm"},
        {"--render", "--source", "c", "--background", "first", "--mode", "blue", "--threshold",
         "1e3", "--record", "o.webm"},
    };
    for (const auto& args : bad) {
        std::string joined;
        for (const char* a : args) {
            joined += std::string(a) + " ";
        }
        SCOPED_TRACE(joined);
        // Fresh for each row, so no option accepted in one row can help or spoil the next.
        CommandLine line;
        std::string error;
        EXPECT_EQ(Parse(args, line, error), -1);
        EXPECT_FALSE(error.empty());
    }
}

TEST(CommandLine, LoopIsAFlagOfItsOwn) {
    CommandLine line;
    std::string error;
    ASSERT_EQ(Parse({"--source", "clip.mp4", "--loop"}, line, error), 0) << error;
    EXPECT_TRUE(line.loop);
    EXPECT_EQ(line.sources, std::vector<std::string>{"clip.mp4"});
    // Uses the same line again on purpose: loop is still true from the first parse, so this one
    // must set it back to false when the option is absent. A parser that only ever switched flags
    // on would fail here.
    ASSERT_EQ(Parse({"--source", "clip.mp4"}, line, error), 0) << error;
    EXPECT_FALSE(line.loop);
    EXPECT_EQ(Parse({"--loop=1"}, line, error), -1);
}

TEST(CommandLine, ErrorNamesTheOffendingArgument) {
    CommandLine line;
    std::string error;
    // The valid --demo comes first, so the message has to name the argument that was refused and
    // not simply the first one.
    ASSERT_EQ(Parse({"--demo", "--frobnicate"}, line, error), -1);
    EXPECT_NE(error.find("--frobnicate"), std::string::npos) << error;
}

// The stage's options: the screen of --show (the last one given counts), the scaling, the
// screen list and the unattended answer.
TEST(CommandLine, ParsesTheShowOptions) {
    // The fields after ok are compared only for rows that parse. In {"--show=HDMI-1", "--show"}
    // the expected screen is empty: a later bare --show also clears the name given before it. The
    // scaling options leave show at false, so choosing a scaling does not open the show by itself.
    const struct {
        std::vector<const char*> args;
        bool ok;
        bool show;
        std::string screen;
        bool pixels;
        bool listScreens;
        bool yes;
    } cases[] = {
        {{}, true, false, "", false, false, false},
        {{"--show"}, true, true, "", false, false, false},
        {{"--show=2"}, true, true, "2", false, false, false},
        {{"--show=HDMI-1", "--show"}, true, true, "", false, false, false},
        {{"--show", "--show=HDMI-1"}, true, true, "HDMI-1", false, false, false},
        {{"--show-scaling=pixels"}, true, false, "", true, false, false},
        {{"--show-scaling", "pixels", "--show-scaling=smooth"},
         true,
         false,
         "",
         false,
         false,
         false},
        {{"--list-screens", "--yes"}, true, false, "", false, true, true},
        {{"--show="}, false, false, "", false, false, false},
        {{"--show-scaling=blurry"}, false, false, "", false, false, false},
        {{"--show-scaling"}, false, false, "", false, false, false},
        {{"--show", "2"}, false, false, "", false, false, false},  // the screen goes after =
        {{"--yes=1"}, false, false, "", false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Joined(c.args));
        CommandLine line;
        if (!ParsesAsTheCaseSays(c.args, c.ok, line)) {
            continue;
        }
        EXPECT_EQ(line.show, c.show);
        EXPECT_EQ(line.showScreen, c.screen);
        // True stands for pixels; false covers both smooth and no option at all. "--show-scaling
        // pixels" followed by "--show-scaling=smooth" therefore expects false, as the last one
        // counts.
        EXPECT_EQ(line.pixelScaling, c.pixels);
        EXPECT_EQ(line.listScreens, c.listScreens);
        EXPECT_EQ(line.yes, c.yes);
    }
}

// The picture's turn and the profile's switches; --mode and --threshold go live only with a
// profile, --keep-background only with one; the long options given are noted by name.
TEST(CommandLine, ParsesTheTurnAndProfileOptions) {
    // The rows with --mode=green and --threshold 300 show only that these are accepted beside a
    // profile; their values are not compared below. --snapshots stays refused even with a profile,
    // and so do the profile names ".hall" and "a/b".
    const struct {
        std::vector<const char*> args;
        bool ok;
        bool mirror, flip, listProfiles, keepBackground;
        std::string profile;
    } cases[] = {
        {{"--mirror"}, true, true, false, false, false, ""},
        {{"--flip", "--list-profiles"}, true, false, true, true, false, ""},
        {{"--profile", "hall", "--keep-background", "--mode=green"},
         true,
         false,
         false,
         false,
         true,
         "hall"},
        {{"--profile=hall", "--threshold", "300"}, true, false, false, false, false, "hall"},
        {{"--keep-background"}, false, false, false, false, false, ""},
        {{"--mirror=1"}, false, false, false, false, false, ""},
        {{"--profile"}, false, false, false, false, false, ""},
        {{"--profile", ".hall"}, false, false, false, false, false, ""},
        {{"--profile", "a/b"}, false, false, false, false, false, ""},
        {{"--profile", "hall", "--snapshots", "s%d.bmp"}, false, false, false, false, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Joined(c.args));
        CommandLine line;
        if (!ParsesAsTheCaseSays(c.args, c.ok, line)) {
            continue;
        }
        EXPECT_EQ(line.mirror, c.mirror);
        EXPECT_EQ(line.flip, c.flip);
        EXPECT_EQ(line.listProfiles, c.listProfiles);
        EXPECT_EQ(line.keepBackground, c.keepBackground);
        EXPECT_EQ(line.profile, c.profile);
    }
    CommandLine line;
    std::string error;
    // Here --demo is the value of --source, so "demo" must be missing from the set of given
    // options. The names are noted without their dashes and without values: "--record=a.webm"
    // becomes "record". The set is sorted, so the order on the command line does not matter to the
    // comparison.
    ASSERT_EQ(Parse({"--source", "--demo", "--record=a.webm", "--show=2", "--yes"}, line, error), 0)
        << error;
    EXPECT_EQ(line.given, (std::set<std::string>{"record", "show", "source", "yes"}))
        << "a value is no option, whatever it looks like";
}

// The camera's own settings: --lock-camera a flag, --mains 50 or 60 and nothing else; both
// are for a live camera, never for the render.
TEST(CommandLine, LockCameraAndMainsGoWithALiveCamera) {
    // An expected mainsHz of 0 means the option was not given; in rows that must fail it is only a
    // filler.
    struct Case {
        std::vector<const char*> args;
        bool ok;
        bool lockCamera;
        int mainsHz;
    };
    // "050" is refused although its number is 50, so the value has to be matched as text or
    // checked for its exact form, not merely converted and compared. The two render rows are
    // complete render commands with one camera option added, which leaves that option as the
    // reason for the refusal.
    const Case cases[] = {
        {{}, true, false, 0},
        {{"--lock-camera"}, true, true, 0},
        {{"--mains", "50", "--demo"}, true, false, 50},
        {{"--mains=60", "--lock-camera"}, true, true, 60},
        {{"--mains", "55"}, false, false, 0},
        {{"--mains", "050"}, false, false, 0},
        {{"--mains"}, false, false, 0},
        {{"--mains="}, false, false, 0},
        {{"--lock-camera=yes"}, false, false, 0},
        {{"--render", "--source", "c", "--background", "first", "--mode", "blue", "--record",
          "o.webm", "--lock-camera"},
         false,
         false,
         0},
        {{"--render", "--source", "c", "--background", "first", "--mode", "blue", "--record",
          "o.webm", "--mains", "50"},
         false,
         false,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Joined(c.args));
        CommandLine line;
        if (!ParsesAsTheCaseSays(c.args, c.ok, line)) {
            continue;
        }
        EXPECT_EQ(line.lockCamera, c.lockCamera);
        EXPECT_EQ(line.mainsHz, c.mainsHz);
    }
}

// The overlays are off unless asked for, and the switch takes no value.
TEST(CommandLine, ShowOverlaysIsOffUnlessAskedFor) {
    // Holds the parser's return value itself, 0 or -1, in place of a bool, because the loop
    // compares the field after a refusal too.
    const struct {
        std::vector<const char*> args;
        int result;
        bool overlays;
    } cases[] = {
        {{"--show"}, 0, false},
        {{"--show", "--show-overlays"}, 0, true},
        {{"--show-overlays=1", "--show"}, -1, false},
    };
    for (const auto& c : cases) {
        CommandLine line;
        std::string error;
        EXPECT_EQ(Parse(c.args, line, error), c.result) << c.args.back();
        // Also checked for the refused row, where the line must still have its default of false.
        // The message names a row by its last argument, so a row needs at least one: back() on an
        // empty list is undefined.
        EXPECT_EQ(line.showOverlays, c.overlays) << c.args.back();
    }
}

// The steady options, live and with --render; --steady fills in what was not given on its own,
// whatever the order.
TEST(CommandLine, SteadyOptionsTakeTheirValuesAndSteadyFillsInTheRest) {
    // The expected options are filled by position: grab frames, gain compensation, clean mask,
    // adapt, shadows. Two of them are integers and two are bools, so a swap within either pair
    // would still compile.
    struct Case {
        std::vector<const char*> args;
        bool ok;
        SteadyOptions steady;
    };
    // The expected result when no steady option is given; in rows that must fail it is only a
    // filler.
    const SteadyOptions none;
    // Values given on their own survive --steady on either side of it. In the row with "--adapt
    // 64" before it and blocks and 4 frames after it, --steady adds only the clean mask, giving
    // {4, Blocks, true, 64, false}. Shadows are not part of the set and must be asked for. The
    // refused numbers lie just outside the ranges: 0 and 121 around 1 to 120 for the frames, 1 and
    // 1025 around 2 to 1024 for --adapt.
    const Case cases[] = {
        {{}, true, none},
        {{"--steady"}, true, STEADY_SET},
        {{"--grab-frames", "120", "--adapt=2"},
         true,
         {120, GainCompensation::Off, false, 2, false}},
        {{"--grab-frames=1", "--adapt", "1024"},
         true,
         {1, GainCompensation::Off, false, 1024, false}},
        {{"--gain-compensation", "--clean-mask", "--shadows"},
         true,
         {1, GainCompensation::Global, true, 0, true}},
        {{"--gain-compensation=blocks"}, true, {1, GainCompensation::Blocks, false, 0, false}},
        {{"--adapt", "64", "--steady", "--gain-compensation=blocks", "--grab-frames", "4"},
         true,
         {4, GainCompensation::Blocks, true, 64, false}},
        {{"--steady", "--shadows", "--demo"}, true, {16, GainCompensation::Global, true, 16, true}},
        {{"--grab-frames", "0"}, false, none},
        {{"--grab-frames", "121"}, false, none},
        {{"--grab-frames", "-3"}, false, none},
        {{"--grab-frames"}, false, none},
        {{"--grab-frames="}, false, none},
        {{"--adapt", "1"}, false, none},
        {{"--adapt", "1025"}, false, none},
        {{"--adapt", "16x"}, false, none},
        {{"--gain-compensation=cells"}, false, none},
        {{"--gain-compensation="}, false, none},
        {{"--steady=yes"}, false, none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Joined(c.args));
        CommandLine line;
        if (!ParsesAsTheCaseSays(c.args, c.ok, line)) {
            continue;
        }
        // Compares all the options at once, so a failure does not say which one differs; the trace
        // gives the arguments to work it out from.
        EXPECT_TRUE(line.steady == c.steady);
    }
    CommandLine line;
    std::string error;
    // Checks that the steady options are allowed in a render, unlike the camera options, and that
    // "mask" is accepted as a mode there.
    ASSERT_EQ(Parse({"--render", "--source", "c.mkv", "--background", "first", "--mode", "mask",
                     "--steady", "--snapshots", "m%d.bmp"},
                    line, error),
              0)
        << error;
    EXPECT_EQ(line.mode, Mode::Mask);
    EXPECT_TRUE(line.steady == STEADY_SET);
}

// --size takes WxH with each side from 16 to 4096, in both spellings; anything else is a
// one-line error naming the value, and the size stays as it was.
TEST(CommandLine, SizeTakesWidthByHeightWithinItsRange) {
    // A width of 0 takes the place of an ok field. It cannot be confused with an accepted size, as
    // the smallest side allowed is 16.
    const struct {
        std::vector<const char*> args;
        int width;  // 0: refused
        int height;
    } cases[] = {
        {{}, 320, 240},
        {{"--size", "1280x960"}, 1280, 960},
        {{"--size=1920x1080"}, 1920, 1080},
        {{"--size", "16x4096"}, 16, 4096},
        {{"--size", "4096x16"}, 4096, 16},
        {{"--size", "322x241", "--size", "640x480"}, 640, 480},  // the last one wins
        {{"--size", "0x240"}, 0, 0},
        {{"--size", "320x0"}, 0, 0},
        {{"--size", "-320x240"}, 0, 0},
        {{"--size", "320x-240"}, 0, 0},
        {{"--size", "15x240"}, 0, 0},
        {{"--size", "320x15"}, 0, 0},
        {{"--size", "4097x240"}, 0, 0},
        {{"--size", "320x4097"}, 0, 0},
        {{"--size", "99999999x240"}, 0, 0},
        {{"--size", "320"}, 0, 0},
        {{"--size", "320X240"}, 0, 0},
        {{"--size", "320x240x2"}, 0, 0},
        {{"--size", "x240"}, 0, 0},
        {{"--size", "320x"}, 0, 0},
        {{"--size", " 320x240"}, 0, 0},
        {{"--size", "+320x240"}, 0, 0},
        {{"--size"}, 0, 0},
        {{"--size="}, 0, 0},
    };
    for (const auto& c : cases) {
        std::string joined;
        for (const char* a : c.args) {
            joined += std::string(a) + " ";
        }
        SCOPED_TRACE(joined);
        CommandLine line;
        // A valid size that no row expects. The row without arguments must therefore have 320x240
        // written over it, and after a refusal an untouched size can be told from the default.
        line.size = {17, 19};
        std::string error;
        const int result = Parse(c.args, line, error);
        if (c.width == 0) {
            EXPECT_EQ(result, -1);
            // Holds for the rows without a value too: the message must name the option even when
            // there is no value to quote.
            EXPECT_NE(error.find("--size"), std::string::npos) << error;
            EXPECT_EQ(error.find('\n'), std::string::npos) << error;
            EXPECT_EQ(line.size, (PictureSize{17, 19})) << "a failed parse leaves the result alone";
            continue;
        }
        ASSERT_EQ(result, 0) << error;
        EXPECT_EQ(line.size, (PictureSize{c.width, c.height}));
    }
}

TEST(CommandLine, UsageNamesEveryOptionAndTheProgram) {
    // A different name from the one Parse passes, so a program name fixed in the usage text would
    // not go unnoticed.
    const std::string usage = CommandLineUsage("velmora-x");
    // Searching backwards from position 0 can match only at the very start, which makes this a
    // test of how the text begins.
    EXPECT_EQ(usage.rfind("Usage: velmora-x ", 0), 0u) << usage;
    // The options that take a value are mostly listed with their placeholder, so the usage must
    // show the value's form as well. Only what is listed here is checked: a new option needs an
    // entry of its own.
    for (const char* option : {"--demo",
                               "--source SPEC",
                               "--loop",
                               "--yes",
                               "--show[=SCREEN]",
                               "--show-scaling=smooth|pixels",
                               "--show-overlays",
                               "--list-devices",
                               "--list-screens",
                               "--version",
                               "--help",
                               "--record FILE",
                               "--output DESC",
                               "--render",
                               "--background",
                               "--mode",
                               "--threshold",
                               "--snapshots",
                               "--mirror",
                               "--flip",
                               "--profile NAME",
                               "--keep-background",
                               "--list-profiles",
                               "--lock-camera",
                               "--mains 50|60",
                               "--grab-frames N",
                               "--gain-compensation[=blocks]",
                               "--clean-mask",
                               "--adapt R",
                               "--shadows",
                               "--steady",
                               "--size WxH",
                               "mask"}) {
        EXPECT_NE(usage.find(option), std::string::npos) << option;
    }
    EXPECT_EQ(usage.back(), '\n');
}

}  // namespace
