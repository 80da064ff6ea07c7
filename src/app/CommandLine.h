// Velmora's command line: velmora [--demo] [--source SPEC]... [--loop] [--yes] [--show[=SCREEN]]
// [--show-scaling=smooth|pixels] [--record FILE]... [--output DESCRIPTION]... [--list-devices]
// [--list-screens] [--version] [--help], or the offline render velmora --render --source CLIP
// --background IMAGE|first --mode MODE [--threshold N] with outputs (--record, --output,
// --snapshots TEMPLATE). Parsing is separate from acting on it, so every rule can be tested
// without starting the program. With no option the program behaves exactly as it always has: it
// asks about the system's cameras.
#pragma once

#include <string>
#include <vector>

#include "FramePipeline.h"
#include "output/VideoOutput.h"

struct CommandLine {
    bool demo = false;                 // --demo: the built-in demo scene is the camera
    std::vector<std::string> sources;  // --source SPEC, in the order given
    bool yes = false;                  // --yes: the first device offered is taken unasked
    bool show = false;                 // --show or --show=SCREEN: the show window
    std::string showScreen;            // SCREEN of --show=SCREEN; empty: the default screen
    bool pixelScaling = false;         // --show-scaling=pixels (else smooth)
    bool loop = false;                 // --loop: a video file plays again from its start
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
    // The Open Sound Control remote (checked further when it opens).
    std::string osc;            // --osc PORT or ADDRESS:PORT ("" for none)
    std::string oscAllow;       // --osc-allow CIDR[,CIDR...] or any
    std::string oscFeedback;    // --osc-feedback HOST:PORT
    bool oscAllowQuit = false;  // --osc-allow-quit
};

// Parses argv[1] ... argv[argc - 1] into line. Returns 0, or -1 with a one-line message in
// error (an unknown option, a stray argument, an option without its value, a bad value,
// --show= without its SCREEN, a scaling other than smooth or pixels, a render option without
// --render, or --render without what it needs).
int ParseCommandLine(int argc, const char* const* argv, CommandLine& line, std::string& error);

// The usage text printed by --help and after a command-line error; programName is argv[0]'s
// file name.
std::string CommandLineUsage(const std::string& programName);
