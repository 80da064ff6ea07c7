#include "DibFlip.h"

#include <algorithm>
#include <cstddef>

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
        BYTE* row = image.GetRow(y);
        BYTE* left = row;
        BYTE* right = row + std::ptrdiff_t(width - 1) * 3;
        while (left < right) {
            std::swap_ranges(left, left + 3, right);
            left += 3;
            right -= 3;
        }
    }
}

void FlipDib(CDib& image) {
    if (!image.HoldsPixels()) {
        return;
    }
    const std::ptrdiff_t rowBytes = std::ptrdiff_t(image.GetWidth()) * 3;
    const int height = image.GetHeight();
    for (int top = 0, bottom = height - 1; top < bottom; ++top, --bottom) {
        BYTE* upper = image.GetRow(top);
        std::swap_ranges(upper, upper + rowBytes, image.GetRow(bottom));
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
