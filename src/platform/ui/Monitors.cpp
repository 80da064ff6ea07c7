// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/ui/Monitors.h"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/DialogWindow.h"
#include "platform/ui/DisplayCheck.h"

namespace {

QScreen* ScreenOf(HMONITOR monitor) {
    return reinterpret_cast<QScreen*>(monitor);
}

HMONITOR MonitorOf(QScreen* screen) {
    return reinterpret_cast<HMONITOR>(screen);
}

// RECT's right and bottom are exclusive, while QRect::right() is left + width - 1. A screen 1920
// wide at 0 gives right = 1920, not 1919.
RECT RectOf(const QRect& r) {
    return RECT{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
}

// Only compares the pointer with the list and never dereferences it, so a stale handle can be
// tested.
bool IsLiveScreen(QScreen* screen) {
    return qGuiApp && screen && QGuiApplication::screens().contains(screen);
}

// The X screen the connection opened by default: the n of DISPLAY=host:d.n, else 0.
int DefaultXScreen() {
    const char* display = std::getenv("DISPLAY");
    const std::string name = display ? display : "";
    const std::size_t colon = name.rfind(':');
    const std::size_t dot = colon == std::string::npos ? colon : name.find('.', colon);
    return dot == std::string::npos ? 0 : std::atoi(name.c_str() + dot + 1);
}

}  // namespace

BOOL EnumDisplayMonitors(HDC hdc, const RECT* clip, MONITORENUMPROC proc, LPARAM data) {
    assert(!hdc && !clip && "only the whole display is enumerated");
    assert(proc);
    if (hdc || clip || !proc) {
        return FALSE;
    }
    // Before the application runs, the display is opened for this call only.
    std::unique_ptr<QGuiApplication> display;
    static int argc = 1;
    static char name[] = "velmora";
    static char* argv[] = {name, nullptr};
    if (!qGuiApp) {
        // Qt aborts the process when it cannot open the display.
        if (!AfxDisplayProblem().empty()) {
            return FALSE;
        }
        display = std::make_unique<QGuiApplication>(argc, argv);
    }
    for (QScreen* screen : QGuiApplication::screens()) {
        RECT rect = RectOf(screen->geometry());
        if (!proc(MonitorOf(screen), nullptr, &rect, data)) {
            return FALSE;
        }
    }
    return TRUE;
}

BOOL GetMonitorInfoA(HMONITOR monitor, MONITORINFOEXA* info) {
    assert(info && info->cbSize == sizeof(MONITORINFOEXA));
    QScreen* screen = ScreenOf(monitor);
    if (!info || info->cbSize != sizeof(MONITORINFOEXA) || !IsLiveScreen(screen)) {
        return FALSE;
    }
    info->rcMonitor = RectOf(screen->geometry());
    info->rcWork = RectOf(screen->availableGeometry());
    info->dwFlags = screen == QGuiApplication::primaryScreen() ? MONITORINFOF_PRIMARY : 0;
    // Cut at a character boundary, so the name stays valid UTF-8.
    const QByteArray utf8 = screen->name().toUtf8();
    std::size_t length = std::min<std::size_t>(utf8.size(), CCHDEVICENAME - 1);
    // A 3-byte character at bytes 30 to 32 moves the cut from 31 back to 30.
    while (length > 0 && length < static_cast<std::size_t>(utf8.size()) &&
           (static_cast<unsigned char>(utf8[length]) & 0xC0) == 0x80) {
        --length;
    }
    std::memcpy(info->szDevice, utf8.constData(), length);
    info->szDevice[length] = '\0';
    return TRUE;
}

HMONITOR MonitorFromWindow(HWND hwnd, DWORD flags) {
    QWidget* widget = hwnd ? hwnd->widget.data() : nullptr;
    QScreen* screen = widget ? widget->screen() : nullptr;
    if (!IsLiveScreen(screen) || (widget && !screen->geometry().intersects(widget->geometry()))) {
        if (flags == MONITOR_DEFAULTTONULL) {
            return nullptr;
        }
        // A window that has a screen keeps it, even when lying outside it; the primary screen
        // serves only when there is none.
        if (!screen && qGuiApp) {
            screen = QGuiApplication::primaryScreen();
        }
    }
    return MonitorOf(screen);
}

// Qt makes one virtual desktop of each X screen: its monitors are each other's virtual
// siblings, and their virtual geometry is the X screen's root window. The desktops are matched
// to the X screens by that size, in order; where sizes agree, the desktop of the primary
// monitor is the default X screen's.
int GetMonitorXScreen(HMONITOR monitor) {
    QScreen* screen = ScreenOf(monitor);
    if (!IsLiveScreen(screen) || QGuiApplication::platformName() != QLatin1String("xcb")) {
        return -1;
    }
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection) {
        return -1;
    }
    // The desktops, each by its first monitor, in Qt's order.
    std::vector<QScreen*> desktops;
    for (QScreen* s : QGuiApplication::screens()) {
        const QList<QScreen*> siblings = s->virtualSiblings();
        QScreen* first = siblings.isEmpty() ? s : siblings.first();
        if (std::find(desktops.begin(), desktops.end(), first) == desktops.end()) {
            desktops.push_back(first);
        }
    }
    std::vector<QSize> roots;
    for (auto it = xcb_setup_roots_iterator(xcb_get_setup(connection)); it.rem;
         xcb_screen_next(&it)) {
        roots.emplace_back(it.data->width_in_pixels, it.data->height_in_pixels);
    }
    std::vector<int> numberOf(desktops.size(), -1);
    auto assign = [&](std::size_t desktop, int number) {
        if (numberOf[desktop] < 0 && number >= 0 && number < static_cast<int>(roots.size()) &&
            desktops[desktop]->virtualGeometry().size() == roots[number] &&
            std::find(numberOf.begin(), numberOf.end(), number) == numberOf.end()) {
            numberOf[desktop] = number;
        }
    };
    QScreen* primary = QGuiApplication::primaryScreen();
    for (std::size_t d = 0; d < desktops.size(); ++d) {
        if (primary && desktops[d]->virtualSiblings().contains(primary)) {
            assign(d, DefaultXScreen());
        }
    }
    for (int number = 0; number < static_cast<int>(roots.size()); ++number) {
        for (std::size_t d = 0; d < desktops.size(); ++d) {
            assign(d, number);
        }
    }
    const QList<QScreen*> siblings = screen->virtualSiblings();
    QScreen* first = siblings.isEmpty() ? screen : siblings.first();
    const auto found = std::find(desktops.begin(), desktops.end(), first);
    return found == desktops.end() ? -1 : numberOf[found - desktops.begin()];
}
