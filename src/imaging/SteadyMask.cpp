// SPDX-License-Identifier: GPL-2.0-or-later
#include "imaging/SteadyMask.h"

#include <algorithm>
#include <cassert>

#include "imaging/FigureMask.h"
#include "imaging/MaskMorphology.h"

namespace {

// The neighbourhood kept from the gain and the adaptation: 5x5.
constexpr int NEAR_RADIUS = 2;

}  // namespace

void CSteadyMask::Forget() {
    m_haveNear = false;
}

void CSteadyMask::Reset(const CDib& background) {
    m_model.SetFrom(background);
    Forget();
}

int CSteadyMask::AddGrabFrame(const CDib& frame, CDib& background) {
    if (m_model.AddGrabFrame(frame, background) == 0) {
        return 0;
    }
    Forget();
    return 1;
}

int CSteadyMask::FinishGrab(CDib& background) {
    if (m_model.FinishGrab(background) == 0) {
        return 0;
    }
    Forget();
    return 1;
}

const CMaskImage& CSteadyMask::Update(const CDib& frame, CDib& background, double threshold,
                                      const SteadyOptions& options) {
    const int width = m_model.GetWidth();
    const int height = m_model.GetHeight();
    assert(frame.GetWidth() == width && frame.GetHeight() == height);
    if (m_figure.GetWidth() != width || m_figure.GetHeight() != height) {
        m_raw.Resize(width, height);
        m_figure.Resize(width, height);
        m_near.Resize(width, height);
        m_scratch.Resize(width, height);
        m_haveNear = false;
    }
    if (!m_haveNear) {
        std::fill(m_near.Bits(), m_near.Bits() + static_cast<std::size_t>(width) * height, 0);
    }
    const bool gained = options.gain != GainCompensation::Off;
    if (gained) {
        m_gain.Estimate(frame, m_model.Mean(), m_near, options.gain == GainCompensation::Blocks);
    }
    MakeFigureMask(frame, m_model, gained ? &m_gain : nullptr, static_cast<float>(threshold),
                   options.shadows, m_rowGains, m_raw, m_figure);
    if (options.cleanMask) {
        OpenCloseMask(m_figure, m_scratch);
    }
    if (gained || options.adaptRate > 0) {
        // Figure or raw: the raw mask holds every figure pixel but those the cleaning added.
        BYTE* pRaw = m_raw.Bits();
        const BYTE* pFigure = m_figure.Bits();
        for (std::size_t p = 0; p < static_cast<std::size_t>(width) * height; ++p) {
            pRaw[p] |= pFigure[p];
        }
        DilateMask(m_raw, NEAR_RADIUS, m_scratch, m_near);
        m_haveNear = true;
    }
    if (options.adaptRate > 0) {
        m_model.Adapt(frame, m_near, options.adaptRate, background);
    }
    return m_figure;
}
