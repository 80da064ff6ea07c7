// SPDX-License-Identifier: GPL-2.0-or-later
// The display check before Qt starts, against the environment Qt chooses its platform by.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <QGuiApplication>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "platform/ui/DisplayCheck.h"
#include "platform/ui/Monitors.h"

namespace {

namespace fs = std::filesystem;

// An X display number nothing serves: no socket file, no abstract socket, no lock.
std::string FreeXDisplay() {
    // The kernel's list of Unix sockets is read once; abstract sockets have no file and can be
    // found only there.
    std::ifstream sockets("/proc/net/unix");
    std::stringstream text;
    text << sockets.rdbuf();
    for (int n = 97; n < 400; ++n) {
        const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
        // In that list an abstract name starts with @. The line end in the search keeps a number
        // from matching a longer one that begins with it, as 97 would match 970.
        if (!fs::exists(socket) && !fs::exists("/tmp/.X" + std::to_string(n) + "-lock") &&
            text.str().find("@" + socket + "\n") == std::string::npos) {
            std::string name = ":";
            name += std::to_string(n);
            return name;
        }
    }
    // An empty name means that each number tried is taken. Both tests assert against it before
    // they use the name.
    return {};
}

// Gives each test a runtime folder of its own with one listening socket, wl-7, and puts the
// environment back afterwards. The variables are process-wide, so a change left behind would reach
// later tests.
class DisplayCheck : public ::testing::Test {
protected:
    // Only these variables are saved and restored. A test that sets another one has to add it
    // here.
    static constexpr const char* NAMES[] = {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY",
                                            "XDG_RUNTIME_DIR"};

    void SetUp() override {
        for (const char* name : NAMES) {
            const char* value = std::getenv(name);
            // No value means the variable was not set, which differs from set but empty and is
            // restored as such.
            m_saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        }
        // An array and not a pointer to a literal, because mkdtemp writes the final name into it.
        char pattern[] = "/tmp/velmora-display-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_runtimeDir = pattern;
        // A listening socket stands for a running compositor.
        m_listener = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = m_runtimeDir + "/wl-7";
        // The copy has no length check: the path must stay shorter than sun_path. It has 32
        // characters now, and a longer folder pattern has to keep within that field.
        std::strcpy(address.sun_path, path.c_str());
        ASSERT_EQ(bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        // From here on a connection succeeds although nothing accepts it: the kernel keeps it in
        // the queue.
        ASSERT_EQ(listen(m_listener, 4), 0);
    }

    void TearDown() override {
        close(m_listener);
        // Closing the listener does not delete its socket file, so the folder is removed with what
        // is in it.
        fs::remove_all(m_runtimeDir);
        for (const auto& [name, value] : m_saved) {
            Set(name.c_str(), value ? value->c_str() : nullptr);
        }
    }

    // A null value removes the variable, so the case tables and the saved values can say "not
    // set".
    static void Set(const char* name, const char* value) {
        if (value) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }

    std::string m_runtimeDir;
    int m_listener = -1;
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

TEST_F(DisplayCheck, NamesTheMissingDisplayUnlessQtsPlatformNeedsNoneOrOneAnswers) {
    // The strings are kept in variables because the cases below hold only pointers into them.
    const std::string freeX = FreeXDisplay();
    ASSERT_FALSE(freeX.empty());
    const std::string listening = m_runtimeDir + "/wl-7";
    const std::string missing = m_runtimeDir + "/wl-8";
    struct Case {
        const char* platform;
        const char* display;
        const char* wayland;
        // The exact message expected; empty when the platform needs no display or one answers.
        std::string problem;
    };
    const Case cases[] = {
        {nullptr, nullptr, nullptr, "cannot open display (DISPLAY is not set)"},
        {nullptr, freeX.c_str(), nullptr, "cannot open display " + freeX},
        {"xcb", freeX.c_str(), nullptr, "cannot open display " + freeX},
        {nullptr, nullptr, "wl-8", "cannot open display (DISPLAY is not set)"},
        {nullptr, nullptr, "wl-7", ""},
        {nullptr, freeX.c_str(), listening.c_str(), ""},
        {"wayland", nullptr, missing.c_str(), "cannot open display " + missing},
        {"wayland", nullptr, nullptr, "cannot open display (WAYLAND_DISPLAY is not set)"},
        {"xcb", nullptr, "wl-7", "cannot open display (DISPLAY is not set)"},
        {"offscreen", nullptr, nullptr, ""},
        {"minimal", freeX.c_str(), nullptr, ""},
        {"vnc:size=640x480", nullptr, nullptr, ""},
        {"xcb;offscreen", freeX.c_str(), nullptr, ""},
        {"wayland-egl;xcb", nullptr, "wl-7", ""},
    };
    // A bare name such as wl-7 is looked up in this folder, while the cases with a full path name
    // the socket directly.
    Set("XDG_RUNTIME_DIR", m_runtimeDir.c_str());
    for (const Case& c : cases) {
        // All three are set or removed in each round, so that no case inherits a value from the
        // one before.
        Set("QT_QPA_PLATFORM", c.platform);
        Set("DISPLAY", c.display);
        Set("WAYLAND_DISPLAY", c.wayland);
        EXPECT_EQ(AfxDisplayProblem(), c.problem)
            << (c.platform ? c.platform : "-") << " " << (c.display ? c.display : "-") << " "
            << (c.wayland ? c.wayland : "-");
    }
}

// Screens are asked of the display before the application runs too (--list-screens, --show):
// without one there are none, where Qt would abort the process.
TEST_F(DisplayCheck, ScreensWithoutADisplayAreNoneInsteadOfAnAbort) {
    // Qt reads these variables when the application object is made. With one alive, changing them
    // would no longer test the start.
    if (qGuiApp) {
        GTEST_SKIP() << "an application runs in this process already";
    }
    const std::string freeX = FreeXDisplay();
    ASSERT_FALSE(freeX.empty());
    Set("QT_QPA_PLATFORM", "xcb");
    Set("DISPLAY", freeX.c_str());
    Set("WAYLAND_DISPLAY", nullptr);
    int screens = 0;
    // The lambda captures nothing, as it has to convert to a plain function pointer. The counter
    // reaches it through the LPARAM.
    const auto count = [](HMONITOR, HDC, RECT*, LPARAM data) -> BOOL {
        ++*reinterpret_cast<int*>(data);
        return TRUE;
    };
    EXPECT_FALSE(EnumDisplayMonitors(nullptr, nullptr, count, reinterpret_cast<LPARAM>(&screens)));
    EXPECT_EQ(screens, 0);
}

}  // namespace
