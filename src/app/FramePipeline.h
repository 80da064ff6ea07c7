// SPDX-License-Identifier: GPL-2.0-or-later
// CFramePipeline: the way of a frame to the picture, and everything it keeps from frame to
// frame. The capture dialog's tick grabs the newest frame of the camera into it, the offline
// render hands it the frames of a clip; both then run the same steps (ProcessFrame): the frame
// scaled to the working size (320x240 unless asked otherwise), then composited against the
// background by the kernel of the mode. One object per dialog or render, so a recorded clip goes
// through exactly what a live frame does and every run starts afresh.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "imaging/Dib.h"
#include "imaging/PictureRows.h"
#include "imaging/SteadyMask.h"
#include "imaging/SteadyOptions.h"

class CVideoCapture;

// How a frame is composited: the silhouette tinted blue or green, or blended translucently;
// none leaves the output as it was; mask paints the figure mask white on black.
enum class Mode { None, BlueTint, GreenTint, Translucent, Mask };

// How the scaled picture is turned before the comparison: mirrored left to right, flipped
// upside down, or both. Frames and background are turned alike, so the comparison sees the
// same pairs of pixels either way.
struct PictureTurn {
    bool mirror = false;
    bool flip = false;
};

// The working size of a pipeline: every frame is scaled to it, and the output, the background
// and the figure mask are made at it.
struct PictureSize {
    int width = 320;
    int height = 240;
    bool operator==(const PictureSize&) const = default;
};

// The steps of one frame: scales raw into scaled (size, re-made only when its size differs)
// and composites scaled against background into output in the given mode. An empty raw frame
// leaves scaled as it was; a scaled frame whose size differs from the background's leaves
// output as it was. The scaled frame is turned as asked before the comparison (the background
// is expected turned alike).
void ProcessFrame(const CDib& raw, CDib& scaled, const CDib& background, CDib& output, Mode mode,
                  double threshold, PictureTurn turn = {}, PictureSize size = {});

// The rows and columns of a frame of width x height that the scaling to picture reads
// (ResizeSourceRows, ResizeSourceColumns), worked out again only for other sizes.
struct ScaledPixels {
    std::vector<BYTE> rows;
    std::vector<BYTE> columns;
    int width = 0;
    int height = 0;
    PictureSize picture;
    void For(int frameWidth, int frameHeight, PictureSize to);
    // For, then the marks handed to a frame reader's PixelsRead.
    void Mark(int frameWidth, int frameHeight, PictureSize to, std::span<const BYTE>& rowsRead,
              std::span<const BYTE>& columnsRead);
};

class CFramePipeline {
public:
    // The working size without --size: that of the output and background images, and of
    // every frame the pipeline composites.
    static constexpr int PICTURE_WIDTH = PictureSize{}.width;
    static constexpr int PICTURE_HEIGHT = PictureSize{}.height;

    // A pipeline working at size, fixed for its life (each side from MIN_SIDE to MAX_SIDE).
    explicit CFramePipeline(PictureSize size = {});
    static constexpr int MIN_SIDE = 16;
    static constexpr int MAX_SIDE = 4096;
    CFramePipeline(const CFramePipeline&) = delete;
    CFramePipeline& operator=(const CFramePipeline&) = delete;

    // The working size.
    PictureSize Size() const { return m_size; }

    // Makes the output and background images at the working size. Until then both are empty: an
    // empty output is neither painted nor saved.
    void CreateImages();

    // One tick: the newest frame of the capture's first device, scaled and composited into
    // the output. A tick whose frame, background, mode and threshold all equal the last tick's
    // would make the same bytes: it keeps the output. False, with nothing done, for a tick
    // that begins inside another (a timer message delivered while a tick waits on the
    // capture); true otherwise.
    bool Tick(CVideoCapture& capture, Mode mode, int threshold);

    // The frame store Process reads: the render reads a clip's frames into it.
    CDib& Frame() { return m_rawFrame; }
    // The steps of one frame on Frame(), into the output.
    void Process(Mode mode, double threshold);
    // The same steps on a frame read where it lies instead of on Frame().
    void Process(const PictureRows& frame, Mode mode, double threshold);

    // The background becomes picture scaled to the working size and turned as frames are, from the
    // next frame on.
    void SetBackground(const CDib& picture);
    // Turns every frame from the next on; the background and the last scaled frame are turned
    // over by the change at once, so a background grabbed before keeps matching the scene.
    void SetTurn(PictureTurn turn);
    PictureTurn Turn() const { return m_turn; }
    // The background as the camera sees it (turned back), as it is kept between runs.
    CDib UnturnedBackground() const;
    // The background becomes the newest frame of the capture's first device; with more than
    // one grab frame in the steady options, the mean of the frames of the next ticks, the
    // picture running on meanwhile.
    void GrabBackground(CVideoCapture& capture);

    // How the figure is told from the background. Without any steady option every frame is
    // composited exactly as by ProcessFrame.
    void SetSteadyOptions(const SteadyOptions& options) { m_steady = options; }
    const SteadyOptions& Steady() const { return m_steady; }
    // A grab of frames frames: each AddBackgroundFrame scales a frame and adds it; the last
    // sets the background (1, else 0). FinishBackgroundGrab sets it from the
    // frames added so far, when there are any.
    void BeginBackgroundGrab(int frames);
    int AddBackgroundFrame(const CDib& frame);
    void FinishBackgroundGrab();
    bool GrabbingBackground() const { return m_steadyMask.Grabbing(); }
    // The figure mask of the last frame composited under steady options or in mask mode.
    const CMaskImage& Mask() const { return m_steadyMask.Mask(); }

    // Saves the output as a BMP file named by nameTemplate with the next snapshot number (0
    // for the first of this pipeline). The number counts attempts: a failed save uses up its
    // number too. The result of SaveDibFormat.
    int SaveSnapshot(const char* nameTemplate);
    // The number the next snapshot takes.
    int NextSnapshotNumber() const { return m_snapshotCounter; }

    // The composite: what is painted, shown, recorded and saved.
    const CDib& Output() const { return m_output; }
    CDib& Output() { return m_output; }
    const CDib& Background() const { return m_background; }

private:
    // What the output was last made from; 0 as frame number: not known.
    struct TickInputs {
        std::uint64_t frameNumber = 0;
        std::uint64_t backgroundVersion = 0;
        int mode = -1;
        int threshold = 0;
        bool operator==(const TickInputs&) const = default;
    };

    // Scales the newest frame of the capture's first device into m_scaledFrame; true when it
    // was scaled anew (false: it holds the last one as it was).
    bool ScaleNewestFrame(CVideoCapture& capture);
    // The second step, shared by the tick and Process: a running grab takes the scaled frame,
    // then it is composited into the output, by the plain composite without steady options.
    void CompositeScaled(Mode mode, double threshold);
    // The background was set by a grab of several frames (see the definition).
    void NoteGrabbedBackground();

    PictureSize m_size;
    // The frame as read, at its source's size and format, and scaled to m_size. Both keep
    // their stores from frame to frame, so a steady-state tick allocates nothing.
    CDib m_rawFrame;
    CDib m_scaledFrame;
    CDib m_background;
    CDib m_output;
    // How frames and background are turned.
    PictureTurn m_turn;
    // Counts the changes of the background.
    std::uint64_t m_backgroundVersion = 0;
    // The pixels of a frame that the scaling to m_size reads: only those rows are copied out
    // of a capture that cannot lend its frames (the others keep old bytes that nothing reads),
    // and only those pixels are converted of a lent frame in another format.
    ScaledPixels m_pixelsRead;
    TickInputs m_lastTick;
    // Set while a tick runs.
    bool m_tickBusy = false;
    // Number of the next snapshot.
    int m_snapshotCounter = 0;
    SteadyOptions m_steady;
    // The figure mask's state: the background model, gains, last mask, a running grab. It is
    // set afresh from the background whenever the background's version moves on.
    CSteadyMask m_steadyMask;
    std::uint64_t m_maskBackgroundVersion = 0;
};
