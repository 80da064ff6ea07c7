// SPDX-License-Identifier: GPL-2.0-or-later
#include "imaging/ResampleKernels.h"

#include <cassert>

#include "imaging/KernelLevel.h"

// Maps an instruction-set level to its kernel table, with the portable table serving lower levels
// and builds other than x86-64.
const ResampleKernels& ResampleKernelsFor(CpuLevel level) {
    assert(level <= Cpu().level);
#if defined(__x86_64__)
    // Highest level first, since Avx512 would also pass the Avx2 test.
    if (level >= CpuLevel::Avx512) {
        return resample_avx512::Kernels();
    }
    if (level >= CpuLevel::Avx2) {
        return resample_avx2::Kernels();
    }
#endif
    return resample_portable::Kernels();
}

const ResampleKernels& ActiveResampleKernels() {
    return ResampleKernelsFor(ImagingKernelLevel());
}
