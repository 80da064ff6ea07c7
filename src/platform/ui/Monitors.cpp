#include "platform/ui/Monitors.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <cassert>
#include <cstring>
#include <memory>

#include "platform/ui/DialogWindow.h"
#include "platform/ui/DisplayCheck.h"

namespace {

QScreen* ScreenOf(HMONITOR monitor) {
    return reinterpret_cast<QScreen*>(monitor);
}

HMONITOR MonitorOf(QScreen* screen) {
    return reinterpret_cast<HMONITOR>(screen);
}

RECT RectOf(const QRect& r) {
    return RECT{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
}

bool IsLiveScreen(QScreen* screen) {
    return qGuiApp && screen && QGuiApplication::screens().contains(screen);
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
        if (!screen && qGuiApp) {
            screen = QGuiApplication::primaryScreen();
        }
    }
    return MonitorOf(screen);
}
