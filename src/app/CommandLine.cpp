#include "CommandLine.h"

#include <cassert>
#include <string_view>
#include <utility>

int ParseCommandLine(int argc, const char* const* argv, CommandLine& line, std::string& error) {
    assert(argc >= 1 && argv != nullptr);
    CommandLine parsed;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        constexpr std::string_view sourceEq = "--source=";
        if (arg == "--demo") {
            parsed.demo = true;
        } else if (arg == "--source") {
            if (i + 1 >= argc) {
                error = "option --source needs an argument (a camera node, a file or a URL)";
                return -1;
            }
            parsed.sources.emplace_back(argv[++i]);
        } else if (arg.starts_with(sourceEq)) {
            if (arg.size() == sourceEq.size()) {
                error = "option --source needs an argument (a camera node, a file or a URL)";
                return -1;
            }
            parsed.sources.emplace_back(arg.substr(sourceEq.size()));
        } else if (arg == "--loop") {
            parsed.loop = true;
        } else if (arg == "--list-devices") {
            parsed.listDevices = true;
        } else if (arg == "--version") {
            parsed.version = true;
        } else if (arg == "--help") {
            parsed.help = true;
        } else if (arg.starts_with("-")) {
            error = "unknown option " + std::string(arg);
            return -1;
        } else {
            error = "unexpected argument " + std::string(arg);
            return -1;
        }
    }
    line = std::move(parsed);
    return 0;
}

std::string CommandLineUsage(const std::string& programName) {
    return "Usage: " + programName +
           " [--demo] [--source SPEC]... [--loop] [--list-devices] [--version] [--help]\n"
           "Turns a live camera picture into a shadow play.\n"
           "\n"
           "  --demo           use the built-in demo scene instead of a camera\n"
           "  --source SPEC    offer SPEC as a camera: a device node (/dev/video2), a\n"
           "                   camera's identity (id:SERIAL or usb:BUS-PATH, as\n"
           "                   --list-devices prints it), a video file (clip.mp4) or a\n"
           "                   stream URL (rtsp://host/stream); may be given more than once\n"
           "  --loop           play a video file source again from its start when it ends\n"
           "  --list-devices   print the cameras, one a line: name, node and identity\n"
           "                   (tab-separated), and exit\n"
           "  --version        print the product name and version and exit\n"
           "  --help           print this help and exit\n"
           "\n"
           "Without options Velmora asks about each camera of the system in turn.\n";
}
