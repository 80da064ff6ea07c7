// SPDX-License-Identifier: GPL-2.0-or-later
#include "VelmoraResources.h"

#include <iterator>

#include "VelmoraIcon.h"
#include "platform/ui/Styles.h"
#include "resource.h"

namespace {

// Japanese, default sublanguage: the language of every resource here, and the version block's
// translation with code page 1200 (UTF-16).
constexpr WORD LANG_JAPANESE_DEFAULT = 0x0411;
constexpr WORD CODE_PAGE_UTF16 = 1200;

constexpr BYTE DEFAULT_CHARSET = 1;
constexpr DWORD VOS_WINDOWS32 = 0x00000004;
constexpr DWORD VFT_APP = 0x00000001;

// Both dialogs use this face at 9 points; the framework maps it to an installed Japanese font.
constexpr const char* DIALOG_FONT = "ＭＳ Ｐゴシック";

// The maker's notice: the About box's second line and LegalCopyright carry the same text. It is
// short enough for the line's 119 dialog units with the dialog font, where it would otherwise
// wrap onto a second row that the 8-unit-high line cuts off.
constexpr const char* MAKERS_NOTICE = "(C) 2026 The Velmora developers";

constexpr DWORD CHILD = WS_CHILD | WS_VISIBLE;

// IDD_MAIN: the picture frame over the whole width, the button row below it, then the
// threshold label and box and the group of three mode buttons. Template order is tab order.
constexpr DialogItemTemplate MAIN_ITEMS[] = {
    {CHILD | BS_PUSHBUTTON | WS_TABSTOP, 0, 0, 2, 165, 38, 16, IDC_RUN, "button", "実行", 0},
    {CHILD | BS_PUSHBUTTON | WS_TABSTOP, 0, 0, 42, 165, 38, 16, IDC_STOP, "button", "ストップ", 0},
    {CHILD | BS_PUSHBUTTON | WS_TABSTOP, 0, 0, 82, 165, 38, 16, IDC_GET_BACKGROUND, "button",
     "背景取得", 0},
    {CHILD | BS_PUSHBUTTON | WS_TABSTOP, 0, 0, 122, 165, 38, 16, IDC_SNAPSHOT, "button", "Snapshot",
     0},
    {CHILD | BS_PUSHBUTTON | WS_TABSTOP, 0, 0, 162, 165, 18, 16, IDCANCEL, "button", "終", 0},
    {CHILD | SS_LEFT | WS_GROUP, 0, 0, 4, 190, 15, 8, IDC_STATIC, "static", "閾値", 0},
    {CHILD | ES_LEFT | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, 0, 0, 19, 188, 21, 13,
     IDC_THRESHOLD, "edit", "", 0},
    {CHILD | BS_AUTORADIOBUTTON, 0, 0, 48, 191, 58, 8, IDC_MODE_BLUE, "button", "Velmora", 0},
    {CHILD | BS_AUTORADIOBUTTON, 0, 0, 107, 191, 43, 8, IDC_MODE_GREEN, "button", "Tessaly", 0},
    {CHILD | BS_AUTORADIOBUTTON, 0, 0, 151, 191, 26, 8, IDC_MODE_TRANSLUCENT, "button", "透過", 0},
    {CHILD | SS_BLACKFRAME, 0, 0, 0, 0, 183, 160, IDC_PICTURE, "static", "", 0},
    {CHILD | BS_GROUPBOX, 0, 0, 43, 183, 137, 19, IDC_STATIC, "button", "", 0},
};

constexpr DialogTemplate MAIN_DIALOG = {
    .id = IDD_MAIN,
    .extended = true,
    .style = WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT,
    .exStyle = WS_EX_APPWINDOW,
    .x = 0,
    .y = 0,
    .cx = 183,
    .cy = 205,
    .menu = nullptr,
    .windowClass = nullptr,
    .caption = "Velmora",
    .pointSize = 9,
    .weight = 0,
    .italic = 0,
    .charset = DEFAULT_CHARSET,
    .typeface = DIALOG_FONT,
    .items = MAIN_ITEMS,
    .itemCount = static_cast<int>(std::size(MAIN_ITEMS)),
};

// IDD_ABOUTBOX: the icon at the left, two text lines beside it, OK at the top right. The first
// line holds an ideographic space (U+3000) between the title and "Version 1.0".
constexpr DialogItemTemplate ABOUT_ITEMS[] = {
    {CHILD | SS_ICON, 0, 0, 11, 17, 20, 20, IDC_STATIC, "static", "", IDR_MAINFRAME},
    {CHILD | SS_LEFT | SS_NOPREFIX | WS_GROUP, 0, 0, 40, 10, 119, 8, IDC_STATIC, "static",
     "Velmora\u3000Version 1.0", 0},
    {CHILD | SS_LEFT | WS_GROUP, 0, 0, 40, 25, 119, 8, IDC_STATIC, "static", MAKERS_NOTICE, 0},
    {CHILD | BS_DEFPUSHBUTTON | WS_TABSTOP | WS_GROUP, 0, 0, 178, 7, 50, 14, IDOK, "button", "OK",
     0},
};

// A standard (not extended) template: its font is a point size and a face only, so weight,
// italic and character set stay 0.
constexpr DialogTemplate ABOUT_DIALOG = {
    .id = IDD_ABOUTBOX,
    .extended = false,
    .style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT,
    .exStyle = 0,
    .x = 0,
    .y = 0,
    .cx = 235,
    .cy = 55,
    .menu = nullptr,
    .windowClass = nullptr,
    .caption = "Velmoraのﾊﾞｰｼﾞｮﾝ情報",
    .pointSize = 9,
    .weight = 0,
    .italic = 0,
    .charset = 0,
    .typeface = DIALOG_FONT,
    .items = ABOUT_ITEMS,
    .itemCount = static_cast<int>(std::size(ABOUT_ITEMS)),
};

constexpr const DialogTemplate* DIALOGS[] = {&ABOUT_DIALOG, &MAIN_DIALOG};

constexpr StringResource STRINGS[] = {
    {IDS_ABOUTBOX, "Velmora のﾊﾞｰｼﾞｮﾝ情報(&A)..."},
    {IDS_SHOWWINDOW, "ショーウィンドウを表示(&S)"},
};

constexpr VersionString VERSION_STRINGS[] = {
    {"CompanyName", ""},
    {"FileDescription", "Velmora MFC ｱﾌﾟﾘｹｰｼｮﾝ"},
    {"FileVersion", "1, 0, 0, 1"},
    {"InternalName", "Velmora"},
    {"LegalCopyright", MAKERS_NOTICE},
    {"LegalTrademarks", ""},
    {"OriginalFilename", "Velmora.EXE"},
    {"ProductName", "Velmora ｱﾌﾟﾘｹｰｼｮﾝ"},
    {"ProductVersion", "1, 0, 0, 1"},
};

constexpr VersionInfo VERSION = {
    .fileVersion = {1, 0, 0, 1},
    .productVersion = {1, 0, 0, 1},
    .fileFlagsMask = 0x3F,
    .fileFlags = 0,
    .fileOS = VOS_WINDOWS32,
    .fileType = VFT_APP,
    .fileSubtype = 0,
    .fileDateMS = 0,
    .fileDateLS = 0,
    .stringBlockKey = "041104B0",
    .strings = VERSION_STRINGS,
    .stringCount = static_cast<int>(std::size(VERSION_STRINGS)),
    .translationLanguage = LANG_JAPANESE_DEFAULT,
    .translationCodePage = CODE_PAGE_UTF16,
};

}  // namespace

const CResourceTable& VelmoraResources() {
    // The icon's bytes are defined in another translation unit, so this table is built on
    // first use rather than as constant data.
    static const IconResource icons[] = {{IDR_MAINFRAME, g_velmoraIco, g_velmoraIcoSize}};
    static const CResourceTable table = {
        .language = LANG_JAPANESE_DEFAULT,
        .dialogs = DIALOGS,
        .dialogCount = static_cast<int>(std::size(DIALOGS)),
        .strings = STRINGS,
        .stringCount = static_cast<int>(std::size(STRINGS)),
        .icons = icons,
        .iconCount = static_cast<int>(std::size(icons)),
        .version = &VERSION,
    };
    return table;
}
