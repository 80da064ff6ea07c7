#include "CommandLine.h"

#include <cassert>
#include <string_view>
#include <utility>

namespace {

// The value of an option given as "--name VALUE" or "--name=VALUE": 1 when argv[i] is that
// option (i then indexes its value's argument), 0 when it is another, -1 when the value is
// missing.
int OptionValue(int argc, const char* const* argv, int& i, std::string_view name,
                std::string& value) {
    const std::string_view arg = argv[i];
    if (arg == name) {
        if (i + 1 >= argc) {
            return -1;
        }
        value = argv[++i];
        return 1;
    }
    if (arg.size() > name.size() && arg.starts_with(name) && arg[name.size()] == '=') {
        value = std::string(arg.substr(name.size() + 1));
        return value.empty() ? -1 : 1;
    }
    return 0;
}

struct ValueOption {
    std::string_view name;
    const char* missing;  // the message when the value is missing
};

constexpr ValueOption RECORD = {"--record", "option --record needs a file name"};
constexpr ValueOption OUTPUT = {"--output", "option --output needs a GStreamer sink description"};
constexpr ValueOption BACKGROUND = {"--background",
                                    "option --background needs an image file or \"first\""};
constexpr ValueOption MODE = {"--mode", "option --mode needs blue, green or translucent"};
constexpr ValueOption THRESHOLD = {"--threshold", "option --threshold needs a number"};
constexpr ValueOption SNAPSHOTS = {"--snapshots", "option --snapshots needs a file-name template"};
constexpr ValueOption OSC = {"--osc", "option --osc needs PORT or ADDRESS:PORT"};
constexpr ValueOption OSC_ALLOW = {"--osc-allow",
                                   "option --osc-allow needs networks (CIDR) or any"};
constexpr ValueOption OSC_FEEDBACK = {"--osc-feedback", "option --osc-feedback needs HOST:PORT"};

// Takes argv[i] when it is an option of the remote control: 1 when taken, 0 when it is
// another option, -1 with a message when its value is missing.
int ParseRemoteOption(int argc, const char* const* argv, int& i, CommandLine& parsed,
                      std::string& error) {
    if (std::string_view(argv[i]) == "--osc-allow-quit") {
        parsed.oscAllowQuit = true;
        return 1;
    }
    for (const auto& [option, value] :
         {std::pair{&OSC, &parsed.osc}, std::pair{&OSC_ALLOW, &parsed.oscAllow},
          std::pair{&OSC_FEEDBACK, &parsed.oscFeedback}}) {
        const int found = OptionValue(argc, argv, i, option->name, *value);
        if (found < 0) {
            error = option->missing;
            return -1;
        }
        if (found > 0) {
            return 1;
        }
    }
    return 0;
}

// The remote's options go with --osc, and the remote with the live program only.
int CheckRemoteOptions(const CommandLine& line, std::string& error) {
    if (line.osc.empty() &&
        (!line.oscAllow.empty() || !line.oscFeedback.empty() || line.oscAllowQuit)) {
        error = "options --osc-allow, --osc-feedback and --osc-allow-quit go with --osc";
        return -1;
    }
    if (!line.osc.empty() && line.render) {
        error = "--osc goes with the live program, not with --render";
        return -1;
    }
    return 0;
}

int ParseMode(const std::string& text, Mode& mode) {
    if (text == "blue") {
        mode = Mode::BlueTint;
    } else if (text == "green") {
        mode = Mode::GreenTint;
    } else if (text == "translucent") {
        mode = Mode::Translucent;
    } else {
        return -1;
    }
    return 0;
}

int ParseThreshold(const std::string& text, int& threshold) {
    if (text.empty() || text.size() > 5 ||
        text.find_first_not_of("0123456789") != std::string::npos) {
        return -1;
    }
    const int value = std::stoi(text);
    if (value > 10000) {
        return -1;
    }
    threshold = value;
    return 0;
}

// The rules between options, once all are read.
int CheckOutputOptions(const CommandLine& line, bool renderOptionSeen, std::string& error) {
    if (!line.render) {
        if (renderOptionSeen) {
            error = "options --background, --mode, --threshold and --snapshots go with --render";
            return -1;
        }
        return 0;
    }
    if (line.demo || line.sources.size() != 1) {
        error = "--render needs exactly one clip, given with --source";
        return -1;
    }
    if (line.background.empty()) {
        error = "--render needs --background IMAGE or --background first";
        return -1;
    }
    if (line.mode == Mode::None) {
        error = "--render needs --mode blue, green or translucent";
        return -1;
    }
    if (line.outputs.empty() && line.snapshots.empty()) {
        error = "--render needs an output: --record, --output or --snapshots";
        return -1;
    }
    return 0;
}

// Takes argv[i] when it is an output or render option (i then indexes its last argument):
// 1 when taken, 0 when it is another option, -1 with a message when its value is missing or
// bad.
int ParseOutputOption(int argc, const char* const* argv, int& i, CommandLine& parsed,
                      bool& renderOptionSeen, std::string& error) {
    if (std::string_view(argv[i]) == "--render") {
        parsed.render = true;
        return 1;
    }
    std::string value;
    for (const ValueOption* option :
         {&RECORD, &OUTPUT, &BACKGROUND, &MODE, &THRESHOLD, &SNAPSHOTS}) {
        const int found = OptionValue(argc, argv, i, option->name, value);
        if (found < 0) {
            error = option->missing;
            return -1;
        }
        if (found == 0) {
            continue;
        }
        renderOptionSeen = renderOptionSeen || (option != &RECORD && option != &OUTPUT);
        if (option == &RECORD) {
            parsed.outputs.push_back({OutputRequest::Kind::Record, value});
        } else if (option == &OUTPUT) {
            parsed.outputs.push_back({OutputRequest::Kind::Sink, value});
        } else if (option == &BACKGROUND) {
            parsed.background = value;
        } else if (option == &MODE) {
            if (ParseMode(value, parsed.mode) != 0) {
                error = "unknown mode " + value + " (blue, green or translucent)";
                return -1;
            }
        } else if (option == &THRESHOLD) {
            if (ParseThreshold(value, parsed.threshold) != 0) {
                error = "the threshold " + value + " is not a whole number from 0 to 10000";
                return -1;
            }
        } else {
            parsed.snapshots = value;
        }
        return 1;
    }
    return 0;
}

}  // namespace

int ParseCommandLine(int argc, const char* const* argv, CommandLine& line, std::string& error) {
    assert(argc >= 1 && argv != nullptr);
    CommandLine parsed;
    bool renderOptionSeen = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const int taken = ParseOutputOption(argc, argv, i, parsed, renderOptionSeen, error);
        if (taken < 0) {
            return -1;
        }
        if (taken > 0) {
            continue;
        }
        const int remote = ParseRemoteOption(argc, argv, i, parsed, error);
        if (remote < 0) {
            return -1;
        }
        if (remote > 0) {
            continue;
        }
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
    if (CheckOutputOptions(parsed, renderOptionSeen, error) != 0) {
        return -1;
    }
    if (CheckRemoteOptions(parsed, error) != 0) {
        return -1;
    }
    line = std::move(parsed);
    return 0;
}

std::string CommandLineUsage(const std::string& programName) {
    return "Usage: " + programName +
           " [--demo] [--source SPEC]... [--loop] [--yes] [--show[=SCREEN]]\n"
           "       [--show-scaling=smooth|pixels] [--record FILE]... [--output DESCRIPTION]...\n"
           "       [--osc [ADDRESS:]PORT [--osc-allow CIDR,...|any] [--osc-feedback HOST:PORT]\n"
           "        [--osc-allow-quit]]\n"
           "       [--list-devices] [--list-screens] [--version] [--help]\n"
           "       " +
           programName +
           " --render --source CLIP --background IMAGE|first --mode MODE [--threshold N]\n"
           "               (--record FILE | --output DESCRIPTION | --snapshots TEMPLATE)...\n"
           "Turns a live camera picture into a shadow play.\n"
           "\n"
           "  --demo           use the built-in demo scene instead of a camera\n"
           "  --source SPEC    offer SPEC as a camera: a device node (/dev/video2), a\n"
           "                   camera's identity (id:SERIAL or usb:BUS-PATH, as\n"
           "                   --list-devices prints it), a video file (clip.mp4) or a\n"
           "                   stream URL (rtsp://host/stream); may be given more than once\n"
           "  --loop           play a video file source again from its start when it ends\n"
           "  --yes            take the first camera offered without asking (for a start\n"
           "                   with nobody at the keyboard)\n"
           "  --show[=SCREEN]  also show the picture full screen on SCREEN, a number or a\n"
           "                   name from --list-screens (default: the last screen), and\n"
           "                   take the keys there (H lists them)\n"
           "  --show-scaling=smooth|pixels\n"
           "                   scale the show smoothly (default) or keep the pixels sharp\n"
           "  --record FILE    record the shadow play into FILE: .webm or .mkv (VP8),\n"
           "                   .mp4 (H.264) or .avi (Motion JPEG); may be repeated\n"
           "  --output DESC    hand the 320x240 frames to a GStreamer sink description,\n"
           "                   e.g. \"v4l2sink device=/dev/video10\"; may be repeated\n"
           "  --render         run the clip of --source through the pipeline, every frame,\n"
           "                   with no window, as fast as possible\n"
           "  --background IMAGE|first   the render's background: a BMP or PNG file, or\n"
           "                   the clip's first frame\n"
           "  --mode MODE      the render's mode: blue, green or translucent\n"
           "  --threshold N    the render's threshold, 0 to 10000 (default 200)\n"
           "  --snapshots TEMPLATE  save every rendered frame as a BMP named by TEMPLATE\n"
           "                   and the frame's number from 0 (e.g. frame%05d.bmp)\n"
           "  --osc [ADDRESS:]PORT  take Open Sound Control messages on UDP PORT of\n"
           "                   127.0.0.1, or of ADDRESS (0.0.0.0: every network)\n"
           "  --osc-allow CIDR[,CIDR...]|any  the senders taken (needed beyond 127.0.0.1),\n"
           "                   e.g. 192.168.1.0/24; any takes every sender\n"
           "  --osc-feedback HOST:PORT  send each change of state there\n"
           "  --osc-allow-quit let /velmora/quit end the program\n"
           "  --list-devices   print the cameras, one a line: name, node and identity\n"
           "                   (tab-separated), and exit\n"
           "  --list-screens   print each screen's number, name and geometry and exit\n"
           "  --version        print the product name and version and exit\n"
           "  --help           print this help and exit\n"
           "\n"
           "Without options Velmora asks about each camera of the system in turn.\n";
}
