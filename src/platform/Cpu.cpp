// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/Cpu.h"

#include <sched.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// In the order of CpuLevel's values: CpuLevelName indexes this table with a level and
// ParseCpuLevel turns an index back into one.
constexpr const char* CPU_LEVEL_NAMES[] = {"portable", "sse41", "avx2", "avx512"};

CpuFeatures DetectCpuFeatures() {
    CpuFeatures features;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    // Each level requires the one below it and its companion instructions, so a processor with
    // AVX2 but no FMA stays at sse41. That lets levels be compared as plain numbers.
    const bool sse41 =
        __builtin_cpu_supports("sse4.1") != 0 && __builtin_cpu_supports("ssse3") != 0;
    const bool avx2 = sse41 && __builtin_cpu_supports("avx") != 0 &&
                      __builtin_cpu_supports("avx2") != 0 && __builtin_cpu_supports("fma") != 0 &&
                      __builtin_cpu_supports("bmi2") != 0;
    const bool avx512 = avx2 && __builtin_cpu_supports("avx512f") != 0 &&
                        __builtin_cpu_supports("avx512bw") != 0 &&
                        __builtin_cpu_supports("avx512vl") != 0;
    if (avx512) {
        features.level = CpuLevel::Avx512;
        // VBMI is a flag beside the level, since a processor can reach Avx512 without it.
        features.avx512Vbmi = __builtin_cpu_supports("avx512vbmi") != 0;
    } else if (avx2) {
        features.level = CpuLevel::Avx2;
    } else if (sse41) {
        features.level = CpuLevel::Sse41;
    }
#endif
    return features;
}

CpuFeatures CappedByEnvironment(const CpuFeatures& features) {
    const char* text = std::getenv("VELMORA_CPU");
    if (text == nullptr || *text == '\0') {
        return features;
    }
    CpuLevel cap = CpuLevel::Portable;
    if (!ParseCpuLevel(text, cap)) {
        // A mistyped cap must not pass for the processor's own level unnoticed.
        std::fprintf(stderr,
                     "velmora: VELMORA_CPU=%s is none of portable, sse41, avx2, avx512; "
                     "using the processor's %s kernels\n",
                     text, CpuLevelName(features.level));
        return features;
    }
    // The cap only lowers: avx512 asked for on an AVX2 processor still gives avx2.
    return CapCpuFeatures(features, cap);
}

}  // namespace

const CpuFeatures& Cpu() {
    // The environment is read at the first call only; changing VELMORA_CPU later has no effect.
    static const CpuFeatures features = CappedByEnvironment(DetectCpuFeatures());
    return features;
}

const char* CpuLevelName(CpuLevel level) {
    return CPU_LEVEL_NAMES[static_cast<int>(level)];
}

// The match is exact, case included, and level is left untouched when nothing matches.
bool ParseCpuLevel(const char* text, CpuLevel& level) {
    for (int i = 0; i < 4; ++i) {
        if (std::strcmp(text, CPU_LEVEL_NAMES[i]) == 0) {
            level = static_cast<CpuLevel>(i);
            return true;
        }
    }
    return false;
}

CpuFeatures CapCpuFeatures(const CpuFeatures& features, CpuLevel level) {
    if (static_cast<int>(features.level) <= static_cast<int>(level)) {
        return features;
    }
    // Reached only when the cap is below the detected level, hence below Avx512, so VBMI has to go
    // too. A cap equal to the level returned above with the flag kept.
    return CpuFeatures{level, false};
}

int ProcessorsAllowed() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof(allowed), &allowed) != 0) {
        // 0 means the count is unknown, not that no processor is allowed; Vp8LiveEncoder then
        // takes its full number of threads.
        return 0;
    }
    // Counts the processors in the calling thread's affinity mask, which can be fewer than the
    // machine has.
    return CPU_COUNT(&allowed);
}
