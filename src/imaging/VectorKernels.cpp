/*
 * Answers which vector instruction sets the processor has, from one detection kept for the whole
 * run, and holds two atomic switches that can change at any time. The AVX-512 switch is part of
 * the three 512-bit answers. The general switch is only stored and returned: the CpuHas functions
 * ignore it, so a caller has to ask VectorKernelsEnabled as well.
 */
#include "imaging/VectorKernels.h"

#include <atomic>

namespace {

std::atomic<bool> g_vectorKernelsEnabled{true};
std::atomic<bool> g_avx512Enabled{true};

#if defined(__x86_64__) || defined(__i386__)
struct CpuFeatures {
    CpuFeatures() {
        __builtin_cpu_init();
        avx = __builtin_cpu_supports("avx") != 0;
        avx2 = __builtin_cpu_supports("avx2") != 0;
        avx512 = __builtin_cpu_supports("avx512f") != 0;
        // Each 512-bit flag includes the one before it, so testing the highest one a kernel needs
        // is enough.
        avx512Bw = avx512 && __builtin_cpu_supports("avx512bw") != 0 &&
                   __builtin_cpu_supports("avx512vl") != 0;
        avx512Vbmi = avx512Bw && __builtin_cpu_supports("avx512vbmi") != 0;
        sse41 = __builtin_cpu_supports("sse4.1") != 0;
    }
    bool avx = false;
    bool avx2 = false;
    bool avx512 = false;
    bool avx512Bw = false;
    bool avx512Vbmi = false;
    bool sse41 = false;
};
#else
struct CpuFeatures {
    bool avx = false;
    bool avx2 = false;
    bool avx512 = false;
    bool avx512Bw = false;
    bool avx512Vbmi = false;
    bool sse41 = false;
};
#endif

const CpuFeatures& Cpu() {
    // Detected at the first call; C++ runs this initialisation once even when several threads
    // arrive together.
    static const CpuFeatures features;
    return features;
}

}  // namespace

void SetVectorKernelsEnabled(bool enabled) {
    g_vectorKernelsEnabled = enabled;
}
bool VectorKernelsEnabled() {
    return g_vectorKernelsEnabled;
}
bool CpuHasAvx() {
    return Cpu().avx;
}
bool CpuHasAvx2() {
    return Cpu().avx2;
}
void SetAvx512Enabled(bool enabled) {
    g_avx512Enabled = enabled;
}
bool CpuHasAvx512() {
    return g_avx512Enabled && Cpu().avx512;
}
bool CpuHasAvx512Bw() {
    return g_avx512Enabled && Cpu().avx512Bw;
}
bool CpuHasAvx512Vbmi() {
    return g_avx512Enabled && Cpu().avx512Vbmi;
}
bool CpuHasSse41() {
    return Cpu().sse41;
}
