// SPDX-License-Identifier: GPL-2.0-or-later
// velmora: parses the command line, answers --help, --version, --list-devices and
// --list-screens itself, checks the screen of --show, and otherwise hands the capture platform
// its sources and runs the application object.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "CaptureDlg.h"
#include "CommandLine.h"
#include "Profile.h"
#include "Render.h"
#include "ShowScreens.h"
#include "ShowWnd.h"
#include "VelmoraResources.h"
#include "capture/CaptureSources.h"
#include "capture/VideoCapture.h"
#include "output/VideoOutput.h"
#include "platform/ui/Afx.h"
#include "platform/ui/DisplayCheck.h"
#include "platform/ui/TerminationSignals.h"
#include "remote/RemoteControl.h"

namespace {

// Exit status of a command-line error, as the shell's own tools use it.
constexpr int EXIT_USAGE = 2;

std::string ProgramName(const char* argv0) {
    const std::string path = argv0 != nullptr ? argv0 : "velmora";
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// --version's text: the release (CMake's project version, major.minor) under the program's own
// name, the version block's copyright notice and the licence, as GNU tools print them.
std::string VersionText(const CResourceTable& resources) {
    const VersionInfo& version = *resources.version;
    std::string notice;
    for (int i = 0; i < version.stringCount; ++i) {
        if (std::string(version.strings[i].key) == "LegalCopyright") {
            notice = version.strings[i].value;
        }
    }
    return std::string("velmora ") + VELMORA_VERSION + "\nCopyright " + notice +
           "\nLicense GPL-2.0-or-later: GNU GPL version 2 or later "
           "<https://www.gnu.org/licenses/old-licenses/gpl-2.0.html>.\n"
           "This is free software: you are free to change and redistribute it.\n"
           "There is NO WARRANTY, to the extent permitted by law.\n";
}

// The exit status of a run whose answer is its standard output (--help, --version, the lists):
// 0 once everything is written and the stream closed, else 1 with one line on standard error,
// so that "velmora --help >/dev/full" or a closed pipe is not taken for success.
int FinishStandardOutput(const std::string& programName) {
    const bool failed = std::fflush(stdout) != 0 || std::ferror(stdout) != 0;
    const int error = errno;
    if (std::fclose(stdout) != 0 || failed) {
        std::fprintf(stderr, "%s: write error: %s\n", programName.c_str(),
                     std::strerror(failed ? error : errno));
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string programName = ProgramName(argv[0]);
    CommandLine line;
    std::string error;
    auto profile = std::make_unique<CProfile>();
    if (ParseCommandLineWithProfile(argc, argv, line, *profile, error) != 0) {
        std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", programName.c_str(),
                     error.c_str(), programName.c_str());
        return EXIT_USAGE;
    }
    if (line.help) {
        std::fputs(CommandLineUsage(programName).c_str(), stdout);
        return FinishStandardOutput(programName);
    }
    if (line.version) {
        std::fputs(VersionText(VelmoraResources()).c_str(), stdout);
        return FinishStandardOutput(programName);
    }

    if (line.listProfiles) {
        std::string folder;
        if (ProfileFolder(folder, error) != 0) {
            std::fprintf(stderr, "%s: %s\n", programName.c_str(), error.c_str());
            return EXIT_USAGE;
        }
        for (const std::string& name : ListProfiles(folder)) {
            std::printf("%s\n", name.c_str());
        }
        return FinishStandardOutput(programName);
    }
    if (line.render) {
        return RunRender(line, programName);
    }
    if (line.listScreens || line.show) {
        // Screens are asked of the display: without one, the line the plain start gives.
        if (const std::string problem = AfxDisplayProblem(); !problem.empty()) {
            std::fprintf(stderr, "%s: %s\n", programName.c_str(), problem.c_str());
            return 1;
        }
    }
    if (line.listScreens) {
        for (const ShowScreen& screen : ListShowScreens()) {
            std::printf("%s\n", DescribeShowScreen(screen).c_str());
        }
        return FinishStandardOutput(programName);
    }
    if (line.show) {
        // An unknown screen is a command-line error, found before anything opens.
        const std::vector<ShowScreen> screens = ListShowScreens();
        if (FindShowScreen(screens, line.showScreen) < 0) {
            std::fprintf(stderr, "%s: no screen %s (see --list-screens)\n", programName.c_str(),
                         line.showScreen.empty() ? "at all" : line.showScreen.c_str());
            return EXIT_USAGE;
        }
        ShowSettings show{true,
                          line.showScreen,
                          line.pixelScaling ? ShowScaling::Pixels : ShowScaling::Smooth,
                          line.showOverlays,
                          {}};
        for (const OutputRequest& output : line.outputs) {
            if (output.kind == OutputRequest::Kind::Record) {
                show.recordings.push_back(output.target);
            }
        }
        CShowWnd::SetSettings(show);
    }

    CaptureStart start;
    start.threshold = line.threshold;
    start.mode = line.mode == Mode::None ? Mode::BlueTint : line.mode;
    start.turn = PictureTurn{line.mirror, line.flip};
    start.keepBackground = line.keepBackground;
    start.size = line.size;
    if (!line.profile.empty()) {
        start.profile = std::move(profile);
    }
    CCaptureDlg::SetStart(std::move(start));

    CCaptureDlg::SetSteadyOptions(line.steady);
    SetCaptureSources(line.demo, line.sources);
    CVideoCapture::SetAcceptFirstDevice(line.yes);
    CVideoCapture::SetCameraSettings(CameraSettings{line.lockCamera, line.mainsHz});
    SetCaptureLoop(line.loop);

    if (line.listDevices) {
        // No camera is an answer, not a failure: nothing on standard output.
        std::vector<std::string> names;
        if (ListCaptureDeviceLines(names) < 0) {
            std::fprintf(stderr, "%s: no camera found\n", programName.c_str());
        }
        for (const std::string& name : names) {
            std::printf("%s\n", name.c_str());
        }
        return FinishStandardOutput(programName);
    }

    // Every output is checked before the device question, and its stream is finished however
    // the dialog ends, interrupts and hang-ups included.
    CatchTerminationSignals();
    // The remote's port is bound now, so a taken port ends the start before any question.
    if (!line.osc.empty()) {
        RemoteSettings settings;
        auto remote = std::make_unique<CRemoteControl>();
        if (CRemoteControl::ParseSettings(line.osc, line.oscAllow, line.oscFeedback,
                                          line.oscAllowQuit, settings, error) != 0 ||
            remote->Open(settings, error) != 0) {
            std::fprintf(stderr, "%s: %s\n", programName.c_str(), error.c_str());
            return EXIT_USAGE;
        }
        SetPendingRemoteControl(std::move(remote));
    }
    if (!line.outputs.empty()) {
        auto outputs = std::make_unique<CVideoOutput>();
        if (outputs->Open(line.outputs, line.size.width, line.size.height, 1000,
                          CCaptureDlg::TICK_PERIOD_MS, CVideoOutput::Pacing::Live, error) != 0) {
            std::fprintf(stderr, "%s: %s\n", programName.c_str(), error.c_str());
            return EXIT_USAGE;
        }
        SetPendingVideoOutput(std::move(outputs));
    }

    // The framework sees no option of ours (nor any of Qt's): only the program's name, which
    // names the application.
    char* frameworkArgv[] = {argv[0], nullptr};
    return AfxWinMain(1, frameworkArgv, VelmoraResources());
}
