// SPDX-License-Identifier: GPL-2.0-or-later
// The kernels of the fast scaling, one table per instruction set, chosen once per scaling by
// the level in use (KernelLevel.h). Every entry of every table gives the bytes of the literal
// double evaluation (WarpBilinear) for the rows and values it is handed; entries a table
// lacks are null, and the scaling then plans around them (no windows, no pairs, no halves,
// no rational mix: the double mix serves every row).
//
// A table's files are compiled for their instruction set only (ResampleKernelsAvx2.cpp,
// ResampleKernelsAvx512.cpp), each in a namespace of its own, and nothing in them runs unless
// the processor has that set. The portable table (ResampleKernelsPortable.cpp) runs anywhere.
#pragma once

#include <cstdint>
#include <string>

#include "imaging/RationalMix.h"
#include "imaging/ResamplePlan.h"
#include "platform/Cpu.h"
#include "platform/WinTypes.h"

// What the exact rational mix makes its whole numbers from.
enum class RationalTerms {
    Stored,     // the sums and slopes kept with each gathered row (makeHorizontal), for source
                // rows that several destination rows read
    FromBytes,  // the gathered left and right bytes, in the step itself
    FromPairs,  // rows gathered as pairs, by byte products in the step itself
};
inline constexpr int RATIONAL_TERMS = 3;

// One destination row's values from its gathered top row and, unless dy = 0, its bottom row.
using DoubleRowMixer = void (*)(const ValuePlan& plan, GatheredRow& top, GatheredRow* bottom,
                                double dy, BYTE* pOut);
// The same by the exact rational mix: b / Dy is the row weight (0 without a bottom row) and
// errorY the estimate of its error (RowErrorEstimate).
using RationalRowMixer = void (*)(const ValuePlan& plan, const RationalMix& mix,
                                  const GatheredRow& top, const GatheredRow* bottom, int b,
                                  double dy, std::int16_t errorY, BYTE* pOut);

struct ResampleKernels {
    const char* name;
    // Every weight zero: each pixel of the chunk is its left neighbour.
    void (*copyRow)(const ColumnChunk& chunk, const BYTE* pSource, BYTE* pOut);
    // The left and right neighbours of the chunk's columns, column by column.
    void (*gatherColumns)(const ColumnChunk& chunk, const BYTE* pSource, BYTE* pLeft, BYTE* pRight);
    // The same as pairs (GatheredRow::pairs); null where no kernel reads pairs.
    void (*gatherPairs)(const ColumnChunk& chunk, const BYTE* pSource, BYTE* pPairs);
    // Whether columns gathered one by one (no windows) are gathered as pairs, for the rational
    // mix at any scaling and for the mix of quarters where every row takes it.
    bool columnsAsPairs;
    // Gathering by windows of 128 source bytes (RunPlan::window); null where there are none.
    // Without pRight only the left neighbours are gathered. pAhead: the source row read next,
    // asked for on the way, or null.
    void (*gatherWindows)(const RunPlan& plan, const BYTE* pSource, BYTE* pLeft, BYTE* pRight,
                          const BYTE* pAhead);
    void (*gatherPairWindows)(const RunPlan& plan, const BYTE* pSource, BYTE* pPairs,
                              const BYTE* pAhead);
    // Every dx zero and dy = 1/2, by the windows of both rows.
    void (*mixHalfColumns)(const RunPlan& plan, const BYTE* pTop, const BYTE* pBottom, BYTE* pOut,
                           const BYTE* pAhead);
    // Every dx 0 or 1/2 and dy 0 (bottom null) or 1/2; null where there is none.
    void (*mixHalves)(const HalfWeights& halves, int values, const GatheredRow& top,
                      const GatheredRow* bottom, BYTE* pOut);
    // Every column weight a multiple of 1/4 and dy = b / 8; null where there is none.
    void (*mixQuarters)(const ValuePlan& plan, const GatheredRow& top, const GatheredRow* bottom,
                        int b, BYTE* pOut);
    // The sums and slopes a row keeps for RationalTerms::Stored (made once, then kept).
    void (*makeHorizontal)(const ValuePlan& plan, const RationalMix& mix, GatheredRow& row);
    // By the terms, then without (0) and with (1) a bottom row; all null where there is none.
    RationalRowMixer mixRational[RATIONAL_TERMS][2];
    // The double mix, of rows read by one destination row each and of rows several read.
    DoubleRowMixer mixDouble;
    DoubleRowMixer mixDoubleShared;
};

// The table of that level (at most the processor's).
const ResampleKernels& ResampleKernelsFor(CpuLevel level);
// The table the imaging operations use now (ImagingKernelLevel).
const ResampleKernels& ActiveResampleKernels();

// Each level's own table.
namespace resample_portable {
const ResampleKernels& Kernels();
}
namespace resample_avx2 {
const ResampleKernels& Kernels();
}
namespace resample_avx512 {
const ResampleKernels& Kernels();
}
