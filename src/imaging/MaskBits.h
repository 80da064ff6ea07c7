// SPDX-License-Identifier: GPL-2.0-or-later
// CMaskBits: a figure mask of one bit a pixel, for the morphology of the steady chain, which
// then takes 64 pixels a word where the byte mask (MaskImage.h) takes one a byte. Pixel x of a
// row is bit x % 64 of the row's word x / 64; the bits past the width are 0. The store holds
// the last ringRows rows alone, as a ring of CMaskImage::ResizeRing does: a mask made and read
// a band of rows at a time.
#pragma once

#include <cassert>
#include <cstdint>
#include <vector>

#include "imaging/MaskMorphology.h"

class CMaskImage;

class CMaskBits {
public:
    // width x height, ringRows (a power of two) rows kept, all 0.
    void ResizeRing(int width, int height, int ringRows) {
        assert(ringRows > 0 && (ringRows & (ringRows - 1)) == 0);
        m_width = width;
        m_height = height;
        m_words = (width + 63) / 64;
        m_rowMask = ringRows - 1;
        m_words64.assign(static_cast<std::size_t>(m_words) * static_cast<std::size_t>(ringRows), 0);
    }
    int GetWidth() const { return m_width; }
    int GetHeight() const { return m_height; }
    // Words of a row.
    int Words() const { return m_words; }
    std::uint64_t* Row(int y) {
        return m_words64.data() + static_cast<std::size_t>(y & m_rowMask) * m_words;
    }
    const std::uint64_t* Row(int y) const {
        return m_words64.data() + static_cast<std::size_t>(y & m_rowMask) * m_words;
    }

private:
    int m_width = 0;
    int m_height = 0;
    int m_words = 0;
    int m_rowMask = 0;
    std::vector<std::uint64_t> m_words64;
};

// Rows y0 ... y1 - 1 of mask (bytes 0 or 1) into bits, of the same size.
void PackMaskRows(const CMaskImage& mask, int y0, int y1, CMaskBits& bits);
// Rows y0 ... y1 - 1 of bits into mask's bytes (0 or 1), of the same size.
void UnpackMaskRows(const CMaskBits& bits, int y0, int y1, CMaskImage& mask);
// Rows y0 ... y1 - 1 of out (sized like in, not in itself): op over the (2 radius + 1) square
// around each pixel of in, picture edges repeated, radius 0, 1 or 2 (those of the steady
// chain): the bits of SquarePassRows on the bytes. Reads in's rows y0 - radius ... y1 - 1 +
// radius (clamped to the picture). rowScratch is resized to a row's words and two more (kept by
// the caller).
void BitSquarePassRows(const CMaskBits& in, MaskOp op, int radius, int y0, int y1,
                       std::vector<std::uint64_t>& rowScratch, CMaskBits& out);
// Rows y0 ... y1 - 1 of mask become mask | other (same size).
void OrMaskRows(const CMaskBits& other, int y0, int y1, CMaskBits& mask);
