// SPDX-License-Identifier: GPL-2.0-or-later
// CDib: a 24-bit device-independent bitmap held exactly as the drawing layer takes it and as
// a BMP file stores it: the header block, one pixel store whose rows run bottom-up, and a row
// table whose entry 0 is the top row of the picture.
//
// Ownership: the image owns its store and its row table; copies copy pixels. A new store is
// filled with zeros, so a picture never shows, compares against or saves stale memory.
// Running out of memory throws std::bad_alloc; the image then keeps the state it had before
// the operation (header, store and row table), so it can always be destroyed, cleared or
// given a new header.
//
// Headers that do not describe 24-bit rows fitting the store (another bit count, a negative
// width or height, biSizeImage below height x stride) still get their store, but no row table:
// such an image does not hold pixels (HoldsPixels) and no row can be reached. Neither can a
// row of more than INT_MAX bytes, so that every byte of a row is addressed with an int.
#pragma once

#include <cassert>
#include <memory>
#include <string>

#include "platform/WinTypes.h"

class CDib {
public:
    CDib();
    explicit CDib(const BITMAPINFO* pbmi);
    CDib(const CDib& other);
    CDib& operator=(const CDib& other);
    ~CDib();

    int SetBitmapInfo(BITMAPINFO bmi);
    int Create(int width, int height);
    int AdoptFormat(CDib other);
    void Clear();

    int GetWidth() const { return m_bmi.bmiHeader.biWidth; }
    int GetHeight() const { return m_bmi.bmiHeader.biHeight; }
    int GetSizeImage() const { return static_cast<int>(m_bmi.bmiHeader.biSizeImage); }
    BYTE* GetBits() { return m_pBits.get(); }
    const BYTE* GetBits() const { return m_pBits.get(); }
    BYTE* GetRow(int k) {
        assert(m_ppRows && k >= 0 && k < GetHeight());
        return m_ppRows[k];
    }
    const BYTE* GetRow(int k) const {
        assert(m_ppRows && k >= 0 && k < GetHeight());
        return m_ppRows[k];
    }
    BITMAPINFO* GetBitmapInfo() { return &m_bmi; }
    const BITMAPINFO* GetBitmapInfo() const { return &m_bmi; }

    // True when the image has a store of at least one byte and a row table addressing it:
    // every pixel (j, i) with j < width and i < height may then be read through GetRow (i).
    bool HoldsPixels() const { return GetSizeImage() > 0 && m_pBits && m_ppRows; }

    // Writes the image as a BMP file: 0, or -1 when there is no store or any step fails. The
    // file is written beside its name and renamed over it once complete, so a failed save
    // leaves an earlier file of that name as it was.
    int SaveBmp(const char* fileName) const;

private:
    BITMAPINFO m_bmi;
    std::unique_ptr<BYTE[]> m_pBits;
    std::unique_ptr<BYTE*[]> m_ppRows;
};

// Writes the image as a BMP file named by printf-formatting nameTemplate with counter. The
// template may hold plain text, any number of "%%" and at most one int conversion (flags
// "-+ #0", a width, a precision, one of d i o u x X); anything else, or a name longer than 255
// characters, is rejected with -1 before any file is touched. Otherwise SaveBmp's result.
int SaveDibFormat(CDib* pDib, const char* nameTemplate, int counter);

// The file name SaveDibFormat makes of nameTemplate and counter; empty when it rejects them.
std::string FormatDibName(const char* nameTemplate, int counter);
