// SPDX-License-Identifier: GPL-2.0-or-later
// The platform's message box. Every message box of the program, the capture subsystem's and
// the dialog framework's validation messages alike, goes through MessageBoxA, so a test can
// put a responder in place of the real modal box: it answers and records every request.
#pragma once

#include <functional>
#include <string>

#include "platform/WinTypes.h"

struct MessageBoxRequest {
    HWND owner;
    std::string text;     // UTF-8
    std::string caption;  // UTF-8
    UINT type;            // MB_OK, MB_YESNO, optionally with MB_ICONEXCLAMATION
};

using MessageBoxResponder = std::function<int(const MessageBoxRequest&)>;

// Shows a modal box and returns the button pressed (IDOK, IDYES, IDNO). A null caption gives
// the application's name. With a responder installed, the responder answers instead.
int MessageBoxA(HWND owner, const char* text, const char* caption, UINT type);

// Installs a responder (an empty one restores the real box) and returns the previous one.
MessageBoxResponder SetMessageBoxResponder(MessageBoxResponder responder);

// Closes every message box that is open, each with its Escape answer (IDNO for a question,
// IDOK otherwise). Once a termination signal has been taken (AfxTerminationRequested), every
// later box gives that answer at once without showing.
void EndOpenMessageBoxes();
