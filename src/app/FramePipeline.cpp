// SPDX-License-Identifier: GPL-2.0-or-later
#include "FramePipeline.h"

#include <cassert>

#include "capture/VideoCapture.h"
#include "imaging/Composite.h"
#include "imaging/DibFlip.h"
#include "imaging/MaskedComposite.h"
#include "imaging/Resample.h"

namespace {

constexpr int CAPTURE_DEVICE = 0;

// Silhouette tints, blue byte first as in RGBTRIPLE.
constexpr RGBTRIPLE TINT_BLUE = {0xe8, 0x62, 0x7c};
constexpr RGBTRIPLE TINT_GREEN = {0x17, 0xdf, 0x72};

// Sets a busy flag for the life of one tick and clears it however the tick ends, so an
// exception thrown by an allocation can never leave every later tick doing nothing.
class BusyGuard {
public:
    explicit BusyGuard(bool& busy) : m_busy(busy) { m_busy = true; }
    ~BusyGuard() { m_busy = false; }
    BusyGuard(const BusyGuard&) = delete;
    BusyGuard& operator=(const BusyGuard&) = delete;

private:
    bool& m_busy;
};

// Scales a frame the capture lends straight into the scaled frame: no copy of the frame. A
// frame the capture converts on the way has only the pixels the scaling reads converted.
class LentFrameScaler final : public CFrameReader {
public:
    LentFrameScaler(CDib& scaled, ScaledPixels& pixels, PictureSize size)
        : m_scaled(scaled), m_pixels(pixels), m_size(size) {}
    void ReadFrame(const PictureRows& frame) override {
        ResizeBilinear(frame, m_scaled, m_size.width, m_size.height);
    }
    void PixelsRead(int width, int height, std::span<const BYTE>& rows,
                    std::span<const BYTE>& columns) override {
        m_pixels.Mark(width, height, m_size, rows, columns);
    }

private:
    CDib& m_scaled;
    ScaledPixels& m_pixels;
    PictureSize m_size;
};

// The masked composite of the rows the steady mask finishes, taken while they are still in
// the cache.
class MaskedRows final : public CSteadyRowsSink {
public:
    MaskedRows(const CDib& frame, const CDib& background, const CMaskImage& mask, CDib& output,
               CompositePaint paint, RGBTRIPLE tint)
        : m_frame(frame),
          m_background(background),
          m_mask(mask),
          m_output(output),
          m_paint(paint),
          m_tint(tint) {}
    void RowsDone(int y0, int y1) override {
        CompositeMaskedRows(m_frame, m_background, m_mask, m_paint, m_tint, y0, y1, m_output);
    }

private:
    const CDib& m_frame;
    const CDib& m_background;
    const CMaskImage& m_mask;
    CDib& m_output;
    CompositePaint m_paint;
    RGBTRIPLE m_tint;
};

// The second step alone: scaled against background into output in the given mode.
void CompositeFrame(const CDib& scaled, const CDib& background, CDib& output, Mode mode,
                    double threshold) {
    switch (mode) {
        case Mode::BlueTint:
            CompositeTint(scaled, background, output, threshold, TINT_BLUE);
            break;
        case Mode::GreenTint:
            CompositeTint(scaled, background, output, threshold, TINT_GREEN);
            break;
        case Mode::Translucent:
            CompositeBlend(scaled, background, output, threshold);
            break;
        case Mode::Mask:
        case Mode::None:
            break;
    }
}

}  // namespace

void ProcessFrame(const CDib& raw, CDib& scaled, const CDib& background, CDib& output, Mode mode,
                  double threshold, PictureTurn turn, PictureSize size) {
    ResizeBilinear(raw, scaled, size.width, size.height);
    TurnDib(scaled, turn.mirror, turn.flip);
    CompositeFrame(scaled, background, output, mode, threshold);
}

CFramePipeline::CFramePipeline(PictureSize size) : m_size(size) {
    assert(size.width >= MIN_SIDE && size.width <= MAX_SIDE);
    assert(size.height >= MIN_SIDE && size.height <= MAX_SIDE);
}

void CFramePipeline::CreateImages() {
    m_output.Create(m_size.width, m_size.height);
    m_background.Create(m_size.width, m_size.height);
}

bool CFramePipeline::Tick(CVideoCapture& capture, Mode mode, int threshold) {
    if (m_tickBusy) {
        return false;
    }
    const BusyGuard busy(m_tickBusy);
    // The number is asked before the copy, so a frame arriving in between only makes the next
    // tick work.
    const TickInputs inputs{capture.NewestFrameNumber(CAPTURE_DEVICE), m_backgroundVersion,
                            static_cast<int>(mode), threshold};
    const bool unchanged = inputs.frameNumber != 0 && inputs == m_lastTick;
    m_lastTick = inputs;
    if (!unchanged) {
        if (ScaleNewestFrame(capture)) {
            TurnDib(m_scaledFrame, m_turn.mirror, m_turn.flip);
        }
        CompositeScaled(mode, threshold);
    }
    return true;
}

bool CFramePipeline::ScaleNewestFrame(CVideoCapture& capture) {
    // The newest frame is scaled where the capture holds it; a capture that cannot lend its
    // frames has the rows the scaling reads copied out instead.
    LentFrameScaler scaler(m_scaledFrame, m_pixelsRead, m_size);
    if (capture.ReadFrame(CAPTURE_DEVICE, scaler) == 0) {
        return true;
    }
    m_pixelsRead.For(capture.GetWidth(CAPTURE_DEVICE), capture.GetHeight(CAPTURE_DEVICE), m_size);
    // Without a new frame the scaled frame already holds the last one scaled; only before any
    // frame is the (blank) raw frame scaled.
    if (capture.GrabFrame(CAPTURE_DEVICE, m_rawFrame, m_pixelsRead.rows) == 0 ||
        !m_scaledFrame.HoldsPixels()) {
        ResizeBilinear(m_rawFrame, m_scaledFrame, m_size.width, m_size.height);
        return true;
    }
    return false;
}

void ScaledPixels::For(int frameWidth, int frameHeight, PictureSize to) {
    if (frameWidth != width || frameHeight != height || to != picture) {
        ResizeSourceRows(frameWidth, frameHeight, to.width, to.height, rows);
        ResizeSourceColumns(frameWidth, frameHeight, to.width, to.height, columns);
        width = frameWidth;
        height = frameHeight;
        picture = to;
    }
}

void ScaledPixels::Mark(int frameWidth, int frameHeight, PictureSize to,
                        std::span<const BYTE>& rowsRead, std::span<const BYTE>& columnsRead) {
    For(frameWidth, frameHeight, to);
    rowsRead = rows;
    columnsRead = columns;
}

void CFramePipeline::Process(Mode mode, double threshold) {
    ResizeBilinear(m_rawFrame, m_scaledFrame, m_size.width, m_size.height);
    TurnDib(m_scaledFrame, m_turn.mirror, m_turn.flip);
    CompositeScaled(mode, threshold);
}

void CFramePipeline::Process(const PictureRows& frame, Mode mode, double threshold) {
    ResizeBilinear(frame, m_scaledFrame, m_size.width, m_size.height);
    TurnDib(m_scaledFrame, m_turn.mirror, m_turn.flip);
    CompositeScaled(mode, threshold);
}

void CFramePipeline::CompositeScaled(Mode mode, double threshold) {
    if (m_steadyMask.Grabbing() && m_steadyMask.AddGrabFrame(m_scaledFrame, m_background) != 0) {
        NoteGrabbedBackground();
    }
    if (!m_steady.Active() && mode != Mode::Mask) {
        CompositeFrame(m_scaledFrame, m_background, m_output, mode, threshold);
        return;
    }
    if (!m_scaledFrame.HoldsPixels() || !m_background.HoldsPixels() ||
        SizeDiffers(m_scaledFrame, m_background) != 0) {
        return;
    }
    if (m_maskBackgroundVersion != m_backgroundVersion || m_steadyMask.Model().GetWidth() == 0) {
        m_steadyMask.Reset(m_background);
        m_maskBackgroundVersion = m_backgroundVersion;
    }
    if (mode == Mode::Mask || mode == Mode::None) {
        const CMaskImage& mask =
            m_steadyMask.Update(m_scaledFrame, m_background, threshold, m_steady);
        if (mode == Mode::Mask) {
            PaintMask(mask, m_output);
        }
        return;
    }
    // The composite takes each band of rows as the mask finishes it.
    const CompositePaint paint =
        mode == Mode::Translucent ? CompositePaint::BLEND : CompositePaint::TINT;
    const RGBTRIPLE tint = mode == Mode::BlueTint    ? TINT_BLUE
                           : mode == Mode::GreenTint ? TINT_GREEN
                                                     : RGBTRIPLE{};
    MaskedRows rows(m_scaledFrame, m_background, m_steadyMask.Mask(), m_output, paint, tint);
    const bool paints = PrepareMaskedComposite(m_scaledFrame, m_background, m_output);
    m_steadyMask.Update(m_scaledFrame, m_background, threshold, m_steady, paints ? &rows : nullptr);
}

void CFramePipeline::SetBackground(const CDib& picture) {
    ResizeBilinear(picture, m_background, m_size.width, m_size.height);
    TurnDib(m_background, m_turn.mirror, m_turn.flip);
    ++m_backgroundVersion;
}

// Each turn is its own inverse and the two commute, so turning by the change brings what was
// turned the old way to the new.
void CFramePipeline::SetTurn(PictureTurn turn) {
    const bool mirror = turn.mirror != m_turn.mirror;
    const bool flip = turn.flip != m_turn.flip;
    if (!mirror && !flip) {
        return;
    }
    m_turn = turn;
    TurnDib(m_background, mirror, flip);
    TurnDib(m_scaledFrame, mirror, flip);
    ++m_backgroundVersion;
}

CDib CFramePipeline::UnturnedBackground() const {
    CDib background = m_background;
    TurnDib(background, m_turn.mirror, m_turn.flip);
    return background;
}

void CFramePipeline::GrabBackground(CVideoCapture& capture) {
    if (m_steady.grabFrames > 1) {
        m_steadyMask.BeginGrab(m_steady.grabFrames);
        return;
    }
    CDib frame;
    capture.GrabFrame(CAPTURE_DEVICE, frame);
    SetBackground(frame);
}

void CFramePipeline::BeginBackgroundGrab(int frames) {
    m_steadyMask.BeginGrab(frames);
}

int CFramePipeline::AddBackgroundFrame(const CDib& frame) {
    if (!m_steadyMask.Grabbing()) {
        return 0;
    }
    ResizeBilinear(frame, m_scaledFrame, m_size.width, m_size.height);
    TurnDib(m_scaledFrame, m_turn.mirror, m_turn.flip);
    if (m_steadyMask.AddGrabFrame(m_scaledFrame, m_background) == 0) {
        return 0;
    }
    NoteGrabbedBackground();
    return 1;
}

// A grab of several frames set the background from the steady model's own mean: the background
// is new to the tick, and the model already matches it.
void CFramePipeline::NoteGrabbedBackground() {
    ++m_backgroundVersion;
    m_maskBackgroundVersion = m_backgroundVersion;
}

void CFramePipeline::FinishBackgroundGrab() {
    if (m_steadyMask.FinishGrab(m_background) != 0) {
        NoteGrabbedBackground();
    }
}

int CFramePipeline::SaveSnapshot(const char* nameTemplate) {
    const int result = SaveDibFormat(&m_output, nameTemplate, m_snapshotCounter);
    ++m_snapshotCounter;
    return result;
}
