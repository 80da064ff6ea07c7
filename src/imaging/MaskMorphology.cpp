// SPDX-License-Identifier: GPL-2.0-or-later
#include "imaging/MaskMorphology.h"

#include <algorithm>
#include <cassert>

#include "imaging/MaskImage.h"
#include "imaging/SteadyKernels.h"

namespace {

void Fit(const CMaskImage& mask, CMaskImage& other) {
    if (other.GetWidth() != mask.GetWidth() || other.GetHeight() != mask.GetHeight()) {
        other.Resize(mask.GetWidth(), mask.GetHeight());
    }
}

}  // namespace

void SquarePassRows(const CMaskImage& in, MaskOp op, int radius, int y0, int y1,
                    std::vector<BYTE>& rowScratch, CMaskImage& out) {
    assert(radius >= 0 && &in != &out && 0 <= y0 && y0 <= y1 && y1 <= in.GetHeight());
    assert(out.GetWidth() == in.GetWidth() && out.GetHeight() == in.GetHeight());
    rowScratch.resize(static_cast<std::size_t>(in.GetWidth()));
    ImagingSteadyKernels().squareRows(in, op, radius, y0, y1, rowScratch.data(), out);
}

// The whole-picture passes take a row of scratch of their own: they are the band passes' reference
// and the tools of one-off masks, not the tick's.
void DilateMask(const CMaskImage& mask, int radius, CMaskImage& out) {
    assert(radius >= 0 && &mask != &out);
    Fit(mask, out);
    std::vector<BYTE> row;
    SquarePassRows(mask, MaskOp::Max, radius, 0, mask.GetHeight(), row, out);
}

// The opening's dilation and the closing's dilation make one 5x5 dilation: clamped windows
// compose, so the bytes are those of the two 3x3 passes.
void OpenCloseMask(CMaskImage& mask, CMaskImage& scratch) {
    Fit(mask, scratch);
    std::vector<BYTE> row;
    const int height = mask.GetHeight();
    SquarePassRows(mask, MaskOp::Min, 1, 0, height, row, scratch);
    SquarePassRows(scratch, MaskOp::Max, 2, 0, height, row, mask);
    SquarePassRows(mask, MaskOp::Min, 1, 0, height, row, scratch);
    std::copy(scratch.Bits(), scratch.Bits() + static_cast<std::size_t>(mask.GetWidth()) * height,
              mask.Bits());
}
