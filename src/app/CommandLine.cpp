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
        constexpr std::string_view showEq = "--show=";
        constexpr std::string_view scalingEq = "--show-scaling=";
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
        } else if (arg == "--yes") {
            parsed.yes = true;
        } else if (arg == "--show") {
            parsed.show = true;
            parsed.showScreen.clear();
        } else if (arg.starts_with(showEq)) {
            if (arg.size() == showEq.size()) {
                error = "option --show= needs a screen (a number or a name from --list-screens)";
                return -1;
            }
            parsed.show = true;
            parsed.showScreen = arg.substr(showEq.size());
        } else if (arg.starts_with(scalingEq) || arg == "--show-scaling") {
            std::string_view value;
            if (arg == "--show-scaling") {
                if (i + 1 >= argc) {
                    error = "option --show-scaling needs smooth or pixels";
                    return -1;
                }
                value = argv[++i];
            } else {
                value = arg.substr(scalingEq.size());
            }
            if (value != "smooth" && value != "pixels") {
                error = "option --show-scaling takes smooth or pixels, not '" + std::string(value) +
                        "'";
                return -1;
            }
            parsed.pixelScaling = value == "pixels";
        } else if (arg == "--list-screens") {
            parsed.listScreens = true;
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
           " [--demo] [--source SPEC]... [--yes] [--show[=SCREEN]]\n"
           "       [--show-scaling=smooth|pixels] [--list-devices] [--list-screens] [--version]\n"
           "       [--help]\n"
           "Turns a live camera picture into a shadow play.\n"
           "\n"
           "  --demo           use the built-in demo scene instead of a camera\n"
           "  --source SPEC    offer SPEC as a camera: a device node (/dev/video2), a video\n"
           "                   file (clip.mp4) or a stream URL (rtsp://host/stream);\n"
           "                   may be given more than once\n"
           "  --yes            take the first camera offered without asking (for a start\n"
           "                   with nobody at the keyboard)\n"
           "  --show[=SCREEN]  also show the picture full screen on SCREEN, a number or a\n"
           "                   name from --list-screens (default: the last screen), and\n"
           "                   take the keys there (H lists them)\n"
           "  --show-scaling=smooth|pixels\n"
           "                   scale the show smoothly (default) or keep the pixels sharp\n"
           "  --list-devices   print the cameras' names, one a line, and exit\n"
           "  --list-screens   print each screen's number, name and geometry and exit\n"
           "  --version        print the product name and version and exit\n"
           "  --help           print this help and exit\n"
           "\n"
           "Without options Velmora asks about each camera of the system in turn.\n";
}
