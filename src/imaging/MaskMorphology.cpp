// SPDX-License-Identifier: GPL-2.0-or-later
#include "imaging/MaskMorphology.h"

#include <algorithm>
#include <cassert>

#include "imaging/MaskImage.h"

namespace {

// Mask bytes are 0 or 1: the minimum is the bitwise and, the maximum the bitwise or.
template <MaskOp OP>
BYTE Take(BYTE a, BYTE b) {
    return static_cast<BYTE>(OP == MaskOp::Min ? (a & b) : (a | b));
}

// One output row: OP down the columns of in's rows y - radius ... y + radius (clamped) into
// pColumns, then OP along pColumns' x - radius ... x + radius (clamped) into pOut. The
// minimum and maximum over a clamped square are those of its clamped column and row
// intervals in either order, so the bytes are those of a row pass followed by a column pass.
// The columns whose window stays inside the row run as one loop per offset, which the
// compiler turns into vectors; the few at each end clamp.
template <MaskOp OP>
void SquareRow(const CMaskImage& in, int radius, int y, BYTE* __restrict pColumns,
               BYTE* __restrict pOut) {
    const int width = in.GetWidth();
    const int height = in.GetHeight();
    const BYTE* pIn = in.Row(y);
    std::copy(pIn, pIn + width, pColumns);
    for (int k = 1; k <= radius; ++k) {
        const BYTE* __restrict pAbove = in.Row(std::max(y - k, 0));
        const BYTE* __restrict pBelow = in.Row(std::min(y + k, height - 1));
        for (int x = 0; x < width; ++x) {
            pColumns[x] = Take<OP>(pColumns[x], Take<OP>(pAbove[x], pBelow[x]));
        }
    }
    const int inner = std::max(width - radius, radius);
    for (int x = radius; x < inner; ++x) {
        pOut[x] = pColumns[x];
    }
    for (int k = 1; k <= radius; ++k) {
        for (int x = radius; x < inner; ++x) {
            pOut[x] = Take<OP>(pOut[x], Take<OP>(pColumns[x - k], pColumns[x + k]));
        }
    }
    const auto clamped = [&](int x) {
        BYTE v = pColumns[x];
        for (int k = 1; k <= radius; ++k) {
            v = Take<OP>(v, pColumns[std::max(x - k, 0)]);
            v = Take<OP>(v, pColumns[std::min(x + k, width - 1)]);
        }
        pOut[x] = v;
    };
    for (int x = 0; x < std::min(radius, width); ++x) {
        clamped(x);
    }
    for (int x = inner; x < width; ++x) {
        clamped(x);
    }
}

template <MaskOp OP>
void SquareRows(const CMaskImage& in, int radius, int y0, int y1, BYTE* pColumns, CMaskImage& out) {
    for (int y = y0; y < y1; ++y) {
        SquareRow<OP>(in, radius, y, pColumns, out.Row(y));
    }
}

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
    if (op == MaskOp::Min) {
        SquareRows<MaskOp::Min>(in, radius, y0, y1, rowScratch.data(), out);
    } else {
        SquareRows<MaskOp::Max>(in, radius, y0, y1, rowScratch.data(), out);
    }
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
