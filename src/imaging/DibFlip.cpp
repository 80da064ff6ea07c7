// SPDX-License-Identifier: GPL-2.0-or-later
#include "DibFlip.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "Dib.h"

// Conventions of both kernels: the image's rows are reached through its row table (entry 0 is
// the top row, whatever the store's order), a pixel is 3 bytes (blue, green, red) and moves as
// a whole, so no channel is ever separated from its pixel. Only width x 3 bytes of a row are
// touched. An image that holds no pixels is left alone; a middle column (odd width) or middle
// row (odd height) stays where it is. Exact: bytes are moved, never computed.

void MirrorDib(CDib& image) {
    if (!image.HoldsPixels()) {
        return;
    }
    const int width = image.GetWidth();
    const int height = image.GetHeight();
    for (int y = 0; y < height; ++y) {
        BYTE* left = image.GetRow(y);
        BYTE* right = left + std::ptrdiff_t(width - 1) * 3;
        // A pixel moves as three bytes at once, through locals the compiler keeps in registers.
        for (; left < right; left += 3, right -= 3) {
            BYTE leftPixel[3];
            BYTE rightPixel[3];
            std::memcpy(leftPixel, left, 3);
            std::memcpy(rightPixel, right, 3);
            std::memcpy(left, rightPixel, 3);
            std::memcpy(right, leftPixel, 3);
        }
    }
}

void FlipDib(CDib& image) {
    if (!image.HoldsPixels()) {
        return;
    }
    const std::size_t rowBytes = std::size_t(image.GetWidth()) * 3;
    const int height = image.GetHeight();
    // Rows trade places through a small buffer on the stack, a chunk at a time: no allocation,
    // and every copy is a plain block copy.
    constexpr std::size_t CHUNK_BYTES = 256;
    BYTE chunk[CHUNK_BYTES];
    for (int top = 0, bottom = height - 1; top < bottom; ++top, --bottom) {
        BYTE* upper = image.GetRow(top);
        BYTE* lower = image.GetRow(bottom);
        for (std::size_t at = 0; at < rowBytes; at += CHUNK_BYTES) {
            const std::size_t bytes = std::min(CHUNK_BYTES, rowBytes - at);
            std::memcpy(chunk, upper + at, bytes);
            std::memcpy(upper + at, lower + at, bytes);
            std::memcpy(lower + at, chunk, bytes);
        }
    }
}

void TurnDib(CDib& image, bool mirror, bool flip) {
    if (mirror) {
        MirrorDib(image);
    }
    if (flip) {
        FlipDib(image);
    }
}
