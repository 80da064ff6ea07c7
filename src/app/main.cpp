// velmora: parses the command line, answers --help, --version and --list-devices itself, and
// otherwise hands the capture platform its sources and runs the application object.
#include <cstdio>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "VelmoraResources.h"
#include "capture/CaptureSources.h"
#include "platform/ui/Afx.h"

namespace {

// Exit status of a command-line error, as the shell's own tools use it.
constexpr int EXIT_USAGE = 2;

std::string ProgramName(const char* argv0) {
    const std::string path = argv0 != nullptr ? argv0 : "velmora";
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "<ProductName> <a.b.c.d>", from the version block the executable carries.
std::string VersionLine(const CResourceTable& resources) {
    const VersionInfo& version = *resources.version;
    std::string product;
    for (int i = 0; i < version.stringCount; ++i) {
        if (std::string(version.strings[i].key) == "ProductName") {
            product = version.strings[i].value;
        }
    }
    const WORD* v = version.productVersion;
    return product + " " + std::to_string(v[0]) + "." + std::to_string(v[1]) + "." +
           std::to_string(v[2]) + "." + std::to_string(v[3]);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string programName = ProgramName(argv[0]);
    CommandLine line;
    std::string error;
    if (ParseCommandLine(argc, argv, line, error) != 0) {
        std::fprintf(stderr, "%s: %s\n%s", programName.c_str(), error.c_str(),
                     CommandLineUsage(programName).c_str());
        return EXIT_USAGE;
    }
    if (line.help) {
        std::fputs(CommandLineUsage(programName).c_str(), stdout);
        return 0;
    }
    if (line.version) {
        std::printf("%s\n", VersionLine(VelmoraResources()).c_str());
        return 0;
    }

    SetCaptureSources(line.demo, line.sources);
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
        return 0;
    }

    // The framework sees no option of ours (nor any of Qt's): only the program's name, which
    // names the application.
    char* frameworkArgv[] = {argv[0], nullptr};
    return AfxWinMain(1, frameworkArgv, VelmoraResources());
}
