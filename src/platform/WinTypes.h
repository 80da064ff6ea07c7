// SPDX-License-Identifier: GPL-2.0-or-later
// Velmora's own definitions of the small fixed-width types, records and ids that the
// program's code is written against. Widths and field orders are those of the Windows
// bitmap structures, so that a header block can be written to a BMP file field by field
// and handed to the drawing layer unchanged. Nothing here includes a platform header.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>

using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using LONG = std::int32_t;
using UINT = std::uint32_t;
using BOOL = int;
using UINT_PTR = std::uintptr_t;
using INT_PTR = std::intptr_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;

// Macros, as the platform has them, and guarded: GLib defines the same two names with the
// same values, and either header may come first.
#ifndef FALSE
#define FALSE 0
#endif
#ifndef TRUE
#define TRUE 1
#endif

// Bitmap compression and colour-table usage values.
inline constexpr DWORD BI_RGB = 0;
inline constexpr UINT DIB_RGB_COLORS = 0;

struct BITMAPINFOHEADER {
    DWORD biSize;
    LONG biWidth;
    LONG biHeight;
    WORD biPlanes;
    WORD biBitCount;
    DWORD biCompression;
    DWORD biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    DWORD biClrUsed;
    DWORD biClrImportant;
};

struct RGBQUAD {
    BYTE rgbBlue;
    BYTE rgbGreen;
    BYTE rgbRed;
    BYTE rgbReserved;
};

struct BITMAPINFO {
    BITMAPINFOHEADER bmiHeader;
    RGBQUAD bmiColors[1];
};

// Bytes in one stored row of a 24-bit DIB: 3 x width raised to a multiple of 4. The width is
// taken as 64 bits before any arithmetic, so that no int width can overflow the result.
constexpr long long DibStrideBytes(long long width) {
    return (3 * width + 3) / 4 * 4;
}

// The header of a bottom-up, uncompressed 24-bit DIB of width x height pixels, biSizeImage
// its whole store. The caller has checked that the store's size fits a DWORD.
constexpr BITMAPINFOHEADER MakeDib24Header(LONG width, LONG height) {
    assert(width >= 0 && height >= 0 && DibStrideBytes(width) * height <= DWORD(-1));
    BITMAPINFOHEADER h{};
    h.biSize = sizeof(BITMAPINFOHEADER);
    h.biWidth = width;
    h.biHeight = height;
    h.biPlanes = 1;
    h.biBitCount = 24;
    h.biCompression = BI_RGB;
    h.biSizeImage = static_cast<DWORD>(DibStrideBytes(width) * height);
    return h;
}

struct RGBTRIPLE {
    BYTE rgbtBlue;
    BYTE rgbtGreen;
    BYTE rgbtRed;
};

// The 14-byte BMP file header. In memory the compiler may pad it; the BMP writer therefore
// serialises it field by field and never writes the struct as a block.
#pragma pack(push, 2)
struct BITMAPFILEHEADER {
    WORD bfType;
    DWORD bfSize;
    WORD bfReserved1;
    WORD bfReserved2;
    DWORD bfOffBits;
};
#pragma pack(pop)

struct RECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
};

struct POINT {
    LONG x;
    LONG y;
};

static_assert(sizeof(BITMAPINFOHEADER) == 40);
static_assert(sizeof(RGBQUAD) == 4);
static_assert(sizeof(BITMAPINFO) == 44);
static_assert(sizeof(RGBTRIPLE) == 3);
static_assert(sizeof(RECT) == 16);
static_assert(sizeof(BITMAPFILEHEADER) == 14);

// Window handles are opaque to the program's code; the dialog framework owns what they name.
struct HWND__;
using HWND = HWND__*;
struct HICON__;
using HICON = HICON__*;
using HCURSOR = HICON;
struct HDC__;
using HDC = HDC__*;

// Dialog command ids and message-box answers.
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDABORT = 3;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

// Message-box styles.
inline constexpr UINT MB_OK = 0x00000000;
inline constexpr UINT MB_YESNO = 0x00000004;
inline constexpr UINT MB_ICONEXCLAMATION = 0x00000030;
inline constexpr UINT MB_TYPEMASK = 0x0000000F;
inline constexpr UINT MB_ICONMASK = 0x000000F0;
