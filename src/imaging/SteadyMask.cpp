// SPDX-License-Identifier: GPL-2.0-or-later
#include "imaging/SteadyMask.h"

#include <algorithm>
#include <cassert>

#include "imaging/FigureMask.h"
#include "imaging/MaskBits.h"
#include "imaging/MaskMorphology.h"

namespace {

// The neighbourhood kept from the gain and the adaptation: 5x5.
constexpr int NEAR_RADIUS = 2;
// Rows decided a step: a band's means, noise, frame and background rows, and the rows the
// later steps lag behind, stay within a core's second-level cache at 1920 pixels a row.
constexpr int BAND_ROWS = 8;
// The masks only the band steps read (raw and decided, and every mask's bits) keep their
// last rows alone: a band and the rows the later steps lag behind (at most 2 + 8 + 6 rows) fit, so
// they stay in the cache rather than go out to memory at every frame.
constexpr int RING_ROWS = 32;
static_assert(RING_ROWS >= 2 * BAND_ROWS + 2 * 3 + 2 + 1);

// How many rows of a square pass of radius are ready when its input has inputRows: all when
// the input is complete, else those whose window lies inside the rows done.
int ReadyRows(int inputRows, int radius, int height) {
    return inputRows >= height ? height : std::max(inputRows - radius, 0);
}

}  // namespace

void CSteadyMask::Forget() {
    m_haveNear = false;
    m_haveSampleMeans = false;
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
                                      const SteadyOptions& options, CSteadyRowsSink* sink) {
    const int width = m_model.GetWidth();
    const int height = m_model.GetHeight();
    assert(frame.GetWidth() == width && frame.GetHeight() == height);
    if (m_figure.GetWidth() != width || m_figure.GetHeight() != height) {
        m_figure.Resize(width, height);
        m_near.Resize(width, height);
        for (CMaskImage* mask : {&m_raw, &m_decided, &m_nearRows}) {
            mask->ResizeRing(width, height, RING_ROWS);
        }
        for (CMaskBits* bits : {&m_rawBits, &m_decidedBits, &m_openedBits, &m_closedBits,
                                &m_figureBits, &m_nearBits}) {
            bits->ResizeRing(width, height, RING_ROWS);
        }
        m_sampleMeans.resize(CGainEstimate::SampleValues(width, height));
        Forget();
    }
    const bool gained = options.gain != GainCompensation::Off;
    const bool keepNear = gained || options.adaptRate > 0;
    // Before its first pass the near mask reads as all background; without gain or
    // adaptation nothing reads it.
    if (keepNear && !m_haveNear) {
        std::fill(m_near.Bits(), m_near.Bits() + static_cast<std::size_t>(width) * height, 0);
    }
    if (gained) {
        const bool blocks = options.gain == GainCompensation::Blocks;
        if (m_haveSampleMeans) {
            m_gain.EstimateFromSamples(frame, m_sampleMeans.data(), m_near, blocks);
        } else {
            m_gain.Estimate(frame, m_model.Mean(), m_near, blocks);
        }
    }
    const CGainEstimate* gain = gained ? &m_gain : nullptr;
    PrepareFigureRows(width, gain, m_rowGains);
    const bool clean = options.cleanMask;
    // Without shadows the decision is the raw mask itself, which the cleaning reads: the
    // figure is added only to raw rows the opening no longer reads.
    CMaskImage& decided = clean ? (options.shadows ? m_decided : m_raw) : m_figure;
    // The bands run from the bottom row up, as the pictures and the model's planes keep their
    // rows, so the passes run at rising addresses. Each step's rows done so far count from the
    // bottom: rows height - count ... height - 1. The square windows are symmetric, so a step
    // whose input has inputRows done has ReadyRows of its own done in this direction too.
    const auto top = [height](int count) { return height - count; };
    int decidedRows = 0;
    int openedRows = 0;
    int closedRows = 0;
    int figureRows = 0;
    int nearRows = 0;
    int doneRows = 0;
    while (decidedRows < height) {
        const int newDecidedRows = std::min(decidedRows + BAND_ROWS, height);
        const int y0 = top(newDecidedRows);
        const int y1 = top(decidedRows);
        MakeFigureRows(frame, m_model, gain, static_cast<float>(threshold), options.shadows, y0, y1,
                       m_rowGains, m_raw, decided);
        decidedRows = newDecidedRows;
        // The morphology works on the masks' bits.
        if (clean || keepNear) {
            PackMaskRows(m_raw, y0, y1, m_rawBits);
        }
        if (clean && options.shadows) {
            PackMaskRows(m_decided, y0, y1, m_decidedBits);
        }
        int newFigureRows = decidedRows;
        if (clean) {
            // A 3x3 opening, then a 3x3 closing: the middle dilations make one 5x5 dilation.
            const CMaskBits& decidedBits = options.shadows ? m_decidedBits : m_rawBits;
            const int opened = ReadyRows(decidedRows, 1, height);
            BitSquarePassRows(decidedBits, MaskOp::Min, 1, top(opened), top(openedRows), m_rowWords,
                              m_openedBits);
            openedRows = opened;
            const int closed = ReadyRows(openedRows, 2, height);
            BitSquarePassRows(m_openedBits, MaskOp::Max, 2, top(closed), top(closedRows),
                              m_rowWords, m_closedBits);
            closedRows = closed;
            newFigureRows = ReadyRows(closedRows, 1, height);
            BitSquarePassRows(m_closedBits, MaskOp::Min, 1, top(newFigureRows), top(figureRows),
                              m_rowWords, m_figureBits);
            UnpackMaskRows(m_figureBits, top(newFigureRows), top(figureRows), m_figure);
            // Figure or raw: the raw mask holds every figure pixel but those the cleaning
            // added (without the cleaning, the figure is the raw mask or a part of it).
            if (keepNear) {
                OrMaskRows(m_figureBits, top(newFigureRows), top(figureRows), m_rawBits);
            }
        }
        figureRows = newFigureRows;
        if (keepNear) {
            const int newNearRows = ReadyRows(figureRows, NEAR_RADIUS, height);
            BitSquarePassRows(m_rawBits, MaskOp::Max, NEAR_RADIUS, top(newNearRows), top(nearRows),
                              m_rowWords, m_nearBits);
            if (options.adaptRate > 0) {
                UnpackMaskRows(m_nearBits, top(newNearRows), top(nearRows), m_nearRows);
                m_model.AdaptRows(frame, m_nearRows, options.adaptRate, top(newNearRows),
                                  top(nearRows), background);
            }
            // The next frame's gain reads its rows of the near pixels from the whole mask, and
            // the means of its samples as they are now.
            for (int y = top(newNearRows); y < top(nearRows); ++y) {
                if (gained && CGainEstimate::SamplesRow(y)) {
                    UnpackMaskRows(m_nearBits, y, y + 1, m_near);
                    CGainEstimate::CopySampleRow(y, m_model.MeanRow(y), width,
                                                 m_sampleMeans.data());
                }
            }
            nearRows = newNearRows;
        }
        // A row is done with its figure, and with its adaptation when the background adapts.
        const int newDoneRows = options.adaptRate > 0 ? nearRows : figureRows;
        if (sink != nullptr && newDoneRows > doneRows) {
            sink->RowsDone(top(newDoneRows), top(doneRows));
        }
        doneRows = newDoneRows;
    }
    m_haveNear = m_haveNear || keepNear;
    // Without a gain the adaptation moves the means past the copies.
    m_haveSampleMeans = gained;
    return m_figure;
}
