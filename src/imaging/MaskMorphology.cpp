// SPDX-License-Identifier: GPL-2.0-or-later
#include "imaging/MaskMorphology.h"

#include <algorithm>
#include <cassert>

#include "imaging/MaskImage.h"

namespace {

enum class Op { Min, Max };

// Mask bytes are 0 or 1: the minimum is the bitwise and, the maximum the bitwise or.
template <Op OP>
BYTE Take(BYTE a, BYTE b) {
    return static_cast<BYTE>(OP == Op::Min ? (a & b) : (a | b));
}

// One row pass: out(x) is OP over in(x - radius ... x + radius), columns clamped to the row.
// The columns whose window stays inside the row run as one loop per offset, which the
// compiler turns into vectors; the few at each end clamp.
template <Op OP>
void RowPass(const CMaskImage& in, int radius, CMaskImage& out) {
    const int width = in.GetWidth();
    const int inner = std::max(width - radius, radius);
    for (int y = 0; y < in.GetHeight(); ++y) {
        const BYTE* pIn = in.Row(y);
        BYTE* pOut = out.Row(y);
        for (int x = radius; x < inner; ++x) {
            pOut[x] = pIn[x];
        }
        for (int k = 1; k <= radius; ++k) {
            for (int x = radius; x < inner; ++x) {
                pOut[x] = Take<OP>(pOut[x], Take<OP>(pIn[x - k], pIn[x + k]));
            }
        }
        const auto clamped = [&](int x) {
            BYTE v = pIn[x];
            for (int k = 1; k <= radius; ++k) {
                v = Take<OP>(v, pIn[std::max(x - k, 0)]);
                v = Take<OP>(v, pIn[std::min(x + k, width - 1)]);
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
}

// One column pass: rows clamped to the picture.
template <Op OP>
void ColumnPass(const CMaskImage& in, int radius, CMaskImage& out) {
    const int width = in.GetWidth();
    const int height = in.GetHeight();
    for (int y = 0; y < height; ++y) {
        BYTE* pOut = out.Row(y);
        std::copy(in.Row(y), in.Row(y) + width, pOut);
        for (int k = 1; k <= radius; ++k) {
            const BYTE* pAbove = in.Row(std::max(y - k, 0));
            const BYTE* pBelow = in.Row(std::min(y + k, height - 1));
            for (int x = 0; x < width; ++x) {
                pOut[x] = Take<OP>(pOut[x], Take<OP>(pAbove[x], pBelow[x]));
            }
        }
    }
}

void Fit(const CMaskImage& mask, CMaskImage& other) {
    if (other.GetWidth() != mask.GetWidth() || other.GetHeight() != mask.GetHeight()) {
        other.Resize(mask.GetWidth(), mask.GetHeight());
    }
}

// A square pass of (2 radius + 1) pixels in place, through scratch.
template <Op OP>
void SquareInPlace(CMaskImage& mask, CMaskImage& scratch, int radius) {
    RowPass<OP>(mask, radius, scratch);
    ColumnPass<OP>(scratch, radius, mask);
}

}  // namespace

void DilateMask(const CMaskImage& mask, int radius, CMaskImage& scratch, CMaskImage& out) {
    assert(radius >= 0 && &mask != &out);
    Fit(mask, scratch);
    Fit(mask, out);
    RowPass<Op::Max>(mask, radius, scratch);
    ColumnPass<Op::Max>(scratch, radius, out);
}

// The opening's dilation and the closing's dilation make one 5x5 dilation: clamped windows
// compose, so the bytes are those of the two 3x3 passes.
void OpenCloseMask(CMaskImage& mask, CMaskImage& scratch) {
    Fit(mask, scratch);
    SquareInPlace<Op::Min>(mask, scratch, 1);
    SquareInPlace<Op::Max>(mask, scratch, 2);
    SquareInPlace<Op::Min>(mask, scratch, 1);
}
