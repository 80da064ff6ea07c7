// SPDX-License-Identifier: GPL-2.0-or-later
#include "imaging/FigureMask.h"

#include <algorithm>
#include <cassert>
#include <cstdint>

#include "imaging/BackgroundModel.h"
#include "imaging/GainEstimate.h"
#include "imaging/MaskImage.h"
#include "imaging/ShadowTest.h"
#include "imaging/SteadyKernels.h"

namespace {

// The 16-bit mean's unit in levels: a power of two.
constexpr float MEAN_TO_LEVELS = 1.0f / CBackgroundModel::MEAN_ONE;

}  // namespace

void PrepareFigureRows(int width, const CGainEstimate* gain, std::vector<float>& rowGains) {
    // The gains of each value of a row, over the mean's unit (a power of two, so exactly: the
    // product with the 16-bit mean is then in levels): cell gains come a row at a time; a global
    // gain (or none) is the same three values for every pixel, laid out once.
    const std::size_t values = 3 * static_cast<std::size_t>(width);
    rowGains.resize(2 * values);
    if (gain == nullptr || !gain->PerPixel()) {
        const float one[3] = {1.0f, 1.0f, 1.0f};
        const float* g = gain == nullptr ? one : gain->Global();
        for (std::size_t k = 0; k < values; ++k) {
            rowGains[k] = g[k % 3] * MEAN_TO_LEVELS;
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
    const SteadyKernels& kernels = ImagingSteadyKernels();
    // Bottom row first: the model's planes and the pictures then run at rising addresses alike.
    for (int y = y1 - 1; y >= y0; --y) {
        const BYTE* __restrict pFrame = frame.GetRow(y);
        const std::uint16_t* __restrict pMean = model.MeanRow(y);
        const std::uint16_t* __restrict pNoise = model.NoiseRow(y);
        BYTE* pRaw = raw.Row(y);
        BYTE* pFigure = figure.Row(y);
        if (perPixel) {
            gain->RowGains(y, pGain);
            for (std::size_t k = 0; k < values; ++k) {
                pGain[k] *= MEAN_TO_LEVELS;
            }
        }
        kernels.decideRow(pFrame, pMean, pNoise, pGain, threshold, high, width, pSquares, pRaw);
        const float* __restrict pGains = pGain;
        if (!shadows) {
            if (&figure != &raw) {
                std::copy(pRaw, pRaw + width, pFigure);
            }
            continue;
        }
        for (int x = 0; x < width; ++x) {
            const float bb = static_cast<float>(pMean[3 * x]) * pGains[3 * x];
            const float bg = static_cast<float>(pMean[3 * x + 1]) * pGains[3 * x + 1];
            const float br = static_cast<float>(pMean[3 * x + 2]) * pGains[3 * x + 2];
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
