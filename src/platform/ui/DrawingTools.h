// SPDX-License-Identifier: GPL-2.0-or-later
// A device context's drawing tools beside StretchDIBits: the stretch mode that says how a
// scaled DIB is resampled, solid brushes for filling rectangles, and fonts for text drawn
// over a picture.
#pragma once

#include "platform/WinTypes.h"

struct HFONT__;
using HFONT = HFONT__*;
struct HBRUSH__;
using HBRUSH = HBRUSH__*;

using COLORREF = DWORD;

constexpr COLORREF RGB(BYTE r, BYTE g, BYTE b) {
    return static_cast<COLORREF>(r) | (static_cast<COLORREF>(g) << 8) |
           (static_cast<COLORREF>(b) << 16);
}

// SetStretchBltMode: COLORONCOLOR takes the nearest source pixel (sharp pixels), HALFTONE
// averages the neighbouring pixels (smooth). A context starts in COLORONCOLOR.
inline constexpr int COLORONCOLOR = 3;
inline constexpr int HALFTONE = 4;

// SetBkMode.
inline constexpr int TRANSPARENT = 1;
inline constexpr int OPAQUE = 2;

// CreateFontA's weights.
inline constexpr int FW_NORMAL = 400;
inline constexpr int FW_BOLD = 700;

// DrawTextA's formats.
inline constexpr UINT DT_LEFT = 0x0000;
inline constexpr UINT DT_CENTER = 0x0001;
inline constexpr UINT DT_RIGHT = 0x0002;
inline constexpr UINT DT_VCENTER = 0x0004;
inline constexpr UINT DT_BOTTOM = 0x0008;
inline constexpr UINT DT_WORDBREAK = 0x0010;
inline constexpr UINT DT_SINGLELINE = 0x0020;
inline constexpr UINT DT_NOPREFIX = 0x0800;
inline constexpr UINT DT_CALCRECT = 0x0400;

// Returns the previous mode, 0 for a context that draws nowhere.
int SetStretchBltMode(HDC hdc, int mode);
int GetStretchBltMode(HDC hdc);

// A font of the given cell height in pixels (the pixel size of the characters), weight and
// face (UTF-8; nullptr or "" for the application's own face). Delete it with DeleteObject
// once no context has it selected.
HFONT CreateFontA(int height, int weight, BOOL italic, const char* faceNameUtf8);
HBRUSH CreateSolidBrush(COLORREF color);
BOOL DeleteObject(HFONT font);
BOOL DeleteObject(HBRUSH brush);

// Selects the font for the context's text; returns the one selected before (nullptr for
// the application's font).
HFONT SelectObject(HDC hdc, HFONT font);
COLORREF SetTextColor(HDC hdc, COLORREF color);
COLORREF SetBkColor(HDC hdc, COLORREF color);
int SetBkMode(HDC hdc, int mode);

// Fills the rectangle (client coordinates, right and bottom excluded) with the brush.
int FillRect(HDC hdc, const RECT* rect, HBRUSH brush);

// Draws UTF-8 text (length -1: up to its zero) into the rectangle with the context's font
// and text colour, aligned as format says; lines break at '\n' unless DT_SINGLELINE. With
// DT_CALCRECT nothing is drawn and rect's right and bottom become those of the text. Returns
// the text's height, 0 on failure.
int DrawTextA(HDC hdc, const char* textUtf8, int length, RECT* rect, UINT format);
