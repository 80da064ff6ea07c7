// SPDX-License-Identifier: GPL-2.0-or-later
// The screens (monitors) of the display: their rectangles in virtual-screen coordinates and
// their names, as the platform's monitor enumeration gives them. The listing works with or
// without the application running: before AfxWinMain it opens the display for the call.
#pragma once

#include "platform/WinTypes.h"

struct HMONITOR__;
using HMONITOR = HMONITOR__*;

inline constexpr int CCHDEVICENAME = 32;
inline constexpr DWORD MONITORINFOF_PRIMARY = 0x00000001;

// MonitorFromWindow's choice for a window that lies on no monitor.
inline constexpr DWORD MONITOR_DEFAULTTONULL = 0x00000000;
inline constexpr DWORD MONITOR_DEFAULTTONEAREST = 0x00000002;

struct MONITORINFOEXA {
    DWORD cbSize;                  // sizeof(MONITORINFOEXA)
    RECT rcMonitor;                // the whole screen
    RECT rcWork;                   // the part that panels and docks leave free
    DWORD dwFlags;                 // MONITORINFOF_PRIMARY for the primary screen
    char szDevice[CCHDEVICENAME];  // the screen's name (UTF-8, e.g. "HDMI-1"), cut to fit
};

// Called for each monitor in the display's order; returning FALSE stops the enumeration.
using MONITORENUMPROC = BOOL (*)(HMONITOR monitor, HDC hdc, RECT* monitorRect, LPARAM data);

// Calls proc once per monitor, in the order the display lists them. Only the whole display
// is enumerated: hdc and clip must be nullptr. Returns FALSE when proc stopped it or there
// is no display.
BOOL EnumDisplayMonitors(HDC hdc, const RECT* clip, MONITORENUMPROC proc, LPARAM data);

// Fills info (cbSize set by the caller) for a monitor that exists now; FALSE otherwise.
// Monitors handed out by an enumeration made before the application ran are gone with it.
BOOL GetMonitorInfoA(HMONITOR monitor, MONITORINFOEXA* info);

// The monitor the window lies on (most of it); for a window on none, the nearest one or
// nullptr as flags say.
HMONITOR MonitorFromWindow(HWND hwnd, DWORD flags);

// The number of the X screen (the n of DISPLAY=:d.n) the monitor belongs to; -1 off X11, for
// a monitor that does not exist, or when it cannot be told. Each X screen is a display of its
// own, with its own origin: monitors of different X screens may share a name and a place.
int GetMonitorXScreen(HMONITOR monitor);
