// SPDX-License-Identifier: GPL-2.0-or-later
// Keys as the program's key-down handlers see them: virtual-key codes, and the state of the
// modifier keys while a key message is handled. Letters are their upper-case character
// codes ('A' ... 'Z'), digits of either the main block or the keypad '0' ... '9'.
#pragma once

#include "platform/WinTypes.h"

inline constexpr UINT VK_BACK = 0x08;
inline constexpr UINT VK_TAB = 0x09;
inline constexpr UINT VK_RETURN = 0x0D;
inline constexpr UINT VK_SHIFT = 0x10;
inline constexpr UINT VK_CONTROL = 0x11;
inline constexpr UINT VK_MENU = 0x12;
inline constexpr UINT VK_ESCAPE = 0x1B;
inline constexpr UINT VK_SPACE = 0x20;
inline constexpr UINT VK_PRIOR = 0x21;  // Page Up
inline constexpr UINT VK_NEXT = 0x22;   // Page Down
inline constexpr UINT VK_END = 0x23;
inline constexpr UINT VK_HOME = 0x24;
inline constexpr UINT VK_LEFT = 0x25;
inline constexpr UINT VK_UP = 0x26;
inline constexpr UINT VK_RIGHT = 0x27;
inline constexpr UINT VK_DOWN = 0x28;
inline constexpr UINT VK_F1 = 0x70;
inline constexpr UINT VK_F11 = 0x7A;
inline constexpr UINT VK_F12 = 0x7B;

// The state of a modifier key (VK_SHIFT, VK_CONTROL, VK_MENU) when the key message being
// handled was made: negative (the high bit set) while the key is down, else 0.
short GetKeyState(int virtualKey);
