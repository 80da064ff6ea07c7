// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/ui/Menu.h"

#include "platform/ui/DialogWindow.h"

BOOL CMenu::AppendMenu(UINT flags, UINT_PTR idNewItem, const char* text) {
    if (!m_hMenu) {
        return FALSE;
    }
    // Flags are compared whole, not bit by bit, so MF_SEPARATOR combined with another flag is
    // refused below. A separator ignores the id and text passed in.
    if (flags == MF_SEPARATOR) {
        m_hMenu->items.push_back({MF_SEPARATOR, 0, {}});
        return TRUE;
    }
    if (flags != MF_STRING || !text) {
        return FALSE;  // only text items and separators exist here
    }
    m_hMenu->items.push_back({MF_STRING, idNewItem, text});
    return TRUE;
}
