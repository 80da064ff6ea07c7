// Velmora's command line: velmora [--demo] [--source SPEC]... [--yes] [--show[=SCREEN]]
// [--show-scaling=smooth|pixels] [--list-devices] [--list-screens] [--version] [--help]. Parsing is
// separate from acting on it, so every rule can be tested without starting the program. With no
// option the program behaves exactly as it always has: it asks about the system's cameras.
#pragma once

#include <string>
#include <vector>

struct CommandLine {
    bool demo = false;                 // --demo: the built-in demo scene is the camera
    std::vector<std::string> sources;  // --source SPEC, in the order given
    bool yes = false;                  // --yes: the first device offered is taken unasked
    bool show = false;                 // --show or --show=SCREEN: the show window
    std::string showScreen;            // SCREEN of --show=SCREEN; empty: the default screen
    bool pixelScaling = false;         // --show-scaling=pixels (else smooth)
    bool listDevices = false;          // --list-devices
    bool listScreens = false;          // --list-screens
    bool version = false;              // --version
    bool help = false;                 // --help
};

// Parses argv[1] ... argv[argc - 1] into line. Returns 0, or -1 with a one-line message in
// error (an unknown option, a stray argument, --source without its SPEC, --show= without its
// SCREEN, or a scaling other than smooth or pixels).
int ParseCommandLine(int argc, const char* const* argv, CommandLine& line, std::string& error);

// The usage text printed by --help and after a command-line error; programName is argv[0]'s
// file name.
std::string CommandLineUsage(const std::string& programName);
