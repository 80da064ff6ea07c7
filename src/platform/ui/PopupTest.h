// Test support for popup windows: presses keys on them the way a user does, whatever window
// has the focus. Compiled into a test-only library.
#pragma once

#include "platform/WinTypes.h"

class CWnd;

// Presses and releases the key (a virtual-key code of Keyboard.h), with Ctrl held when
// control is set, on the popup window.
void UiTestPopupKey(CWnd* popup, UINT virtualKey, bool control = false);

// Whether the window is shown.
bool UiTestPopupShown(CWnd* popup);
