#include "imaging/MaskMorphology.h"

#include <algorithm>
#include <cassert>

#include "imaging/MaskImage.h"

namespace {

enum class Op { Min, Max };

template <Op OP>
BYTE Take(BYTE a, BYTE b) {
    return OP == Op::Min ? std::min(a, b) : std::max(a, b);
}

// One row pass: out(x) is OP over in(x - radius ... x + radius), columns clamped to the row.
template <Op OP>
void RowPass(const CMaskImage& in, int radius, CMaskImage& out) {
    const int width = in.GetWidth();
    for (int y = 0; y < in.GetHeight(); ++y) {
        const BYTE* pIn = in.Row(y);
        BYTE* pOut = out.Row(y);
        for (int x = 0; x < width; ++x) {
            BYTE v = pIn[x];
            for (int k = 1; k <= radius; ++k) {
                v = Take<OP>(v, pIn[std::max(x - k, 0)]);
                v = Take<OP>(v, pIn[std::min(x + k, width - 1)]);
            }
            pOut[x] = v;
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

// A square pass in place, through scratch.
template <Op OP>
void SquareInPlace(CMaskImage& mask, CMaskImage& scratch) {
    RowPass<OP>(mask, 1, scratch);
    ColumnPass<OP>(scratch, 1, mask);
}

}  // namespace

void DilateMask(const CMaskImage& mask, int radius, CMaskImage& scratch, CMaskImage& out) {
    assert(radius >= 0 && &mask != &out);
    Fit(mask, scratch);
    Fit(mask, out);
    RowPass<Op::Max>(mask, radius, scratch);
    ColumnPass<Op::Max>(scratch, radius, out);
}

void OpenCloseMask(CMaskImage& mask, CMaskImage& scratch) {
    Fit(mask, scratch);
    SquareInPlace<Op::Min>(mask, scratch);
    SquareInPlace<Op::Max>(mask, scratch);
    SquareInPlace<Op::Max>(mask, scratch);
    SquareInPlace<Op::Min>(mask, scratch);
}
