// SPDX-License-Identifier: GPL-2.0-or-later
// The instruction-set level whose kernels the imaging operations use: the processor's
// (platform/Cpu.h, capped by VELMORA_CPU) unless a test or the benchmark chose a lower one
// to compare the kernel tables of one machine with each other. Every level gives the same
// bytes.
#pragma once

#include "platform/Cpu.h"

CpuLevel ImagingKernelLevel();
// Chooses the level for the whole process; a level above the processor's is capped to it.
void SetImagingKernelLevel(CpuLevel level);
// Whether the level in use has the AVX-512 byte permutes (VBMI).
bool ImagingHasAvx512Vbmi();
