// SPDX-License-Identifier: GPL-2.0-or-later
// The compositing row kernels, one table per instruction-set level. Each level's rows live in a
// file and namespace of their own (CompositePortable.cpp, CompositeSse41.cpp,
// CompositeAvx2.cpp, CompositeAvx512.cpp); the wide files are compiled for their instruction
// set, so nothing in them may run before the level has been checked. Composite.cpp asks for
// the table of the level in use once per call and runs its rows; a wide row hands the pixels
// its steps do not fill, and thresholds it cannot decide, to the next narrower table.
//
// Nothing here defines code: a function shared by the portable and the wide files could be
// compiled for a wide instruction set in one of them and called from portable code.
#pragma once

#include "platform/Cpu.h"
#include "platform/WinTypes.h"

// What a foreground pixel becomes: the even mix of the background and the tint
// (CompositeTint) or of the background and the frame (CompositeBlend).
enum class CompositePaint { TINT = 0, BLEND = 1 };

// One row: the pixel bytes of frame, background and output (filler bytes excluded) and the
// decision's limit. The output may be the frame or the background itself.
struct CompositeRowJob {
    const BYTE* pFrame;
    const BYTE* pBack;
    BYTE* pOut;
    int pixels;
    int limit;  // foreground when the distance is greater
    RGBTRIPLE tint;
};

using CompositeRowKernel = void (*)(const CompositeRowJob&);

// Every row of every table gives the bytes of the per-pixel rule for every limit and width.
struct CompositeKernels {
    const char* name;           // "portable", "sse41", "avx2" or "avx512vbmi"
    int step;                   // the pixels one step of its widest loop takes
    CompositeRowKernel row[2];  // indexed by CompositePaint
};

// The table of the widest kernels a processor of that level (with or without the AVX-512 byte
// permutes) runs, capped at the tables this build has: an AVX-512 level without VBMI takes the
// AVX2 table, and a build for another processor family has the portable one only.
const CompositeKernels& CompositeKernelsFor(CpuLevel level, bool vbmi);
// The table of the imaging level in use (ImagingKernelLevel()), the one the operations run.
const CompositeKernels& ImagingCompositeKernels();

// The same job for the row's pixels from done on.
CompositeRowJob RestOfRow(const CompositeRowJob& job, int done);

namespace composite_portable {
extern const CompositeKernels KERNELS;
}  // namespace composite_portable

#if defined(__x86_64__) || defined(__i386__)
namespace composite_sse41 {
extern const CompositeKernels KERNELS;
}  // namespace composite_sse41

namespace composite_avx2 {
extern const CompositeKernels KERNELS;
}  // namespace composite_avx2

namespace composite_avx512 {
extern const CompositeKernels KERNELS;
}  // namespace composite_avx512
#endif
