// SPDX-License-Identifier: GPL-2.0-or-later
#include "CommandLine.h"

#include <cassert>
#include <initializer_list>
#include <string_view>
#include <utility>

#include "Profile.h"

namespace {

// The value of an option given as "--name VALUE" or "--name=VALUE": 1 when argv[i] is that
// option (i then indexes its value's argument), 0 when it is another, -1 when the value is
// missing.
int OptionValue(int argc, const char* const* argv, int& i, std::string_view name,
                std::string& value) {
    // A view into argv's own text, so it stays valid when i moves on below.
    const std::string_view arg = argv[i];
    // The separate form takes the next argument as it stands, even one that starts with a dash:
    // "--record --loop" names a recording "--loop" and does not turn looping on.
    if (arg == name) {
        if (i + 1 >= argc) {
            return -1;
        }
        // Moving i onto the value makes the caller's ++i step past it; otherwise the value would
        // be parsed again as an argument of its own.
        value = argv[++i];
        return 1;
    }
    // The size test comes first, so arg[name.size()] is in range. Asking for '=' right after the
    // name keeps apart options that share a beginning: "--osc-allow=any" starts with "--osc", but
    // the next character is '-', so it is not taken as --osc.
    if (arg.size() > name.size() && arg.starts_with(name) && arg[name.size()] == '=') {
        // Only the '=' right after the name separates; later ones belong to the value, so
        // "--output=v4l2sink device=/dev/video10" keeps its second '='.
        value = std::string(arg.substr(name.size() + 1));
        // "--name=" with nothing behind it counts as a missing value.
        return value.empty() ? -1 : 1;
    }
    return 0;
}

// An option that must have a value. The parsers tell options apart by the address of these objects
// (option == &RECORD), so each option has to stay one object that is passed by pointer, never a
// copy.
struct ValueOption {
    // The full name with its leading dashes, as OptionValue compares it.
    std::string_view name;
    const char* missing;  // the message when the value is missing
};

// Takes argv[i] when it is one of options with its value (OptionValue): 1 with the option in
// found, 0 when it is none of them, -1 with the option's message when its value is missing.
int TakeValueOption(int argc, const char* const* argv, int& i,
                    std::initializer_list<const ValueOption*> options, const ValueOption*& found,
                    std::string& value, std::string& error) {
    // The order of the list does not matter: OptionValue matches whole names, so at most one
    // option fits an argument.
    for (const ValueOption* option : options) {
        const int taken = OptionValue(argc, argv, i, option->name, value);
        if (taken < 0) {
            // found stays as the caller set it here; callers may read it only after a result of 1.
            error = option->missing;
            return -1;
        }
        if (taken > 0) {
            found = option;
            return 1;
        }
    }
    return 0;
}

// These live at namespace scope because TakeValueOption hands out pointers to them. To add an
// option, define it here, put it into the list of one parser and give it a branch there.
constexpr ValueOption RECORD = {"--record", "option --record needs a file name"};
constexpr ValueOption OUTPUT = {"--output", "option --output needs a GStreamer sink description"};
constexpr ValueOption BACKGROUND = {"--background",
                                    "option --background needs an image file or \"first\""};
constexpr ValueOption MODE = {"--mode", "option --mode needs blue, green, translucent or mask"};
constexpr ValueOption THRESHOLD = {"--threshold", "option --threshold needs a number"};
constexpr ValueOption SNAPSHOTS = {"--snapshots", "option --snapshots needs a file-name template"};
constexpr ValueOption PROFILE = {"--profile", "option --profile needs a name"};
constexpr ValueOption OSC = {"--osc", "option --osc needs PORT or ADDRESS:PORT"};
constexpr ValueOption OSC_ALLOW = {"--osc-allow",
                                   "option --osc-allow needs networks (CIDR) or any"};
constexpr ValueOption OSC_FEEDBACK = {"--osc-feedback", "option --osc-feedback needs HOST:PORT"};

// Takes argv[i] when it is an option of the remote control: 1 when taken, 0 when it is
// another option, -1 with a message when its value is missing.
int ParseRemoteOption(int argc, const char* const* argv, int& i, CommandLine& parsed,
                      std::string& error) {
    // The one remote option without a value, so it is compared whole and leaves i alone.
    // "--osc-allow-quit=1" matches neither this nor --osc-allow and ends as an unknown option.
    if (std::string_view(argv[i]) == "--osc-allow-quit") {
        parsed.oscAllowQuit = true;
        return 1;
    }
    std::string value;
    const ValueOption* option = nullptr;
    const int taken =
        TakeValueOption(argc, argv, i, {&OSC, &OSC_ALLOW, &OSC_FEEDBACK}, option, value, error);
    // Both 0 (another option) and -1 (error already set) go to the caller unchanged; past this
    // point option is set.
    if (taken <= 0) {
        return taken;
    }
    // Choosing the field by reference leaves one assignment for all three. --osc-feedback is the
    // remaining case, so a fourth option in the list above would need its own arm here. A repeated
    // option overwrites: the last one wins.
    std::string& field = option == &OSC         ? parsed.osc
                         : option == &OSC_ALLOW ? parsed.oscAllow
                                                : parsed.oscFeedback;
    field = value;
    return 1;
}

// The remote's options go with --osc, and the remote with the live program only.
int CheckRemoteOptions(const CommandLine& line, std::string& error) {
    // This can be judged only after the whole line is read, since --osc may come after the options
    // that depend on it.
    if (line.osc.empty() &&
        (!line.oscAllow.empty() || !line.oscFeedback.empty() || line.oscAllowQuit)) {
        error = "options --osc-allow, --osc-feedback and --osc-allow-quit go with --osc";
        return -1;
    }
    // --render runs without a window or dialog, and it is the live dialog that starts the remote.
    if (!line.osc.empty() && line.render) {
        error = "--osc goes with the live program, not with --render";
        return -1;
    }
    return 0;
}

// Names are matched exactly, in lower case. mode is written only on a match, and Mode::None cannot
// be asked for by name, which lets CheckOutputOptions read None as "no mode".
int ParseMode(const std::string& text, Mode& mode) {
    if (text == "blue") {
        mode = Mode::BlueTint;
    } else if (text == "green") {
        mode = Mode::GreenTint;
    } else if (text == "translucent") {
        mode = Mode::Translucent;
    } else if (text == "mask") {
        mode = Mode::Mask;
    } else {
        return -1;
    }
    return 0;
}

// Accepts 0 to 10000, the same range that the dialog's threshold box enforces through
// MIN_THRESHOLD and MAX_THRESHOLD; change both together. threshold is left alone on failure.
int ParseThreshold(const std::string& text, int& threshold) {
    // Digits only, so "+5", "-1" and " 7" are refused. The limit of five characters keeps the
    // number at 99999 or less, so std::stoi can neither overflow nor throw. Leading zeros count
    // towards it: "00200" reads as 200, "000200" is refused.
    if (text.empty() || text.size() > 5 ||
        text.find_first_not_of("0123456789") != std::string::npos) {
        return -1;
    }
    const int value = std::stoi(text);
    // Five digits still reach above the range: "10000" passes, "10001" does not.
    if (value > 10000) {
        return -1;
    }
    threshold = value;
    return 0;
}

// The rules between options, once all are read.
int CheckOutputOptions(const CommandLine& line, std::string& error) {
    // The dialog keeps the empty scene under a file name that it gets from the profile, so without
    // a profile there is no place for it.
    if (line.keepBackground && line.profile.empty()) {
        error = "option --keep-background goes with --profile";
        return -1;
    }
    // The live program: the options that shape a render are refused, not silently ignored.
    if (!line.render) {
        // The test asks which names were given, not what the fields hold, because a value equal to
        // a default, such as "--threshold 200", would otherwise look as if it had not been given.
        const bool renderOnly =
            line.given.contains("background") || line.given.contains("snapshots");
        // With a profile, the mode and threshold also set how the live dialog starts, so they are
        // allowed then.
        const bool tuning = line.given.contains("mode") || line.given.contains("threshold");
        if (renderOnly || (tuning && line.profile.empty())) {
            error =
                "options --background, --mode, --threshold and --snapshots go with --render "
                "(--mode and --threshold also with --profile)";
            return -1;
        }
        // All the rules below are for --render only.
        return 0;
    }
    // The demo scene counts as no clip, so --demo is refused even beside a single --source.
    if (line.demo || line.sources.size() != 1) {
        error = "--render needs exactly one clip, given with --source";
        return -1;
    }
    if (line.background.empty()) {
        error = "--render needs --background IMAGE or --background first";
        return -1;
    }
    if (line.mode == Mode::None) {
        error = "--render needs --mode blue, green, translucent or mask";
        return -1;
    }
    // --record and --output both add to outputs, so this one test covers them; --snapshots alone
    // is also enough.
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
                      std::string& error) {
    // The only option here without a value, so i stays where it is.
    if (std::string_view(argv[i]) == "--render") {
        parsed.render = true;
        return 1;
    }
    std::string value;
    const ValueOption* option = nullptr;
    const int taken = TakeValueOption(
        argc, argv, i, {&RECORD, &OUTPUT, &BACKGROUND, &MODE, &THRESHOLD, &SNAPSHOTS, &PROFILE},
        option, value, error);
    // 0 lets ParseCommandLineOptions offer the argument to the next parser; -1 ends the whole
    // parse.
    if (taken <= 0) {
        return taken;
    }
    // --record and --output add to one list, so they may be repeated and keep the order of the
    // command line. The other options below hold one value, and the last one given wins.
    if (option == &RECORD) {
        parsed.outputs.push_back({OutputRequest::Kind::Record, value});
    } else if (option == &OUTPUT) {
        parsed.outputs.push_back({OutputRequest::Kind::Sink, value});
    } else if (option == &BACKGROUND) {
        parsed.background = value;
    } else if (option == &MODE) {
        // A failure may leave parsed half filled. That does no harm, because
        // ParseCommandLineOptions hands its result on only when everything succeeded.
        if (ParseMode(value, parsed.mode) != 0) {
            error = "unknown mode " + value + " (blue, green, translucent or mask)";
            return -1;
        }
    } else if (option == &THRESHOLD) {
        if (ParseThreshold(value, parsed.threshold) != 0) {
            error = "the threshold " + value + " is not a whole number from 0 to 10000";
            return -1;
        }
    } else if (option == &PROFILE) {
        // Checked as soon as it is read, since the name becomes part of a file name (NAME.conf): a
        // '/' in it would lead out of the profiles folder.
        if (!IsValidProfileName(value)) {
            error = "the profile name " + value +
                    " is not a plain file name (no '/', not starting with '.', at most " +
                    std::to_string(PROFILE_NAME_MAX_BYTES) + " bytes)";
            return -1;
        }
        parsed.profile = value;
    } else {
        // Only --snapshots is left of the seven options in the list. An option added there without
        // a branch above would have its value stored here as the snapshot template.
        parsed.snapshots = value;
    }
    return 1;
}

// A whole number from low to high, written in plain decimal digits.
int ParseBounded(const std::string& text, int low, int high, int& number) {
    // The same rule as in ParseThreshold: digits only and at most five, which keeps std::stoi
    // within range. A bound above 99999 could therefore never be reached.
    if (text.empty() || text.size() > 5 ||
        text.find_first_not_of("0123456789") != std::string::npos) {
        return -1;
    }
    const int value = std::stoi(text);
    // Both bounds are included. number is written only after this test, so a refused text leaves
    // it unchanged.
    if (value < low || value > high) {
        return -1;
    }
    number = value;
    return 0;
}

// A working size "WxH": each side a whole number from CFramePipeline::MIN_SIDE to MAX_SIDE.
int ParseSize(const std::string& text, PictureSize& size) {
    // Splits at the first 'x': "1280x960" gives "1280" and "960". In "16x16x16" the second part is
    // "16x16", which ParseBounded refuses because of its 'x'. A capital 'X' does not separate.
    const std::size_t x = text.find('x');
    if (x == std::string::npos) {
        return -1;
    }
    // Both sides are read into a local, so a good width with a bad height, as in "1280x9", does
    // not leave size half changed.
    PictureSize parsed;
    if (ParseBounded(text.substr(0, x), CFramePipeline::MIN_SIDE, CFramePipeline::MAX_SIDE,
                     parsed.width) != 0 ||
        ParseBounded(text.substr(x + 1), CFramePipeline::MIN_SIDE, CFramePipeline::MAX_SIDE,
                     parsed.height) != 0) {
        return -1;
    }
    size = parsed;
    return 0;
}

// Which steady options were given on their own, so that --steady fills in only the others.
struct SteadyGiven {
    // --steady itself. It is only noted while parsing and applied by ApplySteadySet after the last
    // argument, so its place among the other options makes no difference.
    bool steady = false;
    // Only options that carry a value need a flag here. --clean-mask can only be switched on, so
    // adding the set's value to it never undoes a choice.
    bool grabFrames = false;
    bool gain = false;
    bool adapt = false;
};

// The gain option is not among these two because its value is optional; ParseSteadyOption reads it
// by hand.
constexpr ValueOption GRAB_FRAMES = {"--grab-frames", "option --grab-frames needs a number"};
constexpr ValueOption ADAPT = {"--adapt", "option --adapt needs a number"};

// Takes argv[i] when it is a steady option: 1 when taken, 0 when it is another option, -1
// with a message when its value is missing or bad.
int ParseSteadyOption(int argc, const char* const* argv, int& i, SteadyOptions& steady,
                      SteadyGiven& given, std::string& error) {
    const std::string_view arg = argv[i];
    if (arg == "--steady") {
        given.steady = true;
        return 1;
    }
    if (arg == "--clean-mask") {
        steady.cleanMask = true;
        return 1;
    }
    if (arg == "--shadows") {
        steady.shadows = true;
        return 1;
    }
    // The bare form never looks at the next argument: in "--gain-compensation blocks" the word
    // "blocks" is left over and refused as an unexpected argument. The value has to follow an '='.
    if (arg == "--gain-compensation") {
        steady.gain = GainCompensation::Global;
        given.gain = true;
        return 1;
    }
    if (arg.starts_with("--gain-compensation=")) {
        // An empty kind, from "--gain-compensation=", matches neither word and gets the error with
        // empty quotes.
        const std::string_view kind = arg.substr(std::string_view("--gain-compensation=").size());
        if (kind == "blocks") {
            steady.gain = GainCompensation::Blocks;
        } else if (kind == "global") {
            steady.gain = GainCompensation::Global;
        } else {
            error = "option --gain-compensation takes =blocks or =global, not '" +
                    std::string(kind) + "'";
            return -1;
        }
        // Marks the kind as chosen, so --steady does not replace Blocks with the gain of its own
        // set.
        given.gain = true;
        return 1;
    }
    std::string value;
    const ValueOption* option = nullptr;
    const int taken = TakeValueOption(argc, argv, i, {&GRAB_FRAMES, &ADAPT}, option, value, error);
    if (taken <= 0) {
        return taken;
    }
    // The ranges are written out in the two messages below, while the checks use the MIN_ and MAX_
    // constants; a change of a constant needs the message, and the usage text, changed too.
    if (option == &GRAB_FRAMES) {
        if (ParseBounded(value, MIN_GRAB_FRAMES, MAX_GRAB_FRAMES, steady.grabFrames) != 0) {
            error = "option --grab-frames takes a whole number from 1 to 120, not " + value;
            return -1;
        }
        given.grabFrames = true;
    } else {
        // This branch is --adapt, the other option of the list. The message's lower bound is 2, so
        // the rate 0, with which the dialog's remote switches adapting off, cannot be asked for
        // here; leaving the option out does that.
        if (ParseBounded(value, MIN_ADAPT_RATE, MAX_ADAPT_RATE, steady.adaptRate) != 0) {
            error = "option --adapt takes a whole number from 2 to 1024, not " + value;
            return -1;
        }
        given.adapt = true;
    }
    return 1;
}

// --steady's set under the options given on their own.
void ApplySteadySet(const SteadyGiven& given, SteadyOptions& steady) {
    // Without --steady nothing is filled in, and the options given on their own stand as they are.
    if (!given.steady) {
        return;
    }
    // Each value is filled in only where the user gave none: "--steady --adapt 64" keeps 64 and
    // takes the frames and the gain from the set, in whichever order the two options came.
    if (!given.grabFrames) {
        steady.grabFrames = STEADY_SET.grabFrames;
    }
    if (!given.gain) {
        steady.gain = STEADY_SET.gain;
    }
    if (!given.adapt) {
        steady.adaptRate = STEADY_SET.adaptRate;
    }
    // Joined by "or", so --clean-mask stays on whatever the set holds. Shadows are not touched:
    // --shadows has to be given beside --steady.
    steady.cleanMask = steady.cleanMask || STEADY_SET.cleanMask;
}

}  // namespace

// Reads the arguments one by one, offering each to the output, remote and steady parsers in turn
// and then to the chain of plain options; the first that takes it ends the search. Each leaves i
// on the last argument it used. Only single options are judged here, so a combination that makes
// no sense still succeeds; ParseCommandLine adds those rules. On failure error holds the message
// and line is untouched.
int ParseCommandLineOptions(int argc, const char* const* argv, CommandLine& line,
                            std::string& error) {
    // The loop starts at 1 because argv[0] is the program's name.
    assert(argc >= 1 && argv != nullptr);
    CommandLine parsed;
    SteadyGiven steadyGiven;
    for (int i = 1; i < argc; ++i) {
        // Taken before any parser moves i, so arg still names the option after its value has been
        // read.
        const std::string_view arg = argv[i];
        // Every long option is noted by its name; the parse fails as a whole on a bad one.
        if (arg.starts_with("--") && arg.size() > 2) {
            // Stores the name without dashes and value, the form CheckOutputOptions looks up: in
            // "--size=640x480" the '=' is at 6, so 6 - 2 = 4 characters from position 2 give
            // "size". Without an '=' the rest of the argument is taken. A value given as a
            // separate argument is skipped by i and never gets here.
            parsed.given.emplace(arg.substr(2, arg.find('=') == std::string_view::npos
                                                   ? std::string_view::npos
                                                   : arg.find('=') - 2));
        }
        // Each of the three parsers answers alike: below 0 stops with error set, above 0 means
        // taken, and 0 passes the argument on.
        const int taken = ParseOutputOption(argc, argv, i, parsed, error);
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
        const int steadyTaken = ParseSteadyOption(argc, argv, i, parsed.steady, steadyGiven, error);
        if (steadyTaken < 0) {
            return -1;
        }
        if (steadyTaken > 0) {
            continue;
        }
        // Prefixes with the '=' included, so "--show=" cannot match "--show-scaling=" or
        // "--show-overlays".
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
            // Every --source adds an entry, in order; a render later insists on exactly one.
            parsed.sources.emplace_back(argv[++i]);
        } else if (arg.starts_with(sourceEq)) {
            // Nothing after the '=' is an error here, not an empty source.
            if (arg.size() == sourceEq.size()) {
                error = "option --source needs an argument (a camera node, a file or a URL)";
                return -1;
            }
            parsed.sources.emplace_back(arg.substr(sourceEq.size()));
        } else if (arg == "--yes") {
            parsed.yes = true;
        } else if (arg == "--show") {
            parsed.show = true;
            // Cleared so that a bare --show after "--show=1" goes back to the default screen. The
            // bare form takes no following argument: in "--show 1" the "1" is refused as
            // unexpected.
            parsed.showScreen.clear();
        } else if (arg.starts_with(showEq)) {
            if (arg.size() == showEq.size()) {
                error = "option --show= needs a screen (a number or a name from --list-screens)";
                return -1;
            }
            parsed.show = true;
            // Whether such a screen exists is not checked here; the text is only stored.
            parsed.showScreen = arg.substr(showEq.size());
        } else if (arg.starts_with(scalingEq) || arg == "--show-scaling") {
            std::string_view value;
            if (arg == "--show-scaling") {
                if (i + 1 >= argc) {
                    error = "option --show-scaling needs smooth or pixels";
                    return -1;
                }
                // Steps over the value, as OptionValue does for the options it reads.
                value = argv[++i];
            } else {
                // May be empty, for "--show-scaling="; the test below then refuses it.
                value = arg.substr(scalingEq.size());
            }
            if (value != "smooth" && value != "pixels") {
                error = "option --show-scaling takes smooth or pixels, not '" + std::string(value) +
                        "'";
                return -1;
            }
            parsed.pixelScaling = value == "pixels";
        } else if (arg == "--show-overlays") {
            parsed.showOverlays = true;
        } else if (arg == "--list-screens") {
            parsed.listScreens = true;
        } else if (arg == "--loop") {
            parsed.loop = true;
        } else if (arg == "--lock-camera") {
            parsed.lockCamera = true;
        } else if (std::string mains; OptionValue(argc, argv, i, "--mains", mains) != 0) {
            // OptionValue's -1 for a missing value also leads here, with mains empty, so this one
            // test and message serve both a missing and a wrong value.
            if (mains != "50" && mains != "60") {
                error = "option --mains needs 50 or 60 (the mains frequency in Hz)";
                return -1;
            }
            // Only 50 or 60 is ever stored; ParseCommandLine takes 0 to mean that the option was
            // not given.
            parsed.mainsHz = mains == "50" ? 50 : 60;
        } else if (arg == "--list-devices") {
            parsed.listDevices = true;
        } else if (arg == "--version") {
            parsed.version = true;
        } else if (arg == "--help") {
            parsed.help = true;
        } else if (arg == "--list-profiles") {
            parsed.listProfiles = true;
        } else if (arg == "--keep-background") {
            parsed.keepBackground = true;
        } else if (arg == "--mirror") {
            parsed.mirror = true;
        } else if (arg == "--flip") {
            parsed.flip = true;
        } else if (std::string size; OptionValue(argc, argv, i, "--size", size) != 0) {
            // As with --mains, a missing value arrives as an empty text; it has no 'x', so
            // ParseSize refuses it.
            if (ParseSize(size, parsed.size) != 0) {
                error = "option --size takes WxH, each from 16 to 4096 (e.g. 1280x960), not '" +
                        size + "'";
                return -1;
            }
        } else if (arg.starts_with("-")) {
            // The catch-all for whatever starts with a dash, including a switch given a value,
            // such as "--loop=1". New options must be tested before this branch.
            error = "unknown option " + std::string(arg);
            return -1;
        } else {
            error = "unexpected argument " + std::string(arg);
            return -1;
        }
    }
    // Only now is it known which steady options were given on their own, so this has to come after
    // the loop.
    ApplySteadySet(steadyGiven, parsed.steady);
    // The one place where the caller's line is written; every error above returns before it.
    line = std::move(parsed);
    return 0;
}

// The full check of a command line: single options first, then the rules between them. It stops at
// the first failure, so error names one problem even when there are several, and line keeps its
// old content.
int ParseCommandLine(int argc, const char* const* argv, CommandLine& line, std::string& error) {
    CommandLine parsed;
    // The || keeps this order: the rules between options run only on a line that was read to its
    // end.
    if (ParseCommandLineOptions(argc, argv, parsed, error) != 0 ||
        CheckOutputOptions(parsed, error) != 0) {
        return -1;
    }
    // A render reads a clip, so there is no camera whose settings could be locked or set.
    if (parsed.render && (parsed.lockCamera || parsed.mainsHz != 0)) {
        error = "options --lock-camera and --mains go with a camera, not with --render";
        return -1;
    }
    if (CheckRemoteOptions(parsed, error) != 0) {
        return -1;
    }
    line = std::move(parsed);
    return 0;
}

// Builds the help text around the program's name, which appears in both usage forms. The text
// contains a literal "%05d" in an example, so it must be printed as plain data, never passed as a
// printf format. Its ranges and defaults are written by hand (16 to 4096, 1 to 120, 2 to 1024,
// threshold 200, size 320x240) and do not follow the constants that the parsers use; a new option
// or a changed limit has to be entered here as well.
std::string CommandLineUsage(const std::string& programName) {
    return "Usage: " + programName +
           " [--demo] [--source SPEC]... [--loop] [--yes] [--show[=SCREEN]]\n"
           "       [--show-scaling=smooth|pixels] [--show-overlays] [--lock-camera]\n"
           "       [--mains 50|60] [--record FILE]... [--output DESCRIPTION]...\n"
           "       [--mirror] [--flip] [--size WxH] [--profile NAME [--keep-background]]\n"
           "       [--list-profiles]\n"
           "       [--osc [ADDRESS:]PORT [--osc-allow CIDR,...|any] [--osc-feedback HOST:PORT]\n"
           "        [--osc-allow-quit]]\n"
           "       [--list-devices] [--list-screens] [--version] [--help]\n"
           "       [--steady] [--grab-frames N] [--gain-compensation[=blocks]] [--clean-mask]\n"
           "       [--adapt R] [--shadows]\n"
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
           "  --yes            answer every camera question with yes: the first camera\n"
           "                   offered is taken, and one that fails is told on standard\n"
           "                   error and the next tried (for a start with nobody at the\n"
           "                   keyboard)\n"
           "  --show[=SCREEN]  also show the picture full screen on SCREEN, a number or a\n"
           "                   name from --list-screens (default: the last screen), and\n"
           "                   take the keys there (H or F1 lists them); the audience sees\n"
           "                   only the picture: the threshold, mode, recordings and the\n"
           "                   last snapshot are in the main window's title\n"
           "  --show-scaling=smooth|pixels\n"
           "                   scale the show smoothly (default) or keep the pixels sharp\n"
           "                   (the largest whole factor that fits, centred)\n"
           "  --show-overlays  for a single screen: the key list for the show's first\n"
           "                   seconds and the threshold on the show's picture\n"
           "  --lock-camera    at each background grab, switch the camera's automatic\n"
           "                   exposure, white balance, gain and focus to manual at their\n"
           "                   current values; they are automatic again when Velmora ends\n"
           "  --mains 50|60    set the camera's mains frequency at start, against flicker\n"
           "  --record FILE    record the shadow play into FILE: .webm or .mkv (VP8),\n"
           "                   .mp4 (H.264) or .avi (Motion JPEG); may be repeated\n"
           "  --output DESC    hand the frames to a GStreamer sink description,\n"
           "                   e.g. \"v4l2sink device=/dev/video10\"; may be repeated\n"
           "  --mirror         mirror the picture left to right (X in the show toggles it)\n"
           "  --flip           turn the picture upside down (a camera hung upside down)\n"
           "  --size WxH       the working size of the picture, each side 16 to 4096\n"
           "                   (default 320x240): frames, background, snapshots, the show,\n"
           "                   recordings, outputs and the render are all of this size\n"
           "  --profile NAME   keep this show's settings in NAME.conf of\n"
           "                   $XDG_CONFIG_HOME/velmora/profiles (default\n"
           "                   ~/.config/velmora/profiles):\n"
           "                   lines \"option = value\" or \"option\" named as the long\n"
           "                   options, read at start (the command line wins) and the\n"
           "                   threshold, mode and mirror written back when they change;\n"
           "                   --mode and --threshold then also set the live start\n"
           "  --keep-background  keep the empty scene with the profile and show it again\n"
           "                   at the next start, without a new grab\n"
           "  --list-profiles  print the names of the profiles, one a line, and exit\n"
           "  --render         run the clip of --source through the pipeline, every frame,\n"
           "                   with no window, as fast as possible\n"
           "  --background IMAGE|first   the render's background: a BMP or PNG file, or\n"
           "                   the clip's first frame\n"
           "  --mode MODE      the render's mode: blue, green, translucent or mask (the\n"
           "                   figure white on black)\n"
           "  --threshold N    the render's threshold, 0 to 10000 (default 200)\n"
           "  --snapshots TEMPLATE  save every rendered frame as a BMP named by TEMPLATE\n"
           "                   and the frame's number from 0 (e.g. frame%05d.bmp)\n"
           "  --grab-frames N  a background grab takes the mean of the next N frames (1 to\n"
           "                   120, default 1) and each pixel's own noise; the picture runs\n"
           "                   on meanwhile\n"
           "  --gain-compensation[=blocks]\n"
           "                   follow the camera's exposure and white balance: compare with\n"
           "                   the background times the picture's gain, per channel (with\n"
           "                   =blocks, per cell of an 8x6 grid, for light changing in part\n"
           "                   of the room)\n"
           "  --clean-mask     open and then close the figure's mask with a 3x3 square:\n"
           "                   specks and slivers go, pinholes fill\n"
           "  --adapt R        the background follows slow changes: away from the figure it\n"
           "                   moves 1/R of the way to each frame (2 to 1024)\n"
           "  --shadows        leave darker copies of the background (cast shadows) out of\n"
           "                   the figure\n"
           "  --steady         the set for most rooms: --grab-frames 16 --gain-compensation\n"
           "                   --clean-mask --adapt 16; each may still be given on its own\n"
           "  --osc [ADDRESS:]PORT  take Open Sound Control messages on UDP PORT of\n"
           "                   127.0.0.1, or of ADDRESS (0.0.0.0: every network)\n"
           "  --osc-allow CIDR[,CIDR...]|any  the senders taken (needed beyond 127.0.0.1),\n"
           "                   e.g. 192.168.1.0/24; any takes every sender\n"
           "  --osc-feedback HOST:PORT  send each change of state there\n"
           "  --osc-allow-quit let /velmora/quit end the program\n"
           "  --list-devices   print the cameras, one a line: name, node and identity\n"
           "                   (tab-separated), and exit\n"
           "  --list-screens   print each screen's number, name and geometry and exit;\n"
           "                   where separate X screens give one name, the X screen's\n"
           "                   number follows it (screen:0, screen:1)\n"
           "  --version        print the version and the licence and exit\n"
           "  --help           print this help and exit\n"
           "\n"
           "Without options Velmora asks about each camera of the system in turn.\n";
}
