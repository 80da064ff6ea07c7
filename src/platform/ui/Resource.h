// SPDX-License-Identifier: GPL-2.0-or-later
// The program's resources as constant data: dialog templates, strings, icons and the version
// block. The program hands its table to the framework once at start (AfxWinMain); dialogs,
// LoadString and LoadIcon look their ids up in it.
#pragma once

#include <cstddef>

#include "platform/WinTypes.h"

struct DialogItemTemplate {
    DWORD style;
    DWORD exStyle;
    DWORD helpId;
    short x, y, cx, cy;  // dialog units
    int id;
    const char* windowClass;  // "button", "static", "edit"
    const char* text;         // UTF-8
    UINT iconId;              // for SS_ICON statics: the icon resource shown, else 0
};

struct DialogTemplate {
    UINT id;
    bool extended;
    DWORD style;
    DWORD exStyle;
    short x, y, cx, cy;       // dialog units
    const char* menu;         // nullptr: none
    const char* windowClass;  // nullptr: the platform's dialog class
    const char* caption;      // UTF-8
    WORD pointSize;
    WORD weight;  // 0: the font's normal weight
    BYTE italic;
    BYTE charset;
    const char* typeface;  // UTF-8
    const DialogItemTemplate* items;
    int itemCount;
};

struct StringResource {
    UINT id;
    const char* text;  // UTF-8
};

struct IconResource {
    UINT id;
    const unsigned char* icoBytes;  // the bytes of an .ico file
    std::size_t icoSize;
};

struct VersionString {
    const char* key;
    const char* value;
};

struct VersionInfo {
    WORD fileVersion[4];
    WORD productVersion[4];
    DWORD fileFlagsMask, fileFlags, fileOS, fileType, fileSubtype;
    DWORD fileDateMS, fileDateLS;
    const char* stringBlockKey;  // e.g. "041104B0"
    const VersionString* strings;
    int stringCount;
    WORD translationLanguage;
    WORD translationCodePage;
};

struct CResourceTable {
    WORD language;
    const DialogTemplate* const* dialogs;
    int dialogCount;
    const StringResource* strings;
    int stringCount;
    const IconResource* icons;
    int iconCount;
    const VersionInfo* version;
};

// The table the framework reads; nullptr until set. The table must outlive its use.
void AfxSetResourceTable(const CResourceTable* resources);
const CResourceTable* AfxGetResourceTable();

// Look-ups in the current table; nullptr when there is no table or no such resource.
const DialogTemplate* AfxFindDialogTemplate(UINT id);
const StringResource* AfxFindString(UINT id);
const IconResource* AfxFindIcon(UINT id);
