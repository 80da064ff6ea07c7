#include "imaging/VectorKernels.h"

#include <atomic>

namespace {

std::atomic<bool> g_vectorKernelsEnabled{true};

#if defined(__x86_64__) || defined(__i386__)
struct CpuFeatures {
    CpuFeatures() {
        __builtin_cpu_init();
        avx = __builtin_cpu_supports("avx") != 0;
        sse41 = __builtin_cpu_supports("sse4.1") != 0;
    }
    bool avx = false;
    bool sse41 = false;
};
#else
struct CpuFeatures {
    bool avx = false;
    bool sse41 = false;
};
#endif

const CpuFeatures& Cpu() {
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
bool CpuHasSse41() {
    return Cpu().sse41;
}
