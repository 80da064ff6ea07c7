// SPDX-License-Identifier: GPL-2.0-or-later
// Test support: drives the framework's windows the way a user would, on any Qt platform
// (the tests use the offscreen one). A test-only library of its own (velmora_ui_testing),
// never linked into the program.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/WinTypes.h"

class CWnd;

// Creates the Qt application once for the test process (as AfxWinMain does, without running
// an application object): fonts mapped, translations loaded. Safe to call again.
void UiTestStartApplication();

// Runs fn from the event loop after delayMs, also inside modal loops (DoModal, message boxes).
void UiTestPost(std::function<void()> fn, int delayMs = 0);

// Runs the event loop for ms milliseconds (timers and paints included).
void UiTestProcessEvents(int ms);

// Replaces the whole text of an edit control as a user's paste would, so EN_CHANGE follows.
void UiTestSetText(CWnd* control, const char* utf8);
std::string UiTestGetText(CWnd* control);

// A mouse click (press and release) in the middle of the control; a control that takes the
// focus by click gets it.
void UiTestClick(CWnd* button);

enum class UiKey { Enter, Escape, Tab, Space, AltSpace, Left, Right, Up, Down, F1 };
// Presses and releases the key on target: a control, or a dialog, where the key goes to
// wherever the dialog's focus is, as from the keyboard.
void UiTestKey(CWnd* target, UiKey key);

// Whether the control has its dialog's focus (a disabled control keeps it).
bool UiTestHasFocus(CWnd* control);
bool UiTestIsEnabled(CWnd* w);
bool UiTestIsVisible(CWnd* w);
std::string UiTestSelectedText(CWnd* edit);

// Renders the window's client area as it shows on screen: top row first, 3 bytes per pixel
// B, G, R, no padding. For a control, the part of its dialog the control covers.
bool UiTestGrab(CWnd* wnd, std::vector<BYTE>& bgrTopDown, int& width, int& height);

// The innermost modal dialog the framework is running, or nullptr.
CWnd* UiTestActiveModal();

// The system menu's item texts in order ("" for a separator).
std::vector<std::string> UiTestSystemMenuItems(CWnd* dialog);
// Whether the dialog's system menu popup is open; choosing an item of the open popup by its
// index closes it and sends WM_SYSCOMMAND with the item's id, as a user's choice does.
bool UiTestSystemMenuShown(CWnd* dialog);
bool UiTestChooseSystemMenuItem(CWnd* dialog, int index);

std::string UiTestWindowTitle(CWnd* w);
