// SPDX-License-Identifier: GPL-2.0-or-later
// PictureRows: the rows of a 24-bit picture read where they lie, in a CDib's store or in a
// frame the capture lends, without a copy. Top-down row i starts at pTopRow + i x strideBytes
// (a negative stride for a bottom-up store); each row holds width pixels of 3 bytes, blue
// first. It reads like a CDib (GetWidth, GetHeight, GetRow), so kernels take either. Rows that
// do not lie a fixed stride apart (some rows of a frame converted into a store of their own)
// are read through pRowTable instead: row i starts at pRowTable[i].
#pragma once

#include <cassert>
#include <cstddef>

#include "imaging/Dib.h"
#include "platform/WinTypes.h"

struct PictureRows {
    const BYTE* pTopRow = nullptr;
    std::ptrdiff_t strideBytes = 0;
    int width = 0;
    int height = 0;
    const BYTE* const* pRowTable = nullptr;  // height entries, or none: rows a stride apart

    int GetWidth() const { return width; }
    int GetHeight() const { return height; }
    const BYTE* GetRow(int i) const {
        assert((pTopRow || pRowTable) && i >= 0 && i < height);
        if (pRowTable) {
            return pRowTable[i];
        }
        return pTopRow + static_cast<std::ptrdiff_t>(i) * strideBytes;
    }
    // True when there is at least one pixel to read.
    bool HoldsPixels() const {
        return (pTopRow != nullptr || pRowTable != nullptr) && width > 0 && height > 0;
    }
};

// The rows of image; none (no pixels) when the image holds no pixels.
PictureRows RowsOf(const CDib& image);

// The width x height rows of which row i starts at pRows[i].
inline PictureRows RowsOfTable(const BYTE* const* pRows, int width, int height) {
    PictureRows rows;
    rows.width = width;
    rows.height = height;
    rows.pRowTable = pRows;
    return rows;
}
