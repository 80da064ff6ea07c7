// SPDX-License-Identifier: GPL-2.0-or-later
// CMaskImage: one byte a pixel, 1 for figure and 0 for background, rows top first and packed
// (the stride is the width). The store is kept when the size stays, so a mask made at every
// frame allocates only at its first frame.
#pragma once

#include <cassert>
#include <vector>

#include "platform/WinTypes.h"

class CMaskImage {
public:
    void Resize(int width, int height) {
        m_width = width;
        m_height = height;
        m_rowMask = -1;
        m_bits.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
    }
    // A mask of width x height whose store holds only its last ringRows rows (a power of two):
    // row y lies where row y - ringRows lay. For a mask made and read a band of rows at a time
    // that stays in the cache; Bits and Count then see only the store.
    void ResizeRing(int width, int height, int ringRows) {
        assert(ringRows > 0 && (ringRows & (ringRows - 1)) == 0);
        m_width = width;
        m_height = height;
        m_rowMask = ringRows - 1;
        m_bits.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(ringRows), 0);
    }
    int GetWidth() const { return m_width; }
    int GetHeight() const { return m_height; }
    BYTE* Row(int y) { return m_bits.data() + static_cast<std::size_t>(y & m_rowMask) * m_width; }
    const BYTE* Row(int y) const {
        return m_bits.data() + static_cast<std::size_t>(y & m_rowMask) * m_width;
    }
    BYTE* Bits() { return m_bits.data(); }
    const BYTE* Bits() const { return m_bits.data(); }
    int Count() const {
        int n = 0;
        for (const BYTE b : m_bits) {
            n += b;
        }
        return n;
    }

private:
    int m_width = 0;
    int m_height = 0;
    // Row y's place in the store: y & m_rowMask (every bit set unless a ring).
    int m_rowMask = -1;
    std::vector<BYTE> m_bits;
};
