// SPDX-License-Identifier: GPL-2.0-or-later
// CMaskImage: one byte a pixel, 1 for figure and 0 for background, rows top first and packed
// (the stride is the width). The store is kept when the size stays, so a mask made at every
// frame allocates only at its first frame.
#pragma once

#include <vector>

#include "platform/WinTypes.h"

class CMaskImage {
public:
    void Resize(int width, int height) {
        m_width = width;
        m_height = height;
        m_bits.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
    }
    int GetWidth() const { return m_width; }
    int GetHeight() const { return m_height; }
    BYTE* Row(int y) { return m_bits.data() + static_cast<std::size_t>(y) * m_width; }
    const BYTE* Row(int y) const { return m_bits.data() + static_cast<std::size_t>(y) * m_width; }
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
    std::vector<BYTE> m_bits;
};
