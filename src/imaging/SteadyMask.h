// SPDX-License-Identifier: GPL-2.0-or-later
// CSteadyMask: the figure mask of each frame under the steady options, and what it keeps
// from frame to frame: the background model (mean and noise of the grab), the gain estimate,
// the last mask and the pixels near the figure. One frame (Update): the gain is estimated on
// pixels away from the last frame's figure, the frame compared with the model (FigureMask.h),
// shadows left out, the mask cleaned, and the background adapted outside a 5x5 neighbourhood
// of both the figure and the raw above-threshold pixels. After the gain, the steps run a band
// of rows at a time from the bottom row up (the order of the pictures' and the model's stores),
// each step as far as the rows it needs are done, so a row's means are adapted while they are
// still in the cache from its decision, and the morphology works on masks of one bit a pixel;
// the bytes are those of the steps run one after the other over the whole picture. The stores
// are kept, so a frame of the same size allocates nothing.
#pragma once

#include <cstdint>
#include <vector>

#include "imaging/BackgroundModel.h"
#include "imaging/Dib.h"
#include "imaging/GainEstimate.h"
#include "imaging/MaskBits.h"
#include "imaging/MaskImage.h"
#include "imaging/SteadyOptions.h"

// Told of a frame's rows as CSteadyMask::Update finishes them: from then on their mask and
// background rows hold what Update leaves, so a composite can take them while they are still in
// the cache.
class CSteadyRowsSink {
public:
    // Rows y0 ... y1 - 1 are done; each row comes once, the bottom rows first.
    virtual void RowsDone(int y0, int y1) = 0;

protected:
    ~CSteadyRowsSink() = default;
};

class CSteadyMask {
public:
    // The model becomes background's bytes with no noise; the last mask is forgotten.
    void Reset(const CDib& background);
    // A grab of frames frames starts; frames go to AddGrabFrame.
    void BeginGrab(int frames) { m_model.BeginGrab(frames); }
    bool Grabbing() const { return m_model.Grabbing(); }
    // Adds a grab frame; on the last one, background becomes the grab's mean and the last mask
    // is forgotten: 1 then, else 0.
    int AddGrabFrame(const CDib& frame, CDib& background);
    // Ends a running grab with the frames added so far (BackgroundModel::FinishGrab).
    int FinishGrab(CDib& background);

    // The mask of frame (the model's size) under options; with adaptRate, background (painted
    // behind the figure) follows the model. threshold is the box's. sink, when given, is told
    // of the rows as they are done.
    const CMaskImage& Update(const CDib& frame, CDib& background, double threshold,
                             const SteadyOptions& options, CSteadyRowsSink* sink = nullptr);

    const CMaskImage& Mask() const { return m_figure; }
    const CBackgroundModel& Model() const { return m_model; }
    const CGainEstimate& Gain() const { return m_gain; }

private:
    void Forget();

    CBackgroundModel m_model;
    CGainEstimate m_gain;
    // The raw mask and the decision's figure are rings of rows (CMaskImage::ResizeRing).
    CMaskImage m_raw;
    CMaskImage m_figure;
    // The figure and the raw pixels, dilated by 2: left out of the gain and the adaptation.
    // The whole mask holds the rows the gain samples (CGainEstimate::SamplesRow) alone, the
    // others stay 0; the adaptation reads a ring of the band's rows.
    CMaskImage m_near;
    CMaskImage m_nearRows;
    // With the cleaning and shadows: the decision's figure.
    CMaskImage m_decided;
    // The morphology's masks as bits, rings of rows: raw (with the cleaned figure added), the
    // decision's figure, its 3x3 erosion, that one's 5x5 dilation, the cleaned figure and the
    // near pixels.
    CMaskBits m_rawBits;
    CMaskBits m_decidedBits;
    CMaskBits m_openedBits;
    CMaskBits m_closedBits;
    CMaskBits m_figureBits;
    CMaskBits m_nearBits;
    std::vector<std::uint64_t> m_rowWords;
    // The means of the pixels the gain samples, copied out at the end of each frame that
    // estimated a gain (CGainEstimate::CopySampleRow), so the next estimate reads them packed
    // rather than a few values of every cache line of the mean's rows; m_haveSampleMeans while
    // they are the model's.
    std::vector<std::uint16_t> m_sampleMeans;
    bool m_haveSampleMeans = false;
    std::vector<float> m_rowGains;
    bool m_haveNear = false;
};
