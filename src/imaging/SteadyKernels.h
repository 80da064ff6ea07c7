// SPDX-License-Identifier: GPL-2.0-or-later
// SteadyKernels: the steady chain's per-value row work of one instruction set, for the
// rows the figure mask decides and the background model adapts. Every set gives the same
// bytes: the float work is the same operations in the same order (no fused multiply-add),
// the integer work exact.
#pragma once

#include <cstdint>

#include "imaging/MaskMorphology.h"
#include "platform/Cpu.h"
#include "platform/WinTypes.h"

struct SteadyKernels {
    const char* name;
    // The decision of one row of width pixels: a pixel is raw (1) when its squared distance
    // to the gained mean exceeds its limit, clamp(noise, threshold, high), else 0. The
    // distance is the sum (red + green) + blue of the squared channel differences
    // frame - mean x gain, in float; pGains are the gains over the mean's unit, three a pixel.
    // pSquares is scratch of 3 x width floats.
    void (*decideRow)(const BYTE* __restrict pFrame, const std::uint16_t* __restrict pMean,
                      const std::uint16_t* __restrict pNoise, const float* __restrict pGains,
                      float threshold, float high, int width, float* __restrict pSquares,
                      BYTE* __restrict pRaw);
    // The adaptation of one row of width pixels: each 16-bit mean (1/256 of a level) of a
    // pixel whose keep byte is 0 moves by round(((frame x 128) - (mean >> 1)) x step / 32768),
    // the product's halves rounded up, and background becomes the new mean rounded to a level
    // (halves up). A kept pixel's means and bytes stay as they are.
    void (*adaptRow)(const BYTE* __restrict pFrame, const BYTE* __restrict pKeep, std::int16_t step,
                     int width, std::uint16_t* __restrict pMean, BYTE* __restrict pBack);
    // One row of the masked composite (MaskedComposite.h): out = mask ? (back + x) / 2 rounded
    // down : back, value by value, for width pixels; x is the frame's row, or with repeatX
    // a pattern of REPEAT_PIXELS pixels (the tint) that repeats along the row. Each value is
    // read before it is written, so out may be back or x itself.
    void (*compositeRow)(const BYTE* pBack, const BYTE* pX, bool repeatX, const BYTE* pMask,
                         int width, BYTE* pOut);
    static constexpr int REPEAT_PIXELS = 16;
    // Rows y0 ... y1 - 1 of a square pass of the morphology (SquarePassRows); pColumns is
    // scratch of the width.
    void (*squareRows)(const CMaskImage& in, MaskOp op, int radius, int y0, int y1, BYTE* pColumns,
                       CMaskImage& out);
};

#if defined(__x86_64__) || defined(__i386__)
namespace steady_avx2 {
extern const SteadyKernels KERNELS;
}
#endif

// The kernels of a level (the widest one the level allows), and of the level in use.
const SteadyKernels& SteadyKernelsFor(CpuLevel level);
const SteadyKernels& ImagingSteadyKernels();

// The steps of the adaptation at rate (2 ... 1024): 65536 / rate rounded, at most 32767.
std::int16_t AdaptStep(int rate);
