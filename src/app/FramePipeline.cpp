// The frame pipeline of CCaptureDlg: one tick per timer message (grab the newest frame, scale
// it to 320x240, composite it against the background in the selected mode, ask for a repaint),
// the background grab, the numbered snapshot and the read of the snapshot template.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "FramePipeline.h"

#include "CaptureDlg.h"
#include "imaging/Composite.h"
#include "imaging/Resample.h"
#include "resource.h"

namespace {

constexpr int CAPTURE_DEVICE = 0;
// The nominal time of one tick, as the outputs are told it.
constexpr std::int64_t TICK_PERIOD_NS = std::int64_t(CCaptureDlg::TICK_PERIOD_MS) * 1'000'000;

// Silhouette tints, blue byte first as in RGBTRIPLE.
constexpr RGBTRIPLE TINT_BLUE = {0xe8, 0x62, 0x7c};
constexpr RGBTRIPLE TINT_GREEN = {0x17, 0xdf, 0x72};

// Number of the next snapshot; counts attempts, starts at 0 in every run.
int s_snapshotCounter = 0;
// Set while a tick runs, so a tick that begins inside another does nothing.
int s_tickBusy = 0;

// Sets s_tickBusy for the life of one tick and clears it however the tick ends, so an
// exception thrown by an allocation can never leave every later tick doing nothing.
class TickGuard {
public:
    TickGuard() { s_tickBusy = 1; }
    ~TickGuard() { s_tickBusy = 0; }
    TickGuard(const TickGuard&) = delete;
    TickGuard& operator=(const TickGuard&) = delete;
};

bool IsChecked(CWnd* pButton) {
    return pButton->SendMessage(BM_GETCHECK) != 0;
}

// Scales a frame the capture lends straight into the scaled frame: no copy of the frame.
class LentFrameScaler final : public CFrameReader {
public:
    explicit LentFrameScaler(CDib& scaled) : m_scaled(scaled) {}
    void ReadFrame(const PictureRows& frame) override {
        ResizeBilinear(frame, m_scaled, CCaptureDlg::PICTURE_WIDTH, CCaptureDlg::PICTURE_HEIGHT);
    }

private:
    CDib& m_scaled;
};

}  // namespace

void ProcessFrame(const CDib& raw, CDib& scaled, const CDib& background, CDib& output, Mode mode,
                  double threshold) {
    ResizeBilinear(raw, scaled, CCaptureDlg::PICTURE_WIDTH, CCaptureDlg::PICTURE_HEIGHT);
    CompositeFrame(scaled, background, output, mode, threshold);
}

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

void CCaptureDlg::OnTimer(UINT_PTR nIDEvent) {
    // Frame images kept for the whole run, so a steady-state tick allocates nothing: the raw
    // frame keeps the device's format, the scaled frame stays 320x240.
    static CDib s_rawFrame;
    static CDib s_scaledFrame;
    // The rows of the raw frame the scaling reads, for the device's frame size: only those
    // are copied out of the capture, the others keep old bytes that nothing reads.
    static std::vector<BYTE> s_rowsRead;
    static int s_rowsWidth = 0;
    static int s_rowsHeight = 0;

    if (s_tickBusy == 0) {
        const TickGuard busy;
        // The mode lives in the radio buttons only and is read anew at every tick; the first
        // checked button wins.
        Mode mode = Mode::None;
        if (IsChecked(m_pModeBlue)) {
            mode = Mode::BlueTint;
        } else if (IsChecked(m_pModeGreen)) {
            mode = Mode::GreenTint;
        } else if (IsChecked(m_pModeTranslucent)) {
            mode = Mode::Translucent;
        }

        // A tick whose frame, background, mode and threshold all equal the last tick's would
        // make the same bytes: it keeps the picture. The number is asked before the copy, so a
        // frame arriving in between only makes the next tick work.
        const TickInputs inputs{m_capture.NewestFrameNumber(CAPTURE_DEVICE), m_backgroundVersion,
                                static_cast<int>(mode), m_threshold};
        const bool unchanged = inputs.frameNumber != 0 && inputs == m_lastTick;
        m_lastTick = inputs;
        if (!unchanged) {
            // The newest frame is scaled where the capture holds it; a capture that cannot
            // lend its frames has the rows the scaling reads copied out instead.
            LentFrameScaler scaler(s_scaledFrame);
            if (m_capture.ReadFrame(CAPTURE_DEVICE, scaler) != 0) {
                const int width = m_capture.GetWidth(CAPTURE_DEVICE);
                const int height = m_capture.GetHeight(CAPTURE_DEVICE);
                if (width != s_rowsWidth || height != s_rowsHeight) {
                    ResizeSourceRows(width, height, PICTURE_WIDTH, PICTURE_HEIGHT, s_rowsRead);
                    s_rowsWidth = width;
                    s_rowsHeight = height;
                }
                // Without a new frame the scaled frame already holds the last one scaled; only
                // before any frame is the (blank) raw frame scaled.
                if (m_capture.GrabFrame(CAPTURE_DEVICE, s_rawFrame, s_rowsRead) == 0 ||
                    !s_scaledFrame.HoldsPixels()) {
                    ResizeBilinear(s_rawFrame, s_scaledFrame, PICTURE_WIDTH, PICTURE_HEIGHT);
                }
            }
            CompositeFrame(s_scaledFrame, m_backgroundImage, m_outputImage, mode, m_threshold);
        }
        // Outputs get the picture at every tick, changed or not: a recording holds it.
        if (m_pOutput) {
            m_pOutput->PushLive(m_outputImage, TICK_PERIOD_NS);
        }
        InvalidateRect(&m_pictureArea, FALSE);
    }
    CDialog::OnTimer(nIDEvent);
}

void CCaptureDlg::OnGetBackground() {
    CDib frame;
    m_capture.GrabFrame(CAPTURE_DEVICE, frame);
    ResizeBilinear(frame, m_backgroundImage, PICTURE_WIDTH, PICTURE_HEIGHT);
    ++m_backgroundVersion;
}

void CCaptureDlg::OnSnapshot() {
    SaveDibFormat(&m_outputImage, m_snapshotTemplate, s_snapshotCounter);
    ++s_snapshotCounter;
}

// The template is the first word of velmora.cfg in the current directory, read as "%s\n"
// reads it and cut to 255 characters; without a file or a word the built-in one is used, so
// snapshots work out of the box. Only a regular file counts: a FIFO, a device or a folder of
// that name is no file, and the open never waits for a writer.
void CCaptureDlg::ReadConfiguration() {
    static_assert(SNAPSHOT_TEMPLATE_SIZE == 256, "the scan width below is 255");
    bool haveWord = false;
    const int fd = ::open("velmora.cfg", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st {};
    if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        // The stream takes over the descriptor; a regular file never blocks a read.
        if (std::FILE* fp = ::fdopen(fd, "r")) {
            haveWord = std::fscanf(fp, "%255s\n", m_snapshotTemplate) == 1;
            std::fclose(fp);
        } else {
            ::close(fd);
        }
    } else if (fd >= 0) {
        ::close(fd);
    }
    if (!haveWord) {
        std::strcpy(m_snapshotTemplate, DEFAULT_SNAPSHOT_TEMPLATE);
    }
}
