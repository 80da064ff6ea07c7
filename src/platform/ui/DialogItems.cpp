// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/ui/DialogItems.h"

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/ui/DialogWindow.h"

// Finds controls by id or handle and moves text or integers in and out of their widgets through
// the AfxGetWindowText and AfxSetWindowText helpers. Integers travel as decimal text, so writing
// one ends in the same path as writing a string. A null text is written as an empty one.
BOOL SetDlgItemTextA(HWND dialog, int id, const char* textUtf8) {
    HWND control = AfxFindControl(dialog, id);
    if (!control) {
        return FALSE;
    }
    AfxSetWindowText(control, textUtf8 ? textUtf8 : "");
    return TRUE;
}

BOOL SetDlgItemInt(HWND dialog, int id, UINT value, BOOL isSigned) {
    const std::string text =
        isSigned ? std::to_string(static_cast<int>(value)) : std::to_string(value);
    return SetDlgItemTextA(dialog, id, text.c_str());
}

UINT GetDlgItemInt(HWND dialog, int id, BOOL* translated, BOOL isSigned) {
    if (translated) {
        *translated = FALSE;
    }
    HWND control = AfxFindControl(dialog, id);
    if (!control) {
        return 0;
    }
    const std::string text = AfxGetWindowText(control);
    const char* begin = text.c_str();
    while (*begin == ' ' || *begin == '\t') {
        ++begin;
    }
    // Unsigned reading refuses even "+5"; blank text fails in both modes.
    if (*begin == '\0' || (!isSigned && (*begin == '-' || *begin == '+'))) {
        return 0;
    }
    char* end = nullptr;
    errno = 0;
    // The 64-bit result holds both 32-bit ranges, so 4294967296 is seen as too large instead of
    // wrapping to 0.
    const long long value = std::strtoll(begin, &end, 10);
    while (*end == ' ' || *end == '\t') {
        ++end;
    }
    const long long low = isSigned ? -2147483648LL : 0;
    const long long high = isSigned ? 2147483647LL : 4294967295LL;
    if (end == begin || *end != '\0' || errno == ERANGE || value < low || value > high) {
        return 0;
    }
    if (translated) {
        *translated = TRUE;
    }
    // A signed -1 is returned as 4294967295; the caller casts it back to int.
    return static_cast<UINT>(value);
}

BOOL SetWindowTextA(HWND hwnd, const char* textUtf8) {
    if (!hwnd || !hwnd->widget) {
        return FALSE;
    }
    AfxSetWindowText(hwnd, textUtf8 ? textUtf8 : "");
    return TRUE;
}

BOOL IsWindowEnabled(HWND hwnd) {
    return hwnd && hwnd->widget && hwnd->widget->isEnabled() ? TRUE : FALSE;
}
