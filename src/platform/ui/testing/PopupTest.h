// SPDX-License-Identifier: GPL-2.0-or-later
// Test support for popup windows: presses keys on them the way a user does, whatever window
// has the focus. Compiled into a test-only library.
#pragma once

#include <vector>

#include "platform/WinTypes.h"

class CWnd;

// Presses and releases the key (a virtual-key code of Keyboard.h), with Ctrl held when
// control is set, on the popup window.
void UiTestPopupKey(CWnd* popup, UINT virtualKey, bool control = false);

// The window's pixels as the platform shows them (what its paints left in its backing
// store, not a fresh rendering): top row first, 3 bytes per pixel B, G, R, no padding.
bool UiTestPopupScreenPixels(CWnd* popup, std::vector<BYTE>& bgrTopDown, int& width, int& height);

// Asks the window to close as its close box or Alt+F4 does.
void UiTestPopupClose(CWnd* popup);

// Whether the window is shown.
bool UiTestPopupShown(CWnd* popup);
