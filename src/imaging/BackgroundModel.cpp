// SPDX-License-Identifier: GPL-2.0-or-later
#include "imaging/BackgroundModel.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>

#include "imaging/MaskImage.h"
#include "imaging/SteadyKernels.h"

namespace {

// The noise's factor: a distance of a live frame to an N-frame mean has the expectation
// (sum of the channel variances) x (1 + 1/N); six times that is rarely reached by noise.
constexpr float NOISE_FACTOR = 6.0f;

// The noise term's largest value: the limit never exceeds 4 x 10000.
constexpr double NOISE_HELD = 65535.0;

// A mean in 1/256 of a level rounded to the nearest level (halves up); at most 65280, so the
// sum stays in 16 bits' range of an int.
BYTE MeanToByte(unsigned mean) {
    return static_cast<BYTE>((mean + CBackgroundModel::MEAN_ONE / 2) / CBackgroundModel::MEAN_ONE);
}

}  // namespace

void CBackgroundModel::Size(int width, int height) {
    if (width == m_width && height == m_height) {
        return;
    }
    const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    m_width = width;
    m_height = height;
    m_mean.assign(3 * pixels, 0);
    m_noise.assign(pixels, 0);
}

void CBackgroundModel::SetFrom(const CDib& picture) {
    m_grabTarget = 0;
    if (!picture.HoldsPixels()) {
        return;
    }
    Size(picture.GetWidth(), picture.GetHeight());
    for (int y = 0; y < m_height; ++y) {
        const BYTE* pRow = picture.GetRow(y);
        std::uint16_t* pMean = m_mean.data() + 3 * RowPlace(y);
        for (int k = 0; k < 3 * m_width; ++k) {
            pMean[k] = static_cast<std::uint16_t>(pRow[k] * MEAN_ONE);
        }
    }
    std::fill(m_noise.begin(), m_noise.end(), std::uint16_t{0});
    m_hasNoise = false;
}

void CBackgroundModel::BeginGrab(int frames) {
    assert(frames >= 1);
    m_grabTarget = frames;
    m_grabCount = 0;
}

int CBackgroundModel::AddGrabFrame(const CDib& frame, CDib& background) {
    assert(Grabbing());
    if (!frame.HoldsPixels()) {
        return 0;
    }
    const int width = frame.GetWidth();
    const int height = frame.GetHeight();
    const std::size_t values =
        3 * static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    if (m_grabCount == 0 || m_sum.size() != values || width != m_width || height != m_height) {
        Size(width, height);
        m_sum.assign(values, 0);
        m_sumSquares.assign(values, 0);
        m_grabCount = 0;
    }
    for (int y = 0; y < height; ++y) {
        const BYTE* pRow = frame.GetRow(y);
        std::uint32_t* pSum = m_sum.data() + 3 * RowPlace(y);
        std::uint32_t* pSquares = m_sumSquares.data() + 3 * RowPlace(y);
        for (int k = 0; k < 3 * width; ++k) {
            const std::uint32_t v = pRow[k];
            pSum[k] += v;
            pSquares[k] += v * v;
        }
    }
    if (++m_grabCount < m_grabTarget) {
        return 0;
    }
    CompleteGrab(background);
    return 1;
}

int CBackgroundModel::FinishGrab(CDib& background) {
    if (!Grabbing()) {
        return 0;
    }
    if (m_grabCount == 0) {
        m_grabTarget = 0;
        return 0;
    }
    CompleteGrab(background);
    return 1;
}

void CBackgroundModel::CompleteGrab(CDib& background) {
    const int width = m_width;
    const int height = m_height;
    const std::size_t values = m_sum.size();
    // Mean and population variance of each channel, in double: n x sumSquares - sum^2 is
    // exact below 2^53. The mean and the noise term are rounded to their units (halves up).
    const double n = m_grabCount;
    const double noiseScale = NOISE_FACTOR * (1.0 + 1.0 / n);
    for (std::size_t p = 0; p < values / 3; ++p) {
        double variance = 0.0;
        for (std::size_t c = 0; c < 3; ++c) {
            const double sum = m_sum[3 * p + c];
            m_mean[3 * p + c] = static_cast<std::uint16_t>(std::floor(sum * MEAN_ONE / n + 0.5));
            variance += (n * m_sumSquares[3 * p + c] - sum * sum) / (n * n);
        }
        m_noise[p] = static_cast<std::uint16_t>(
            std::min(std::floor(noiseScale * variance + 0.5), NOISE_HELD));
    }
    m_hasNoise = m_grabCount > 1;
    m_grabTarget = 0;
    if (background.GetWidth() != width || background.GetHeight() != height ||
        !background.HoldsPixels()) {
        background.Create(width, height);
    }
    for (int y = 0; y < height; ++y) {
        BYTE* pRow = background.GetRow(y);
        const std::uint16_t* pMean = MeanRow(y);
        for (int k = 0; k < 3 * width; ++k) {
            pRow[k] = MeanToByte(pMean[k]);
        }
    }
}

void CBackgroundModel::Adapt(const CDib& frame, const CMaskImage& keep, int rate,
                             CDib& background) {
    AdaptRows(frame, keep, rate, 0, m_height, background);
}

void CBackgroundModel::AdaptRows(const CDib& frame, const CMaskImage& keep, int rate, int y0,
                                 int y1, CDib& background) {
    assert(rate >= 1 && keep.GetWidth() == m_width && keep.GetHeight() == m_height);
    assert(0 <= y0 && y0 <= y1 && y1 <= m_height);
    // A kept pixel takes a step of 0, which leaves its mean exactly as it was, and its bytes
    // too: they are always the mean rounded. So each row runs as one loop over its values, in
    // vectors (SteadyKernels.h): in 16 bits, the rounded product of half the difference (in
    // 1/256 of a level, its last bit dropped) and 65536 / rate. A step of less than half a unit
    // leaves the mean where it is: at rate R the mean comes to within about R / 512 of a level
    // of a still picture (1/32 at the steady set's 16). The means stay within 0 ... 255 levels
    // (they only ever move towards byte values).
    const std::int16_t step = AdaptStep(rate);
    const SteadyKernels& kernels = ImagingSteadyKernels();
    // Bottom row first: the planes and the pictures then run at rising addresses alike.
    for (int y = y1 - 1; y >= y0; --y) {
        kernels.adaptRow(frame.GetRow(y), keep.Row(y), step, m_width,
                         m_mean.data() + 3 * RowPlace(y), background.GetRow(y));
    }
}
