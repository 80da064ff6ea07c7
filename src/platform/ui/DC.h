// SPDX-License-Identifier: GPL-2.0-or-later
// Device contexts: drawing into a window's client area.
#pragma once

#include "platform/WinTypes.h"

class CWnd;

inline constexpr DWORD SRCCOPY = 0x00CC0020;
inline constexpr int SM_CXICON = 11;
inline constexpr int SM_CYICON = 12;

class CDC {
public:
    virtual ~CDC();
    CDC(const CDC&) = delete;
    CDC& operator=(const CDC&) = delete;

    HDC m_hDC = nullptr;

    HDC GetSafeHdc() const { return m_hDC; }

    // Draws the icon's big (32x32) image with its transparency at (x, y).
    BOOL DrawIcon(int x, int y, HICON icon);

protected:
    CDC() = default;
    friend class CWnd;
};

// The device context of a WM_PAINT handler: opened on construction, closed on destruction.
// Outside the window's paint it draws nothing.
class CPaintDC : public CDC {
public:
    explicit CPaintDC(CWnd* wnd);
    ~CPaintDC() override;

private:
    CWnd* m_pWnd;
};

// Copies a rectangle of a 24-bit BI_RGB DIB into the context. For a bottom-up DIB (positive
// height) ySrc counts from the bottom row, for a top-down one from the top row. The source
// rectangle is clipped to the image; a source and destination of different sizes are scaled
// in the context's stretch mode (SetStretchBltMode: nearest pixel or smooth).
// Returns the number of scan lines drawn, 0 on failure.
int StretchDIBits(HDC hdc, int xDest, int yDest, int destWidth, int destHeight, int xSrc, int ySrc,
                  int srcWidth, int srcHeight, const void* bits, const BITMAPINFO* bmi, UINT usage,
                  DWORD rop);

// SM_CXICON and SM_CYICON: 32; 0 for anything else.
int GetSystemMetrics(int index);
