// SPDX-License-Identifier: GPL-2.0-or-later
// The scaling of StretchDIBits: a rectangle of a 24-bit DIB made into a picture of the
// destination's size, in one pass per row with integer arithmetic. Private to the framework
// (includes Qt).
//
// COLORONCOLOR (smooth false): each destination pixel takes the source pixel whose area
// holds the destination pixel's centre: source x = floor((2 * x + 1) * srcWidth /
// (2 * destWidth)), and the same for y.
// HALFTONE (smooth true): bilinear between the four source pixels around the destination
// pixel's centre mapped into the source ((x + 0.5) * srcWidth / destWidth - 0.5); at the
// edges the outermost pixels are repeated. Across, the weights are in 1/256 and each source
// row's result is rounded to bytes; down, the weights are in 1/128: every byte is within two
// levels of exact bilinear scaling.
#pragma once

#include <QImage>
#include <cstdint>

#include "platform/Cpu.h"
#include "platform/WinTypes.h"

struct DibRows {
    const BYTE* store = nullptr;  // the DIB's pixel store
    std::int64_t strideBytes = 0;
    std::int64_t storedHeight = 0;  // rows in the store
    bool bottomUp = true;           // the store's first row is the picture's bottom row
    int left = 0;                   // the rectangle, in upright picture coordinates
    int top = 0;
    int width = 0;
    int height = 0;

    // Row y of the rectangle (0 = its top), at its left pixel.
    const BYTE* Row(int y) const {
        const std::int64_t upright = top + y;
        const std::int64_t stored = bottomUp ? storedHeight - 1 - upright : upright;
        return store + stored * strideBytes + std::int64_t{left} * 3;
    }
};

// Where the scaled picture goes: destWidth x destHeight pixels of 32 bits (0xFFRRGGBB),
// lines bytesPerLine apart.
struct ScaleTarget {
    BYTE* firstLine = nullptr;
    std::int64_t bytesPerLine = 0;
    int width = 0;
    int height = 0;
};

// Writes the scaled rectangle into the target, with the kernels of the processor's level.
void AfxScaleDib(const DibRows& source, const ScaleTarget& target, bool smooth);
// The same with the kernels of the given level (at most the processor's): every level
// writes the same bytes.
void AfxScaleDibAt(const DibRows& source, const ScaleTarget& target, bool smooth, CpuLevel level);
