// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/ui/Resource.h"

namespace {

// Keeps one pointer to the program's resource table and finds dialog templates, strings and icons
// in it by id. The table is not copied: it must be set before a search and outlive the pointers
// handed out. Without a table, or for an unknown id, a search gives nullptr.
const CResourceTable*& Table() {
    static const CResourceTable* table = nullptr;
    return table;
}

}  // namespace

void AfxSetResourceTable(const CResourceTable* resources) {
    Table() = resources;
}

const CResourceTable* AfxGetResourceTable() {
    return Table();
}

const DialogTemplate* AfxFindDialogTemplate(UINT id) {
    const CResourceTable* table = Table();
    for (int i = 0; table && i < table->dialogCount; ++i) {
        // Dialogs are listed by pointer, and a null entry is skipped.
        if (table->dialogs[i] && table->dialogs[i]->id == id) {
            return table->dialogs[i];
        }
    }
    return nullptr;
}

const StringResource* AfxFindString(UINT id) {
    const CResourceTable* table = Table();
    for (int i = 0; table && i < table->stringCount; ++i) {
        if (table->strings[i].id == id) {
            return &table->strings[i];
        }
    }
    return nullptr;
}

const IconResource* AfxFindIcon(UINT id) {
    const CResourceTable* table = Table();
    for (int i = 0; table && i < table->iconCount; ++i) {
        if (table->icons[i].id == id) {
            return &table->icons[i];
        }
    }
    return nullptr;
}
