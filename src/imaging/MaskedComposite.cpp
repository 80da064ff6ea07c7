// SPDX-License-Identifier: GPL-2.0-or-later
#include "imaging/MaskedComposite.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "imaging/Composite.h"
#include "imaging/MaskImage.h"
#include "imaging/SteadyKernels.h"

namespace {

// Paints an output picture from a frame, a background and a mask made beforehand, and can also
// draw the mask itself in black and white. CompositeMasked does the whole job: it compares sizes,
// prepares the output, then runs the row function over the full height. A caller working in bands
// takes the same path itself, preparing once and then passing row ranges. The mixing of each row
// is left to a kernel table.
bool FitOutput(int width, int height, CDib& output) {
    if (output.GetWidth() != width || output.GetHeight() != height || !output.HoldsPixels()) {
        output.Create(width, height);
    }
    return output.HoldsPixels();
}

}  // namespace

bool PrepareMaskedComposite(const CDib& frame, const CDib& background, CDib& output) {
    return PrepareOutput(frame, background, output);
}

void CompositeMaskedRows(const CDib& frame, const CDib& background, const CMaskImage& mask,
                         CompositePaint paint, RGBTRIPLE tint, int y0, int y1, CDib& output) {
    // Only asserted, so in a build without asserts the caller must have matched the sizes;
    // CompositeMasked does so before calling.
    assert(mask.GetWidth() == frame.GetWidth() && mask.GetHeight() == frame.GetHeight());
    assert(0 <= y0 && y0 <= y1 && y1 <= frame.GetHeight());
    // The rows go to the steady chain's kernels (SteadyKernels.h); a tint is a pattern of
    // pixels of its colour.
    const int width = frame.GetWidth();
    const bool tinted = paint == CompositePaint::TINT;
    BYTE tintValues[3 * SteadyKernels::REPEAT_PIXELS];
    // Holds just REPEAT_PIXELS pixels, not a row; the tinted flag passed below tells the kernel
    // which kind of source it gets.
    for (int k = 0; k < SteadyKernels::REPEAT_PIXELS; ++k) {
        tintValues[3 * k] = tint.rgbtBlue;
        tintValues[3 * k + 1] = tint.rgbtGreen;
        tintValues[3 * k + 2] = tint.rgbtRed;
    }
    const SteadyKernels& kernels = ImagingSteadyKernels();
    // Bottom row first: rows at rising addresses.
    for (int y = y1 - 1; y >= y0; --y) {
        kernels.compositeRow(background.GetRow(y), tinted ? tintValues : frame.GetRow(y), tinted,
                             mask.Row(y), width, output.GetRow(y));
    }
}

void CompositeMasked(const CDib& frame, const CDib& background, const CMaskImage& mask,
                     CDib& output, CompositePaint paint, RGBTRIPLE tint) {
    // The size test comes first, so a mask of another size leaves the output untouched.
    if (mask.GetWidth() == frame.GetWidth() && mask.GetHeight() == frame.GetHeight() &&
        PrepareMaskedComposite(frame, background, output)) {
        CompositeMaskedRows(frame, background, mask, paint, tint, 0, frame.GetHeight(), output);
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
            // Three output bytes share one mask byte: x = 3, 4 and 5 all read pMask[1].
            o[x] = pMask[x / 3] != 0 ? 255 : 0;
        }
    }
}
