// SPDX-License-Identifier: GPL-2.0-or-later
#include "imaging/Composite.h"

#include <cmath>

#include "imaging/CompositeKernels.h"
#include "imaging/KernelLevel.h"

namespace {

// The largest distance two pixels can have: three channel differences of 255, squared.
constexpr int MAX_DISTANCE = 3 * 255 * 255;

// Distances are whole numbers, so "d > threshold" is "d > floor(threshold)" for every finite
// threshold. The integer limit makes the per-pixel test exact without converting d.
int ForegroundLimit(double threshold) {
    if (std::isnan(threshold) || threshold >= MAX_DISTANCE) {
        return MAX_DISTANCE;  // no distance exceeds it: every pixel is background
    }
    if (threshold < 0.0) {
        return -1;  // every distance exceeds it
    }
    return static_cast<int>(std::floor(threshold));
}

// Runs the per-pixel decision over the pixel bytes of every row; filler bytes are skipped.
// Pixels are independent, so the rows go in the order the frame's store keeps them: the tick
// finds all three images cold, and rows taken at rising addresses form one stream that the
// processor reads ahead, where the top-first order of a bottom-up store stepped back a row at
// every row end and left each row's loads waiting (two and a half times as long, live).
template <CompositePaint PAINT>
void Composite(const CDib& frame, const CDib& background, CDib& output, double threshold,
               RGBTRIPLE tint) {
    if (!PrepareOutput(frame, background, output)) {
        return;
    }
    const int limit = ForegroundLimit(threshold);
    const CompositeRowKernel rowKernel = ImagingCompositeKernels().row[static_cast<int>(PAINT)];
    CompositeRowJob job{nullptr, nullptr, nullptr, frame.GetWidth(), limit, tint};
    const int height = frame.GetHeight();
    const bool bottomUp = height > 1 && frame.GetRow(height - 1) < frame.GetRow(0);
    for (int k = 0; k < height; ++k) {
        const int i = bottomUp ? height - 1 - k : k;
        job.pFrame = frame.GetRow(i);
        job.pBack = background.GetRow(i);
        job.pOut = output.GetRow(i);
        rowKernel(job);
    }
}

}  // namespace

BYTE ClampToByte(double value) {
    if (value > 255.0) {
        return 255;
    }
    if (!(value >= 0.0)) {  // below zero, or NaN
        return 0;
    }
    return static_cast<BYTE>(value);  // truncation toward zero
}

int SizeDiffers(const CDib& a, const CDib& b) {
    return a.GetWidth() != b.GetWidth() || a.GetHeight() != b.GetHeight() ? 1 : 0;
}

bool PrepareOutput(const CDib& frame, const CDib& background, CDib& output) {
    if (!frame.HoldsPixels() || SizeDiffers(frame, background) != 0) {
        return false;
    }
    // A background of the right size without readable rows never arises in the program;
    // leaving the output alone is the safe answer.
    if (!background.HoldsPixels()) {
        return false;
    }
    if (SizeDiffers(frame, output) != 0 || !output.HoldsPixels()) {
        output.AdoptFormat(frame);
    }
    return output.HoldsPixels();
}

void CompositeTint(const CDib& frame, const CDib& background, CDib& output, double threshold,
                   RGBTRIPLE tint) {
    Composite<CompositePaint::TINT>(frame, background, output, threshold, tint);
}

void CompositeBlend(const CDib& frame, const CDib& background, CDib& output, double threshold) {
    Composite<CompositePaint::BLEND>(frame, background, output, threshold, RGBTRIPLE{});
}

const CompositeKernels& CompositeKernelsFor(CpuLevel level, bool vbmi) {
#if defined(__x86_64__) || defined(__i386__)
    if (level == CpuLevel::Avx512 && vbmi) {
        return composite_avx512::KERNELS;
    }
    if (level >= CpuLevel::Avx2) {
        return composite_avx2::KERNELS;
    }
    if (level >= CpuLevel::Sse41) {
        return composite_sse41::KERNELS;
    }
#else
    static_cast<void>(level);
    static_cast<void>(vbmi);
#endif
    return composite_portable::KERNELS;
}

const CompositeKernels& ImagingCompositeKernels() {
    return CompositeKernelsFor(ImagingKernelLevel(), ImagingHasAvx512Vbmi());
}
