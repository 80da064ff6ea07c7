// SPDX-License-Identifier: GPL-2.0-or-later
// A dialog's controls by their ids, as the program sets and reads them outside the dialog's
// data exchange: their texts, and whether a window takes input. Setting an edit control's text
// notifies the dialog (EN_CHANGE), as a user's change of it does.
#pragma once

#include "platform/WinTypes.h"

// FALSE when the dialog has no control with the id.
BOOL SetDlgItemTextA(HWND dialog, int id, const char* textUtf8);
BOOL SetDlgItemInt(HWND dialog, int id, UINT value, BOOL isSigned);

// The control's text read as a decimal integer (leading and trailing blanks allowed, a sign
// when isSigned). *translated (when given) says whether it was one; 0 when not.
UINT GetDlgItemInt(HWND dialog, int id, BOOL* translated, BOOL isSigned);

// Sets a window's text: a top-level window's title, a control's text. FALSE without a window.
BOOL SetWindowTextA(HWND hwnd, const char* textUtf8);

// Whether the window takes input (a disabled button ignores clicks).
BOOL IsWindowEnabled(HWND hwnd);
