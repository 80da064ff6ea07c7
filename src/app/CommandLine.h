// Velmora's command line: velmora [--demo] [--source SPEC]... [--loop] [--list-devices]
// [--version] [--help]. Parsing is separate from acting on it, so every rule can be tested without
// starting the program. With no option the program behaves exactly as it always has: it asks
// about the system's cameras.
#pragma once

#include <string>
#include <vector>

struct CommandLine {
    bool demo = false;                 // --demo: the built-in demo scene is the camera
    std::vector<std::string> sources;  // --source SPEC, in the order given
    bool loop = false;                 // --loop: a video file plays again from its start
    bool listDevices = false;          // --list-devices
    bool version = false;              // --version
    bool help = false;                 // --help
};

// Parses argv[1] ... argv[argc - 1] into line. Returns 0, or -1 with a one-line message in
// error (an unknown option, a stray argument, or --source without its SPEC).
int ParseCommandLine(int argc, const char* const* argv, CommandLine& line, std::string& error);

// The usage text printed by --help and after a command-line error; programName is argv[0]'s
// file name.
std::string CommandLineUsage(const std::string& programName);
