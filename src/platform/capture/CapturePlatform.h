// SPDX-License-Identifier: GPL-2.0-or-later
// The capture platform: what CVideoCapture needs of a camera stack, and nothing more.
//
// The operations come in the groups the capture logic relies on:
//   - process-wide start and end (the counterpart of entering and leaving an apartment);
//   - listing the video input devices, one at a time in the platform's order, each with a
//     UTF-8 display name, an empty list told apart from a list with devices;
//   - binding a listed device: its source, or a failure;
//   - connecting the device's stream to a frame buffer that keeps the newest frame (in the
//     source's own format where the platform converts it to 24-bit BGR when read),
//     optionally through a preview window;
//   - reporting the connected format as a BITMAPINFOHEADER;
//   - running and stopping the one graph;
//   - copying the newest frame into a caller's buffer, or lending it to a reader in place;
//   - releasing a device: switching buffering off and destroying its handles.
//
// Handles. Every object the platform hands out is a handle owned through std::unique_ptr:
// destroying the handle releases the platform object behind it (one reference each). A handle
// may only be passed to the platform that made it, and only while that platform is alive.
// Handles are neither copyable nor movable; they are used on the thread that made them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "platform/WinTypes.h"

// Base of every handle: identity only, released by destruction.
class CaptureHandle {
public:
    CaptureHandle(const CaptureHandle&) = delete;
    CaptureHandle& operator=(const CaptureHandle&) = delete;
    virtual ~CaptureHandle() = default;

protected:
    CaptureHandle() = default;
};

// A listing of the video input devices, handing them out one at a time.
class CaptureDeviceList : public CaptureHandle {};
// One listed device (the counterpart of a moniker): names it, can be bound.
class CaptureMoniker : public CaptureHandle {};
// A bound device: its opened source, ready to join a graph.
class CaptureSource : public CaptureHandle {};
// The one graph that all devices' streams run in.
class CaptureGraph : public CaptureHandle {};
// A frame buffer in the graph: keeps a copy of the newest frame that reached it.
class CaptureFrameBuffer : public CaptureHandle {};
// A preview window in the graph.
class CapturePreview : public CaptureHandle {};
// The stream built between a source and its frame buffer (decoder, converter and the like).
class CaptureStream : public CaptureHandle {};

// Reads a frame the platform lends in place: 24-bit BGR, top-down row i starting at
// pTopRow + i * strideBytes. The bytes stay valid and unchanged during the call only.
class CaptureFrameReader {
public:
    virtual void ReadFrame(const BYTE* pTopRow, std::ptrdiff_t strideBytes, int width,
                           int height) = 0;
    // A frame of another format, of which the platform converted to BGR only the pixels
    // PixelsRead names: top-down row i starts at pRows[i]; the other pixels hold any bytes.
    virtual void ReadConvertedFrame(const BYTE* const* pRows, int width, int height) = 0;
    // The top-down rows and the columns of a width x height frame that the reader looks at
    // (non-zero: read; an empty span: all of them), valid until the read returns. Asked
    // before ReadConvertedFrame.
    virtual void PixelsRead(int /*width*/, int /*height*/, std::span<const BYTE>& rows,
                            std::span<const BYTE>& columns) {
        rows = {};
        columns = {};
    }

protected:
    CaptureFrameReader() = default;
    CaptureFrameReader(const CaptureFrameReader&) = delete;
    CaptureFrameReader& operator=(const CaptureFrameReader&) = delete;
    ~CaptureFrameReader() = default;
};

class CapturePlatform {
public:
    CapturePlatform() = default;
    CapturePlatform(const CapturePlatform&) = delete;
    CapturePlatform& operator=(const CapturePlatform&) = delete;
    virtual ~CapturePlatform() = default;

    // Process-wide start and end. Counted: every Start is matched by one End; the first Start
    // brings the platform up, and nothing else may be called outside a Start/End pair.
    virtual void Start() = 0;
    virtual void End() = 0;

    // Lists the video input devices. None when the platform has no device at all.
    virtual std::unique_ptr<CaptureDeviceList> ListDevices() = 0;
    // Hands over the next device of the listing, or none after the last one.
    virtual std::unique_ptr<CaptureMoniker> NextDevice(CaptureDeviceList& list) = 0;
    // The device's display name in UTF-8: 0, or -1 when it cannot be read (name untouched).
    virtual int ReadDeviceName(const CaptureMoniker& device, std::string& nameUtf8) = 0;
    // The device's node and its stable identity (the text that names the same camera on
    // any node, see --source): 0, or -1 when the device has none (a demo, a file, a stream).
    virtual int ReadDeviceIdentity(const CaptureMoniker&, std::string& /*node*/,
                                   std::string& /*identity*/) {
        return -1;
    }

    // Binds (opens) a listed device. None when the device cannot be made or opened.
    virtual std::unique_ptr<CaptureSource> BindDevice(const CaptureMoniker& device) = 0;

    // A bound camera's automatic exposure, white balance, gain and focus. Lock switches each
    // that is on to manual at the value the camera holds now; a later Lock locks again only
    // what was switched back meanwhile. Restore gives each locked one its automatic mode as
    // it was before the first Lock; releasing the source restores too. A source that is not
    // a camera whose controls the platform reaches, or a camera without some of them, is left
    // as it is, with one line on standard error per source. 0, or -1 when the source has no
    // such controls or one refused.
    virtual int LockCameraSettings(CaptureSource& /*source*/) { return -1; }
    virtual int RestoreCameraSettings(CaptureSource& /*source*/) { return -1; }
    // Sets the camera's mains frequency (hz: 50 or 60) against flicker, in the same way. 0
    // or -1.
    virtual int SetPowerLineFrequency(CaptureSource& /*source*/, int /*hz*/) { return -1; }

    // Makes the one graph. None on failure.
    virtual std::unique_ptr<CaptureGraph> CreateGraph() = 0;
    // Makes a frame buffer that is a member of the graph. None on failure.
    virtual std::unique_ptr<CaptureFrameBuffer> CreateFrameBuffer(CaptureGraph& graph) = 0;
    // Restricts what the frame buffer accepts to uncompressed frames of the given bit count
    // and compression (any size). 0, or -1 when the platform cannot deliver that format.
    virtual int SetFrameBufferFormat(CaptureFrameBuffer& frameBuffer, WORD bitCount,
                                     DWORD compression) = 0;
    // Makes a preview window that is a member of the graph. None on failure.
    virtual std::unique_ptr<CapturePreview> CreatePreview(CaptureGraph& graph) = 0;
    // Puts the source into the graph and connects its stream to the frame buffer, converting
    // on the way, and also to the preview when one is given. None when the stream cannot be
    // connected, also when the source is already connected.
    virtual std::unique_ptr<CaptureStream> ConnectStream(CaptureGraph& graph, CaptureSource& source,
                                                         CaptureFrameBuffer& frameBuffer,
                                                         CapturePreview* preview) = 0;
    // Switches keeping the newest frame on or off. Off also drops the frame kept. 0 or -1.
    virtual int SetBuffering(CaptureFrameBuffer& frameBuffer, bool on) = 0;

    // The format of the frames that reach the frame buffer: 24 bits, BI_RGB, positive height
    // (rows bottom-up), rows filled to a multiple of 4 bytes, biSizeImage one frame. 0, or -1
    // when it cannot be read (header untouched). May wait, bounded, for the stream to settle
    // its format; never for a first frame.
    virtual int ReadConnectedFormat(CaptureFrameBuffer& frameBuffer, BITMAPINFOHEADER& header) = 0;

    // Runs and stops the graph. 0 or -1.
    virtual int Run(CaptureGraph& graph) = 0;
    virtual int Stop(CaptureGraph& graph) = 0;

    // Copies the newest frame into buffer, which holds sizeBytes bytes, in the bottom-up DIB
    // layout of the connected format. 0 when a frame has arrived and fits; otherwise -1 and
    // the buffer is not written. Never waits for a frame.
    virtual int CopyNewestFrame(CaptureFrameBuffer& frameBuffer, BYTE* buffer,
                                std::size_t sizeBytes) = 0;
    // The same copy for a reader that looks at some rows only: top-down row r of the frame is
    // written when r lies beyond rowsWanted or rowsWanted[r] is not 0; every other row of the
    // buffer keeps its bytes. The platform may write more rows than asked (this one copies
    // them all).
    // Lends the newest frame to reader, in place and without a copy, for the length of one
    // call of ReadFrame: 0 after that call; -1, reader not called, before the first frame,
    // when the frame is not of the size the frame buffer reported, or when the platform cannot
    // lend frames (this one cannot: CopyNewestFrame copies them).
    virtual int ReadNewestFrame(CaptureFrameBuffer& /*frameBuffer*/,
                                CaptureFrameReader& /*reader*/) {
        return -1;
    }
    virtual int CopyNewestFrameRows(CaptureFrameBuffer& frameBuffer, BYTE* buffer,
                                    std::size_t sizeBytes, std::span<const BYTE> /*rowsWanted*/) {
        return CopyNewestFrame(frameBuffer, buffer, sizeBytes);
    }
    // A number that changes with every frame the frame buffer receives, so that a caller can
    // tell that no new frame has come since its last copy; 0 when the platform does not know
    // (every copy may then hold a new frame).
    virtual std::uint64_t NewestFrameNumber(CaptureFrameBuffer& /*frameBuffer*/) { return 0; }
};

// The process-wide current platform: the GStreamer one unless a test put another in place.
CapturePlatform& CurrentCapturePlatform();

// Puts a platform in place (none restores the GStreamer one) and returns the previous one
// (none when that was the GStreamer one). The caller keeps ownership, and keeps the platform
// alive until it is replaced again; objects that took the platform keep using it.
CapturePlatform* SetCapturePlatform(CapturePlatform* platform);
