// SPDX-License-Identifier: GPL-2.0-or-later
#include "imaging/MaskedComposite.h"

#include <algorithm>
#include <cstring>

#include "imaging/Composite.h"
#include "imaging/MaskImage.h"

namespace {

// Pixels of one step of the masked composite.
constexpr int CHUNK = 128;

// out = select ? (back + x) / 2 rounded down : back, value by value. All inputs are read
// before out is written, value by value, so out may be back or x itself.
void MixRow(const BYTE* pBack, const BYTE* pX, const BYTE* pSelect, int values, BYTE* pOut) {
    for (int k = 0; k < values; ++k) {
        const BYTE b = pBack[k];
        const BYTE mix = static_cast<BYTE>((b + pX[k]) >> 1);
        pOut[k] = static_cast<BYTE>(b ^ ((b ^ mix) & pSelect[k]));
    }
}

// The select bytes of four pixels by their four mask bytes (0 or 1; bit i: pixel i).
struct SelectTable {
    BYTE values[16][12];
    constexpr SelectTable() : values() {
        for (int pattern = 0; pattern < 16; ++pattern) {
            for (int k = 0; k < 12; ++k) {
                values[pattern][k] = (pattern >> (k / 3) & 1) != 0 ? 0xff : 0;
            }
        }
    }
};
constexpr SelectTable SELECT_TABLE;

bool FitOutput(int width, int height, CDib& output) {
    if (output.GetWidth() != width || output.GetHeight() != height || !output.HoldsPixels()) {
        output.Create(width, height);
    }
    return output.HoldsPixels();
}

}  // namespace

void CompositeMasked(const CDib& frame, const CDib& background, const CMaskImage& mask,
                     CDib& output, CompositePaint paint, RGBTRIPLE tint) {
    if (mask.GetWidth() != frame.GetWidth() || mask.GetHeight() != frame.GetHeight() ||
        !PrepareOutput(frame, background, output)) {
        return;
    }
    // Branch-free, a chunk of pixels at a time, so that the loop over the chunk's values runs
    // in vectors: each value's mask byte (0 or 0xff) chooses between the background and the
    // even mix of the background and x (the tint's or the frame's value).
    const int width = frame.GetWidth();
    const bool tinted = paint == CompositePaint::TINT;
    BYTE tintValues[3 * CHUNK];
    for (int k = 0; k < CHUNK; ++k) {
        tintValues[3 * k] = tint.rgbtBlue;
        tintValues[3 * k + 1] = tint.rgbtGreen;
        tintValues[3 * k + 2] = tint.rgbtRed;
    }
    BYTE select[3 * CHUNK];
    for (int y = 0; y < frame.GetHeight(); ++y) {
        const BYTE* pFrame = frame.GetRow(y);
        const BYTE* pBack = background.GetRow(y);
        const BYTE* pMask = mask.Row(y);
        BYTE* pOut = output.GetRow(y);
        for (int x0 = 0; x0 < width; x0 += CHUNK) {
            const int pixels = std::min(CHUNK, width - x0);
            // Four pixels' select bytes at once from the table, rather than three scattered
            // stores a pixel.
            const BYTE* pChunkMask = pMask + x0;
            int x = 0;
            for (; x + 4 <= pixels; x += 4) {
                const int pattern = pChunkMask[x] | pChunkMask[x + 1] << 1 |
                                    pChunkMask[x + 2] << 2 | pChunkMask[x + 3] << 3;
                std::memcpy(select + 3 * x, SELECT_TABLE.values[pattern], 12);
            }
            for (; x < pixels; ++x) {
                const BYTE m = static_cast<BYTE>(0 - pMask[x0 + x]);
                select[3 * x] = m;
                select[3 * x + 1] = m;
                select[3 * x + 2] = m;
            }
            const BYTE* __restrict pX = tinted ? tintValues : pFrame + 3 * x0;
            MixRow(pBack + 3 * x0, pX, select, 3 * pixels, pOut + 3 * x0);
        }
    }
}

void PaintMask(const CMaskImage& mask, CDib& output) {
    const int width = mask.GetWidth();
    if (!FitOutput(width, mask.GetHeight(), output)) {
        return;
    }
    for (int y = 0; y < mask.GetHeight(); ++y) {
        const BYTE* pMask = mask.Row(y);
        BYTE* o = output.GetRow(y);
        for (int x = 0; x < 3 * width; ++x) {
            o[x] = pMask[x / 3] != 0 ? 255 : 0;
        }
    }
}
