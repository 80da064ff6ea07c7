// SPDX-License-Identifier: GPL-2.0-or-later
// The portable kernels of the scaling: every entry the other tables start from, and the only
// table where the processor has no AVX2.
#include <cstdint>
#include <cstring>

#include "imaging/Composite.h"
#include "imaging/ResampleKernels.h"
#include "imaging/ResampleScalar.h"

namespace resample_portable {
namespace {

void CopyRowPortable(const ColumnChunk& chunk, const BYTE* pSource, BYTE* pOut) {
    CopyRow(chunk, pSource, pOut);
}

void GatherColumnsPortable(const ColumnChunk& chunk, const BYTE* pSource, BYTE* pLeft,
                           BYTE* pRight) {
    GatherColumnsFrom(chunk, pSource, pLeft, pRight, 0);
}

// MixChannel for every value, from the gathered bytes. Without a bottom row dy is 0, and the
// bottom terms are signed zeros that change no bit: the top row stands in for it.
void MixRowDoublePortable(const ValuePlan& plan, GatheredRow& top, GatheredRow* bottom, double dy,
                          BYTE* pOut) {
    const BYTE* pTopRight = top.Right();
    const BYTE* pBottomLeft = bottom != nullptr ? bottom->left : top.left;
    const BYTE* pBottomRight = bottom != nullptr ? bottom->Right() : pTopRight;
    for (int v = 0; v < plan.values; ++v) {
        pOut[v] =
            MixChannel(top.left[v], pTopRight[v], pBottomLeft[v], pBottomRight[v], plan.dx[v], dy);
    }
}

}  // namespace

const ResampleKernels& Kernels() {
    static const ResampleKernels kernels{
        "portable",
        CopyRowPortable,
        GatherColumnsPortable,
        nullptr,
        false,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        {{nullptr, nullptr}, {nullptr, nullptr}, {nullptr, nullptr}},
        MixRowDoublePortable,
        MixRowDoublePortable,
    };
    return kernels;
}

}  // namespace resample_portable
