// SPDX-License-Identifier: GPL-2.0-or-later
#include "imaging/PictureRows.h"

PictureRows RowsOf(const CDib& image) {
    if (!image.HoldsPixels() || image.GetWidth() <= 0 || image.GetHeight() <= 0) {
        return {};
    }
    // The store runs bottom-up, one DIB stride a row: the row below the top row lies a stride
    // lower in memory.
    return {image.GetRow(0), -static_cast<std::ptrdiff_t>(DibStrideBytes(image.GetWidth())),
            image.GetWidth(), image.GetHeight()};
}
