// CFramePipeline: the way of a frame to the picture, and everything it keeps from frame to
// frame. The capture dialog's tick grabs the newest frame of the camera into it, the offline
// render hands it the frames of a clip; both then run the same steps (ProcessFrame): the frame
// scaled to 320x240, then composited against the background by the kernel of the mode. One
// object per dialog or render, so a recorded clip goes through exactly what a live frame does
// and every run starts afresh.
#pragma once

#include <cstdint>
#include <vector>

#include "imaging/Dib.h"

class CVideoCapture;

// How a frame is composited: the silhouette tinted blue or green, or blended translucently;
// none leaves the output as it was.
enum class Mode { None, BlueTint, GreenTint, Translucent };

// The steps of one frame: scales raw into scaled (320x240, re-made only when its size differs)
// and composites scaled against background into output in the given mode. An empty raw frame
// leaves scaled as it was; a scaled frame whose size differs from the background's leaves
// output as it was.
void ProcessFrame(const CDib& raw, CDib& scaled, const CDib& background, CDib& output, Mode mode,
                  double threshold);

// The rows and columns of a frame of width x height that the scaling to 320x240 reads
// (ResizeSourceRows, ResizeSourceColumns), worked out again only for another size.
struct ScaledPixels {
    std::vector<BYTE> rows;
    std::vector<BYTE> columns;
    int width = 0;
    int height = 0;
    void For(int frameWidth, int frameHeight);
};

class CFramePipeline {
public:
    // Size of the output and background images, and of every frame the pipeline composites.
    static constexpr int PICTURE_WIDTH = 320;
    static constexpr int PICTURE_HEIGHT = 240;

    CFramePipeline() = default;
    CFramePipeline(const CFramePipeline&) = delete;
    CFramePipeline& operator=(const CFramePipeline&) = delete;

    // Makes the output and background images 320x240. Until then both are empty: an empty
    // output is neither painted nor saved.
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

    // The background becomes picture scaled to 320x240, from the next frame on.
    void SetBackground(const CDib& picture);
    // The background becomes the newest frame of the capture's first device.
    void GrabBackground(CVideoCapture& capture);

    // Saves the output as a BMP file named by nameTemplate with the next snapshot number (0
    // for the first of this pipeline). The number counts attempts: a failed save uses up its
    // number too. The result of SaveDibFormat.
    int SaveSnapshot(const char* nameTemplate);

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

    // Scales the newest frame of the capture's first device into m_scaledFrame.
    void ScaleNewestFrame(CVideoCapture& capture);

    // The frame as read, at its source's size and format, and scaled to 320x240. Both keep
    // their stores from frame to frame, so a steady-state tick allocates nothing.
    CDib m_rawFrame;
    CDib m_scaledFrame;
    CDib m_background;
    CDib m_output;
    // Counts the changes of the background.
    std::uint64_t m_backgroundVersion = 0;
    // The pixels of a frame that the scaling to 320x240 reads: only those rows are copied out
    // of a capture that cannot lend its frames (the others keep old bytes that nothing reads),
    // and only those pixels are converted of a lent frame in another format.
    ScaledPixels m_pixelsRead;
    TickInputs m_lastTick;
    // Set while a tick runs.
    bool m_tickBusy = false;
    // Number of the next snapshot.
    int m_snapshotCounter = 0;
};
