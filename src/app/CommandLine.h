// SPDX-License-Identifier: GPL-2.0-or-later
// Velmora's command line: velmora [--demo] [--source SPEC]... [--loop] [--yes] [--show[=SCREEN]]
// [--show-scaling=smooth|pixels] [--show-overlays] [--lock-camera] [--mains 50|60]
// [--record FILE]... [--output DESCRIPTION]... [--mirror] [--flip] [--profile NAME
// [--keep-background]] [--list-profiles] [--list-devices] [--list-screens] [--version] [--help]
// [--steady] [--grab-frames N] [--gain-compensation[=blocks]] [--clean-mask] [--adapt R]
// [--shadows] [--size WxH], or the offline render velmora --render --source CLIP --background
// IMAGE|first
// --mode MODE [--threshold N] (and the steady options) with outputs (--record, --output,
// --snapshots TEMPLATE). Parsing is separate from acting on it, so every rule can be tested
// without starting the program. With no option the program behaves exactly as it always has: it
// asks about the system's cameras.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "FramePipeline.h"
#include "output/VideoOutput.h"

struct CommandLine {
    bool demo = false;                 // --demo: the built-in demo scene is the camera
    std::vector<std::string> sources;  // --source SPEC, in the order given
    bool yes = false;                  // --yes: every device question is answered yes
    bool show = false;                 // --show or --show=SCREEN: the show window
    std::string showScreen;            // SCREEN of --show=SCREEN; empty: the default screen
    bool pixelScaling = false;         // --show-scaling=pixels (else smooth)
    bool showOverlays = false;         // --show-overlays: the show's key list and threshold
    bool loop = false;                 // --loop: a video file plays again from its start
    bool lockCamera = false;           // --lock-camera: camera's automatics locked at each grab
    int mainsHz = 0;                   // --mains 50|60 (0: the camera's own setting)
    bool listDevices = false;          // --list-devices
    bool listScreens = false;          // --list-screens
    bool version = false;              // --version
    bool help = false;                 // --help
    // --record FILE and --output DESCRIPTION, in the order given.
    std::vector<OutputRequest> outputs;
    // The offline render and its options (accepted only with --render).
    bool render = false;     // --render
    std::string background;  // --background IMAGE, or "first" for the clip's first frame
    Mode mode = Mode::None;  // --mode blue|green|translucent
    int threshold = 200;     // --threshold N, 0 ... 10000
    std::string snapshots;   // --snapshots TEMPLATE ("" for none)
    // Shows that keep their settings; --mode and --threshold also set the live dialog's start
    // with --profile.
    std::string profile;          // --profile NAME: the show's settings file
    bool listProfiles = false;    // --list-profiles
    bool keepBackground = false;  // --keep-background (with --profile)
    bool mirror = false;          // --mirror: the picture mirrored left to right
    bool flip = false;            // --flip: the picture upside down
    PictureSize size;             // --size WxH: the working size of the picture
    // The long options given, named without their dashes ("record", "show"), each once: what a
    // profile's lines may not override.
    std::set<std::string> given;
    // How the figure is told from the background, live and in the render: --grab-frames N,
    // --gain-compensation[=blocks], --clean-mask, --adapt R, --shadows, and --steady for the
    // usual set (the options given on their own win over it).
    SteadyOptions steady;
    // The Open Sound Control remote (checked further when it opens).
    std::string osc;            // --osc PORT or ADDRESS:PORT ("" for none)
    std::string oscAllow;       // --osc-allow CIDR[,CIDR...] or any
    std::string oscFeedback;    // --osc-feedback HOST:PORT
    bool oscAllowQuit = false;  // --osc-allow-quit
};

// Parses argv[1] ... argv[argc - 1] into line. Returns 0, or -1 with a one-line message in
// error (an unknown option, a stray argument, an option without its value, a bad value,
// --show= without its SCREEN, a scaling other than smooth or pixels, --mains other than 50 or
// 60, a --size outside 16 ... 4096 a side or not WxH, a render option without --render, --render
// without what it needs, or --render with
// --lock-camera or --mains).
int ParseCommandLine(int argc, const char* const* argv, CommandLine& line, std::string& error);

// The same, option by option only: the rules between options are not checked. For a part of a
// command line, such as one line of a profile.
int ParseCommandLineOptions(int argc, const char* const* argv, CommandLine& line,
                            std::string& error);

// The usage text printed by --help and after a command-line error; programName is argv[0]'s
// file name.
std::string CommandLineUsage(const std::string& programName);
