#include "FramePipeline.h"

#include "capture/VideoCapture.h"
#include "imaging/Composite.h"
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
    LentFrameScaler(CDib& scaled, ScaledPixels& pixels) : m_scaled(scaled), m_pixels(pixels) {}
    void ReadFrame(const PictureRows& frame) override {
        ResizeBilinear(frame, m_scaled, CFramePipeline::PICTURE_WIDTH,
                       CFramePipeline::PICTURE_HEIGHT);
    }
    void PixelsRead(int width, int height, std::span<const BYTE>& rows,
                    std::span<const BYTE>& columns) override {
        m_pixels.For(width, height);
        rows = m_pixels.rows;
        columns = m_pixels.columns;
    }

private:
    CDib& m_scaled;
    ScaledPixels& m_pixels;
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
        case Mode::None:
            break;
    }
}

}  // namespace

void ProcessFrame(const CDib& raw, CDib& scaled, const CDib& background, CDib& output, Mode mode,
                  double threshold) {
    ResizeBilinear(raw, scaled, CFramePipeline::PICTURE_WIDTH, CFramePipeline::PICTURE_HEIGHT);
    CompositeFrame(scaled, background, output, mode, threshold);
}

void CFramePipeline::CreateImages() {
    m_output.Create(PICTURE_WIDTH, PICTURE_HEIGHT);
    m_background.Create(PICTURE_WIDTH, PICTURE_HEIGHT);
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
        ScaleNewestFrame(capture);
        CompositeFrame(m_scaledFrame, m_background, m_output, mode, threshold);
    }
    return true;
}

void CFramePipeline::ScaleNewestFrame(CVideoCapture& capture) {
    // The newest frame is scaled where the capture holds it; a capture that cannot lend its
    // frames has the rows the scaling reads copied out instead.
    LentFrameScaler scaler(m_scaledFrame, m_pixelsRead);
    if (capture.ReadFrame(CAPTURE_DEVICE, scaler) == 0) {
        return;
    }
    m_pixelsRead.For(capture.GetWidth(CAPTURE_DEVICE), capture.GetHeight(CAPTURE_DEVICE));
    // Without a new frame the scaled frame already holds the last one scaled; only before any
    // frame is the (blank) raw frame scaled.
    if (capture.GrabFrame(CAPTURE_DEVICE, m_rawFrame, m_pixelsRead.rows) == 0 ||
        !m_scaledFrame.HoldsPixels()) {
        ResizeBilinear(m_rawFrame, m_scaledFrame, PICTURE_WIDTH, PICTURE_HEIGHT);
    }
}

void ScaledPixels::For(int frameWidth, int frameHeight) {
    if (frameWidth != width || frameHeight != height) {
        ResizeSourceRows(frameWidth, frameHeight, CFramePipeline::PICTURE_WIDTH,
                         CFramePipeline::PICTURE_HEIGHT, rows);
        ResizeSourceColumns(frameWidth, frameHeight, CFramePipeline::PICTURE_WIDTH,
                            CFramePipeline::PICTURE_HEIGHT, columns);
        width = frameWidth;
        height = frameHeight;
    }
}

void CFramePipeline::Process(Mode mode, double threshold) {
    ProcessFrame(m_rawFrame, m_scaledFrame, m_background, m_output, mode, threshold);
}

void CFramePipeline::SetBackground(const CDib& picture) {
    ResizeBilinear(picture, m_background, PICTURE_WIDTH, PICTURE_HEIGHT);
    ++m_backgroundVersion;
}

void CFramePipeline::GrabBackground(CVideoCapture& capture) {
    CDib frame;
    capture.GrabFrame(CAPTURE_DEVICE, frame);
    SetBackground(frame);
}

int CFramePipeline::SaveSnapshot(const char* nameTemplate) {
    const int result = SaveDibFormat(&m_output, nameTemplate, m_snapshotCounter);
    ++m_snapshotCounter;
    return result;
}
