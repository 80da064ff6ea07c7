// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/ui/DisplayCheck.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// X11 is opened the way Qt's xcb platform opens it, with the same library: a display name of
// any form (":1", "host:1", a socket path), the abstract socket Xvfb listens on, and the
// authorization the server asks for. A server that refuses us would refuse Qt too.
bool XDisplayAnswers(const std::string& name) {
    xcb_connection_t* connection = xcb_connect(name.c_str(), nullptr);
    const bool answers = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);  // also frees a connection that failed
    return answers;
}

// The Wayland compositor's socket: WAYLAND_DISPLAY, a path of its own or a name in
// XDG_RUNTIME_DIR. It answers when a connect to it succeeds.
bool WaylandDisplayAnswers(const std::string& name) {
    std::string path = name;
    if (path.front() != '/') {
        const std::string runtimeDir = Environment("XDG_RUNTIME_DIR");
        if (runtimeDir.empty()) {
            return false;
        }
        path = runtimeDir + "/" + name;
    }
    sockaddr_un address{};
    if (path.size() >= sizeof(address.sun_path)) {
        return false;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        return false;
    }
    const bool answers =
        connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    close(fd);
    return answers;
}

}  // namespace

std::string AfxDisplayProblem() {
    // QT_QPA_PLATFORM is a ';'-separated list Qt tries in order, each name possibly followed
    // by ":options"; unset, Qt tries Wayland and X11.
    bool tryX = false;
    bool tryWayland = false;
    const std::string platforms = Environment("QT_QPA_PLATFORM");
    if (platforms.empty()) {
        tryX = tryWayland = true;
    }
    std::string_view rest = platforms;
    while (!rest.empty()) {
        const std::size_t end = rest.find(';');
        std::string_view entry = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        const std::string_view name = entry.substr(0, entry.find(':'));
        if (name.empty()) {
            continue;
        }
        if (name == "xcb") {
            tryX = true;
        } else if (name.substr(0, 7) == "wayland") {
            tryWayland = true;
        } else {
            return {};  // offscreen, minimal, vnc, eglfs, linuxfb...: no display server needed
        }
    }

    const std::string wayland = Environment("WAYLAND_DISPLAY");
    if (tryWayland && !wayland.empty() && WaylandDisplayAnswers(wayland)) {
        return {};
    }
    const std::string display = Environment("DISPLAY");
    if (tryX && !display.empty() && XDisplayAnswers(display)) {
        return {};
    }
    if (tryX) {
        return display.empty() ? "cannot open display (DISPLAY is not set)"
                               : "cannot open display " + display;
    }
    return wayland.empty() ? "cannot open display (WAYLAND_DISPLAY is not set)"
                           : "cannot open display " + wayland;
}
