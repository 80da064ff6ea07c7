// SPDX-License-Identifier: GPL-2.0-or-later
#include "imaging/FigureMask.h"

#include <algorithm>
#include <cassert>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "imaging/BackgroundModel.h"
#include "imaging/GainEstimate.h"
#include "imaging/MaskImage.h"
#include "imaging/ShadowTest.h"

namespace {

// One row's decision: distance to the gained mean above the pixel's limit. The squared
// channel differences are taken value by value first (one loop over the row's values, which
// runs in vectors), then summed red, green, blue per pixel: (red + green) + blue, in that
// order, so that every build gives the same sums. With SSE2 (every x86-64) the sums take
// four pixels at a time, their twelve squares shuffled into a vector per channel; the
// pixels after the last four, and other processors, take the plain loop.
void DecideRow(const BYTE* __restrict pFrame, const float* __restrict pMean,
               const float* __restrict pNoise, const float* __restrict pGains, float threshold,
               float high, int width, float* __restrict pSquares, BYTE* __restrict pRaw) {
    for (int k = 0; k < 3 * width; ++k) {
        const float diff = static_cast<float>(pFrame[k]) - pMean[k] * pGains[k];
        pSquares[k] = diff * diff;
    }
    int x = 0;
#if defined(__SSE2__)
    const __m128 low4 = _mm_set1_ps(threshold);
    const __m128 high4 = _mm_set1_ps(high);
    for (; x + 4 <= width; x += 4) {
        const __m128 v0 = _mm_loadu_ps(pSquares + 3 * x);      // b0 g0 r0 b1
        const __m128 v1 = _mm_loadu_ps(pSquares + 3 * x + 4);  // g1 r1 b2 g2
        const __m128 v2 = _mm_loadu_ps(pSquares + 3 * x + 8);  // r2 b3 g3 r3
        const __m128 b12 = _mm_shuffle_ps(v1, v2, _MM_SHUFFLE(1, 1, 2, 2));
        const __m128 blue = _mm_shuffle_ps(v0, b12, _MM_SHUFFLE(2, 0, 3, 0));
        const __m128 g01 = _mm_shuffle_ps(v0, v1, _MM_SHUFFLE(0, 0, 1, 1));
        const __m128 g23 = _mm_shuffle_ps(v1, v2, _MM_SHUFFLE(2, 2, 3, 3));
        const __m128 green = _mm_shuffle_ps(g01, g23, _MM_SHUFFLE(2, 0, 2, 0));
        const __m128 r01 = _mm_shuffle_ps(v0, v1, _MM_SHUFFLE(1, 1, 2, 2));
        const __m128 red = _mm_shuffle_ps(r01, v2, _MM_SHUFFLE(3, 0, 2, 0));
        const __m128 d = _mm_add_ps(_mm_add_ps(red, green), blue);
        const __m128 limit = _mm_min_ps(_mm_max_ps(_mm_loadu_ps(pNoise + x), low4), high4);
        const int above = _mm_movemask_ps(_mm_cmpgt_ps(d, limit));
        pRaw[x] = static_cast<BYTE>(above & 1);
        pRaw[x + 1] = static_cast<BYTE>(above >> 1 & 1);
        pRaw[x + 2] = static_cast<BYTE>(above >> 2 & 1);
        pRaw[x + 3] = static_cast<BYTE>(above >> 3 & 1);
    }
#endif
    for (; x < width; ++x) {
        const float d = pSquares[3 * x + 2] + pSquares[3 * x + 1] + pSquares[3 * x];
        const float limit = std::min(std::max(pNoise[x], threshold), high);
        pRaw[x] = d > limit ? 1 : 0;
    }
}

}  // namespace

void PrepareFigureRows(int width, const CGainEstimate* gain, std::vector<float>& rowGains) {
    // The gains of each value of a row: cell gains come a row at a time; a global gain (or
    // none) is the same three values for every pixel, laid out once.
    const std::size_t values = 3 * static_cast<std::size_t>(width);
    rowGains.resize(2 * values);
    if (gain == nullptr || !gain->PerPixel()) {
        const float one[3] = {1.0f, 1.0f, 1.0f};
        const float* g = gain == nullptr ? one : gain->Global();
        for (std::size_t k = 0; k < values; ++k) {
            rowGains[k] = g[k % 3];
        }
    }
}

void MakeFigureRows(const CDib& frame, const CBackgroundModel& model, const CGainEstimate* gain,
                    float threshold, bool shadows, int y0, int y1, std::vector<float>& rowGains,
                    CMaskImage& raw, CMaskImage& figure) {
    const int width = model.GetWidth();
    assert(frame.GetWidth() == width && frame.GetHeight() == model.GetHeight());
    assert(raw.GetWidth() == width && figure.GetWidth() == width);
    const std::size_t values = 3 * static_cast<std::size_t>(width);
    assert(rowGains.size() == 2 * values);
    const bool perPixel = gain != nullptr && gain->PerPixel();
    float* pGain = rowGains.data();
    float* pSquares = rowGains.data() + values;
    // Float holds every distance of bytes (at most 195075) exactly, so without gain the
    // comparison is exact. The decision runs branch-free over the row, so that it runs in
    // vectors; the shadow test then looks again at the pixels above their limit.
    const float high = 4.0f * threshold;
    for (int y = y0; y < y1; ++y) {
        const BYTE* __restrict pFrame = frame.GetRow(y);
        const float* __restrict pMean = model.Mean() + 3 * static_cast<std::size_t>(y) * width;
        const float* __restrict pNoise = model.Noise() + static_cast<std::size_t>(y) * width;
        BYTE* __restrict pRaw = raw.Row(y);
        BYTE* __restrict pFigure = figure.Row(y);
        if (perPixel) {
            gain->RowGains(y, pGain);
        }
        DecideRow(pFrame, pMean, pNoise, pGain, threshold, high, width, pSquares, pRaw);
        const float* __restrict pGains = pGain;
        if (!shadows) {
            std::copy(pRaw, pRaw + width, pFigure);
            continue;
        }
        for (int x = 0; x < width; ++x) {
            const float bb = pMean[3 * x] * pGains[3 * x];
            const float bg = pMean[3 * x + 1] * pGains[3 * x + 1];
            const float br = pMean[3 * x + 2] * pGains[3 * x + 2];
            pFigure[x] = pRaw[x] != 0 && !IsCastShadow(pFrame[3 * x], pFrame[3 * x + 1],
                                                       pFrame[3 * x + 2], bb, bg, br)
                             ? 1
                             : 0;
        }
    }
}

void MakeFigureMask(const CDib& frame, const CBackgroundModel& model, const CGainEstimate* gain,
                    float threshold, bool shadows, std::vector<float>& rowGains, CMaskImage& raw,
                    CMaskImage& figure) {
    PrepareFigureRows(model.GetWidth(), gain, rowGains);
    MakeFigureRows(frame, model, gain, threshold, shadows, 0, model.GetHeight(), rowGains, raw,
                   figure);
}
