// SPDX-License-Identifier: GPL-2.0-or-later
// Window, dialog and control styles as they appear in dialog templates.
#pragma once

#include "platform/WinTypes.h"

inline constexpr DWORD WS_POPUP = 0x80000000;
inline constexpr DWORD WS_CHILD = 0x40000000;
inline constexpr DWORD WS_VISIBLE = 0x10000000;
inline constexpr DWORD WS_DISABLED = 0x08000000;
inline constexpr DWORD WS_CAPTION = 0x00C00000;
inline constexpr DWORD WS_BORDER = 0x00800000;
inline constexpr DWORD WS_SYSMENU = 0x00080000;
inline constexpr DWORD WS_GROUP = 0x00020000;
inline constexpr DWORD WS_TABSTOP = 0x00010000;

inline constexpr DWORD WS_EX_APPWINDOW = 0x00040000;

inline constexpr DWORD DS_SETFONT = 0x40;
inline constexpr DWORD DS_MODALFRAME = 0x80;

// Button styles: the low four bits are the button's kind.
inline constexpr DWORD BS_PUSHBUTTON = 0;
inline constexpr DWORD BS_DEFPUSHBUTTON = 1;
inline constexpr DWORD BS_GROUPBOX = 7;
inline constexpr DWORD BS_AUTORADIOBUTTON = 9;
inline constexpr DWORD BS_TYPEMASK = 0xF;

// Static styles: the low five bits are the static's kind.
inline constexpr DWORD SS_LEFT = 0;
inline constexpr DWORD SS_ICON = 3;
inline constexpr DWORD SS_BLACKFRAME = 7;
inline constexpr DWORD SS_TYPEMASK = 0x1F;
inline constexpr DWORD SS_NOPREFIX = 0x80;

inline constexpr DWORD ES_LEFT = 0;
inline constexpr DWORD ES_AUTOHSCROLL = 0x80;
