// SPDX-License-Identifier: GPL-2.0-or-later
// What the processor offers the program's vector kernels, asked once for the whole process.
//
// The features come in levels, each including the ones before it, so that a kernel table is
// chosen by one comparison. VELMORA_CPU=portable|sse41|avx2|avx512 in the environment caps
// the level reported (a higher value than the processor has changes nothing): it runs the
// program, its tests or its benchmark on the narrower kernels of a wider machine.
#pragma once

enum class CpuLevel {
    Portable = 0,  // no vector instructions beyond the compiler's baseline
    Sse41 = 1,     // SSE4.1 and SSSE3
    Avx2 = 2,      // AVX, AVX2, FMA and BMI2
    Avx512 = 3,    // AVX-512 F, BW and VL
};

struct CpuFeatures {
    CpuLevel level = CpuLevel::Portable;
    // Of Avx512 processors, those that also have the byte permutes (AVX-512 VBMI).
    bool avx512Vbmi = false;
};

// The processor's features, capped by VELMORA_CPU; the same answer for the whole process.
const CpuFeatures& Cpu();

// Whether the processor (as capped) has at least that level.
inline bool CpuHas(CpuLevel level) {
    return static_cast<int>(Cpu().level) >= static_cast<int>(level);
}

// The level's name as VELMORA_CPU spells it.
const char* CpuLevelName(CpuLevel level);
// The level VELMORA_CPU's text names; false for any other text.
bool ParseCpuLevel(const char* text, CpuLevel& level);
// The features capped at level.
CpuFeatures CapCpuFeatures(const CpuFeatures& features, CpuLevel level);

// The processors the calling thread may run on (its affinity, which a process started under
// taskset or a container's CPU limit narrows), or 0 when the system does not say.
int ProcessorsAllowed();
