// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/ui/CmdTarget.h"

// Finds the handler of a message or command by walking a chain of message maps, from the target's
// own map through its base maps, and calls it. The virtual GetMessageMap picks where the walk
// starts. The map here has no base and only a terminating entry, so a walk that reaches it finds
// nothing.
CCmdTarget::~CCmdTarget() = default;

const AFX_MSGMAP* CCmdTarget::GetThisMessageMap() {
    static const AFX_MSGMAP_ENTRY entries[] = {{0, 0, 0, 0, nullptr}};
    static const AFX_MSGMAP map = {nullptr, &entries[0]};
    return &map;
}

const AFX_MSGMAP* CCmdTarget::GetMessageMap() const {
    return GetThisMessageMap();
}

BOOL CCmdTarget::OnCmdMsg(UINT id, UINT code) {
    const AFX_MSGMAP_ENTRY* entry = AfxFindMessageEntry(
        GetMessageMap(), WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), static_cast<WORD>(code)));
    if (!entry) {
        return FALSE;
    }
    entry->pfn(this, MAKEWPARAM(static_cast<WORD>(id), static_cast<WORD>(code)), 0);
    return TRUE;
}

const AFX_MSGMAP_ENTRY* AfxFindMessageEntry(const AFX_MSGMAP* map, UINT message, WPARAM wParam) {
    const UINT id = LOWORD(wParam);
    const UINT code = HIWORD(wParam);
    for (; map; map = map->pfnGetBaseMap ? map->pfnGetBaseMap() : nullptr) {
        for (const AFX_MSGMAP_ENTRY* entry = map->lpEntries; entry && entry->pfn; ++entry) {
            if (entry->nMessage != message) {
                continue;
            }
            // Other messages match by number alone. Commands also need the code and an id within
            // nID to nLastID, both included: 100 to 109 takes 105.
            if (message != WM_COMMAND ||
                (entry->nCode == code && entry->nID <= id && id <= entry->nLastID)) {
                return entry;
            }
        }
    }
    return nullptr;
}
