// SPDX-License-Identifier: GPL-2.0-or-later
// The rows of a square pass of the mask morphology (MaskMorphology.h), as plain loops that the
// compiler turns into vectors: included by each instruction set's kernel file (SteadyKernels.h),
// which compiles them for its set. Internal to each file that includes it.
#pragma once

#include <algorithm>

#include "imaging/MaskImage.h"
#include "imaging/MaskMorphology.h"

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
void SquareRowsOf(const CMaskImage& in, int radius, int y0, int y1, BYTE* pColumns,
                  CMaskImage& out) {
    for (int y = y0; y < y1; ++y) {
        SquareRow<OP>(in, radius, y, pColumns, out.Row(y));
    }
}

// Rows y0 ... y1 - 1 of out: op over the (2 radius + 1) square of in (SquarePassRows).
[[maybe_unused]] void SquareRows(const CMaskImage& in, MaskOp op, int radius, int y0, int y1,
                                 BYTE* pColumns, CMaskImage& out) {
    if (op == MaskOp::Min) {
        SquareRowsOf<MaskOp::Min>(in, radius, y0, y1, pColumns, out);
    } else {
        SquareRowsOf<MaskOp::Max>(in, radius, y0, y1, pColumns, out);
    }
}

}  // namespace
