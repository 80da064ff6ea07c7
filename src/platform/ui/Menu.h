// SPDX-License-Identifier: GPL-2.0-or-later
// CMenu: a menu owned by the framework (a window's system menu) as the program's code sees it.
#pragma once

#include "platform/WinTypes.h"

inline constexpr UINT MF_STRING = 0x0000;
inline constexpr UINT MF_SEPARATOR = 0x0800;

struct HMENU__;
using HMENU = HMENU__*;

class CMenu {
public:
    CMenu() = default;
    CMenu(const CMenu&) = delete;
    CMenu& operator=(const CMenu&) = delete;

    HMENU m_hMenu = nullptr;

    // Appends a separator (MF_SEPARATOR) or a text item (MF_STRING) with the command id; the
    // text is UTF-8, '&' marks the access key. FALSE when the menu or the text is missing.
    BOOL AppendMenu(UINT flags, UINT_PTR idNewItem = 0, const char* text = nullptr);
};
