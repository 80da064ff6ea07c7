// SPDX-License-Identifier: GPL-2.0-or-later
// CVideoCapture: the program's only source of pictures. It lets the user choose capture
// devices one at a time in Yes/No boxes, connects each chosen device's stream to a frame
// buffer that keeps the newest frame as 24-bit BGR, runs the one graph, and on request copies
// the newest frame of a device into a CDib.
//
// All of it runs on the thread that constructed the object (the user-interface thread); the
// platform's streaming threads only ever touch the frame buffers. Operations give 0 for
// success and -1 for failure unless said otherwise.
//
// The object works on the capture platform that is current when it is constructed
// (CurrentCapturePlatform()): the GStreamer one in the program, a scripted one in tests.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "imaging/Dib.h"
#include "imaging/PictureRows.h"
#include "platform/WinTypes.h"
#include "platform/capture/CapturePlatform.h"

inline constexpr int MAX_CAPTURE_DEVICES = 10;
inline constexpr int MAX_CROSSBAR_PINS = 10;
// A friendly name: at most 255 bytes of UTF-8 and the terminating zero.
inline constexpr int FRIENDLY_NAME_CAPACITY = 256;

// A routing switch in front of a capture card's physical inputs. Linux video sources have
// none, so no record ever holds one; the handle keeps the record's shape for callers that
// test it.
class CaptureCrossbar : public CaptureHandle {};

// One device record. Handles are owned by the record; the non-owning views (pGrabber) name an
// object that another field of the same record owns.
struct CaptureDevice {
    char friendlyName[FRIENDLY_NAME_CAPACITY] = {};  // UTF-8, zero-terminated
    // bmiHeader: the format connected at the device's frame buffer (all zero when it could
    // not be read); bmiColors: one entry, always 0. Seeds a CDib directly.
    BITMAPINFO frameFormat = {};
    int crossbarOutputCount = 0;  // 0 when no crossbar was found
    int crossbarInputCount = 0;
    int crossbarOutputTypes[MAX_CROSSBAR_PINS] = {};
    int crossbarInputTypes[MAX_CROSSBAR_PINS] = {};
    std::unique_ptr<CaptureStream> pBuilder;             // the stream built source -> buffer
    std::unique_ptr<CaptureFrameBuffer> pGrabberFilter;  // the frame buffer in the graph
    CaptureFrameBuffer* pGrabber = nullptr;              // view of pGrabberFilter for copies
    std::unique_ptr<CapturePreview> pRenderer;           // the preview window, or none
    std::unique_ptr<CaptureSource> pSource;              // the device's bound source
    std::unique_ptr<CaptureCrossbar> pCrossbar;          // always none (see CaptureCrossbar)
    bool cameraLocked = false;  // LockCameraSettings ran and RestoreCameraSettings not since
};

// What the program does with its cameras' own settings (--lock-camera, --mains).
struct CameraSettings {
    bool lockAtGrab = false;  // lock the automatic ones at each background grab
    int mainsHz = 0;          // 50 or 60: set on each device Open binds; 0: left as it is
};

// Reads a frame CVideoCapture lends in place (ReadFrame): the rows where they lie, valid and
// unchanged during the call only.
class CFrameReader {
public:
    virtual void ReadFrame(const PictureRows& frame) = 0;
    // The top-down rows and the columns of a width x height frame that ReadFrame looks at
    // (non-zero: read; an empty span: all of them), valid until ReadFrame returns. Of a frame
    // the platform converts on the way, only those pixels need hold the frame's bytes.
    virtual void PixelsRead(int /*width*/, int /*height*/, std::span<const BYTE>& rows,
                            std::span<const BYTE>& columns) {
        rows = {};
        columns = {};
    }

protected:
    CFrameReader() = default;
    CFrameReader(const CFrameReader&) = delete;
    CFrameReader& operator=(const CFrameReader&) = delete;
    ~CFrameReader() = default;
};

class CVideoCapture {
public:
    // Starts the capture platform on the calling thread; no device, no graph.
    CVideoCapture();
    // Stops the graph, releases every device and the graph, then ends the platform.
    ~CVideoCapture();
    // Stops the graph now: when it returns no device delivers frames any more and every
    // thread that streamed them has ended. For an ending that cannot wait for the destructor;
    // again, or before Open, it does nothing.
    void Stop();
    CVideoCapture(const CVideoCapture&) = delete;
    CVideoCapture& operator=(const CVideoCapture&) = delete;

    // Lets the user choose up to maxDevices devices (maxDevices <= MAX_CAPTURE_DEVICES),
    // connects them and runs the graph. withRenderer == 1 gives each device a preview window.
    // Result: the number of devices opened (0 ... maxDevices), or -1 when the system has no
    // video input device (then no graph is made). Called once per object.
    int Open(int maxDevices, int withRenderer);
    // Whether Open opened no device because something failed: the system has no video input
    // device, or a device the user chose could not be bound. False when Open opened a device,
    // or when the user answered No to every device offered.
    bool OpenFailed() const { return m_openFailed; }

    // The connected format of a device in use (index 0 ... device count - 1, not tested).
    int GetWidth(int index) const;
    int GetHeight(int index) const;
    int GetSizeImage(int index) const;  // bytes in one frame

    // Copies the newest frame of the device into image, re-making the image in the device's
    // format first when it has no store or differs from it. The result of CopyFrame.
    int GrabFrame(int index, CDib& image);
    // The same for a reader of some rows only (see CapturePlatform::CopyNewestFrameRows):
    // top-down rows of image that rowsWanted marks 0 may keep their bytes.
    int GrabFrame(int index, CDib& image, std::span<const BYTE> rowsWanted);
    // Lends the newest frame of the device to reader in place, without a copy (see
    // CapturePlatform::ReadNewestFrame): 0 after the reader ran on a frame of the device's
    // format; -1, reader not called, before the first frame, on any failure, or when the
    // platform cannot lend frames (GrabFrame then copies them).
    int ReadFrame(int index, CFrameReader& reader);
    // Copies the newest frame into pBuffer, which holds GetSizeImage(index) bytes. -1 before
    // the first frame, when the frame does not fit, or on any failure; the buffer is then not
    // written.
    int CopyFrame(int index, BYTE* pBuffer);
    // A number that changes with every frame the device delivers (0: not known, any copy may
    // hold a new frame), so that equal numbers mean the same newest frame.
    std::uint64_t NewestFrameNumber(int index);
    // Gives image the device's format and a store of that size; no pixel is copied. The
    // result of CDib::AdoptFormat.
    int ReformatImage(int index, CDib& image);

    // With accept set, every device question is taken as answered Yes and no box is shown:
    // the first device the listing offers is taken, and when it cannot be bound the next one,
    // and so on. A device that cannot be bound is named on standard error with the bind
    // failure's text instead of its box; the box of a system without devices still shows. For
    // an unattended start; applies to every object's Open from now on.
    static void SetAcceptFirstDevice(bool accept);
    // The camera settings every object's Open applies from now on, and that the background
    // grab asks for.
    static void SetCameraSettings(const CameraSettings& settings);
    static const CameraSettings& GetCameraSettings();

    // Switches the device's automatic exposure, white balance, gain and focus to manual at
    // their current values (see CapturePlatform::LockCameraSettings). 0 or -1.
    int LockCameraSettings(int index);
    // Gives a locked device its automatic settings back; the destructor does it for every
    // device still locked. 0 (also when nothing is locked) or -1.
    int RestoreCameraSettings(int index);
    // Sets the device's mains frequency, 50 or 60 Hz, against flicker. 0 or -1.
    int SetPowerLineFrequency(int index, int hz);

    int GetDeviceCount() const { return m_deviceCount; }
    const CaptureDevice& GetDevice(int index) const { return m_devices[index]; }

private:
    // CopyFrame for the rows marked in rowsWanted (see CapturePlatform::CopyNewestFrameRows).
    int CopyFrameRows(int index, BYTE* pBuffer, std::span<const BYTE> rowsWanted);
    int EnumerateDevices(CaptureDevice* devices, int maxDevices);
    void ReadFriendlyName(const CaptureMoniker& moniker, char* buffer);
    void BuildDeviceGraph(CaptureDevice& device, int withRenderer);
    void SetGrabberMediaType(CaptureDevice& device);
    int AddPreviewRenderer(CaptureDevice& device);
    int ProbeCrossbar(CaptureDevice& device);
    void ReadConnectedFormat(CaptureDevice& device);
    void ReleaseDevice(CaptureDevice& device);

    CapturePlatform& m_platform;
    std::unique_ptr<CaptureGraph> m_pGraph;
    CaptureGraph* m_pMediaControl = nullptr;  // view of m_pGraph that runs and stops it
    int m_deviceCount = 0;
    int m_bindFailureCount = 0;
    bool m_openFailed = false;
    CaptureDevice m_devices[MAX_CAPTURE_DEVICES];
};
