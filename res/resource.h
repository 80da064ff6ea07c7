// SPDX-License-Identifier: GPL-2.0-or-later
// Resource ids of Velmora: dialogs, controls, strings, icons and system-menu commands. The
// numbers are part of the program's resources and its message maps; keep them unique per kind.
#pragma once

// Dialog templates.
inline constexpr unsigned IDD_ABOUTBOX = 100;
inline constexpr unsigned IDD_MAIN = 102;

// Strings.
inline constexpr unsigned IDS_ABOUTBOX = 101;
inline constexpr unsigned IDS_SHOWWINDOW = 102;

// The program's icon group.
inline constexpr unsigned IDR_MAINFRAME = 128;

// System-menu command of the About item. System-menu ids keep their low four bits clear.
inline constexpr unsigned IDM_ABOUTBOX = 0x0010;
// System-menu command that shows the show window again after its close box hid it.
inline constexpr unsigned IDM_SHOWWINDOW = 0x0020;

// Controls of IDD_MAIN.
inline constexpr int IDC_RUN = 1000;
inline constexpr int IDC_STOP = 1001;
inline constexpr int IDC_GET_BACKGROUND = 1002;
inline constexpr int IDC_SNAPSHOT = 1003;
inline constexpr int IDC_THRESHOLD = 1004;
inline constexpr int IDC_PICTURE = 1005;
inline constexpr int IDC_MODE_BLUE = 1006;
inline constexpr int IDC_MODE_GREEN = 1007;
inline constexpr int IDC_MODE_TRANSLUCENT = 1008;

// Id of controls that nothing addresses (labels, frames, the icon).
inline constexpr int IDC_STATIC = -1;
