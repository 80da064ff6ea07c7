// SPDX-License-Identifier: GPL-2.0-or-later
#include "imaging/KernelLevel.h"

#include <atomic>

namespace {

std::atomic<CpuLevel>& ChosenLevel() {
    // Initialised at the first call, so static initialisers elsewhere can already ask for the
    // level.
    static std::atomic<CpuLevel> level{Cpu().level};
    return level;
}

}  // namespace

CpuLevel ImagingKernelLevel() {
    return ChosenLevel().load(std::memory_order_relaxed);
}

void SetImagingKernelLevel(CpuLevel level) {
    ChosenLevel().store(CapCpuFeatures(Cpu(), level).level, std::memory_order_relaxed);
}

bool ImagingHasAvx512Vbmi() {
    // Choosing a level below Avx512 makes this false even on a processor with VBMI.
    return ImagingKernelLevel() == CpuLevel::Avx512 && Cpu().avx512Vbmi;
}
