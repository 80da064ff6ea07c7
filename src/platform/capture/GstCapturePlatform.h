// SPDX-License-Identifier: GPL-2.0-or-later
// The capture platform on GStreamer.
//
// Devices. By default the system's cameras, as a GstDeviceMonitor filtered on "Video/Source"
// lists them (display name: the device's friendly name; a camera that two providers show, as
// PipeWire and v4l2 both may, is listed once). SetSources replaces the cameras with the
// built-in demo scene and/or sources named by text (see SetSources).
//
// Graph. One GstPipeline. Each device is a branch:
//   source [! capsfilter (preferred size) ! jpegdec] [! clocksync] ! videoconvert
//          [! tee ! queue ! videoconvert ! ximagesink (preview)]
//          [! queue] ! capsfilter (the frame's own format or BGR, set per caps event)
//          ! videoscale ! capsfilter (connected size)
//          ! appsink caps=video/x-raw,format={BGR, the partially convertible formats}
//                    drop=true max-buffers=1 sync=false
// A frame keeps its source's format when the reads can convert it (GstPartialConverter: the
// pixels a reader looks at only, to the bytes videoconvert gives); videoconvert passes such
// frames through and converts any other format straight to BGR (SteerConversion).
// The appsink's new-sample callback swaps the newest sample into a mutex-guarded slot, so a
// copy can take the newest frame at any time and the streaming thread never waits for the
// user interface. Connecting a stream brings the pipeline to PAUSED, so the branch settles
// its format before the graph runs; reading the format waits for that at most about 3 s. A
// stream still silent then (a network stream whose first bytes come later) is connected at
// 640 x 480. From the reading on, the frame buffer takes only the connected size:
// a stream that changes its picture size on the way is scaled to it, so the format stays.
//
// Failures while running. An error or end of stream in one branch freezes that device on
// its last frame: copies keep giving it, stop and release still work, and one line on
// standard error names the device and says what happened. A camera, a device node and a
// network stream are then brought back by the graph's reconnector (see GstReconnector.h) off
// the caller's thread; a file with SetLoop plays again from its start. Bus messages are handled
// by a watch on the default GLib main context (which Qt's event loop dispatches), never on a
// streaming thread; a branch's end of stream reaches it as a message of the frame buffer.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/capture/CapturePlatform.h"

// The name of the built-in demo device.
inline constexpr const char* DEMO_DEVICE_NAME = "Velmora demo";
// How long reading a connected format waits for the stream to settle it.
inline constexpr int FORMAT_WAIT_MS = 3000;

class GstCapturePlatform final : public CapturePlatform {
public:
    GstCapturePlatform();
    ~GstCapturePlatform() override;

    // What the device list offers from the next ListDevices on. With demo, the built-in demo
    // device first; then one device per named source, named by its text: a device node (/dev/...)
    // is a v4l2src, an existing file or a URI (scheme://...) a uridecodebin, anything else a launch
    // description that must end in raw video. With neither, the system's cameras.
    void SetSources(bool demo, const std::vector<std::string>& sources);
    // With loop, a file source starts again from its beginning when it ends (a seek, no
    // rebuild), from the next ListDevices on.
    void SetLoop(bool loop);

    void Start() override;
    void End() override;
    std::unique_ptr<CaptureDeviceList> ListDevices() override;
    std::unique_ptr<CaptureMoniker> NextDevice(CaptureDeviceList& list) override;
    int ReadDeviceName(const CaptureMoniker& device, std::string& nameUtf8) override;
    int ReadDeviceIdentity(const CaptureMoniker& device, std::string& node,
                           std::string& identity) override;
    std::unique_ptr<CaptureSource> BindDevice(const CaptureMoniker& device) override;
    // On the V4L2 node of the source's v4l2src (a camera, a device node, a launch description
    // holding one) or the node a camera's provider names (PipeWire's), opened read-write by
    // path at the first call and kept open with the source.
    int LockCameraSettings(CaptureSource& source) override;
    int RestoreCameraSettings(CaptureSource& source) override;
    int SetPowerLineFrequency(CaptureSource& source, int hz) override;
    std::unique_ptr<CaptureGraph> CreateGraph() override;
    std::unique_ptr<CaptureFrameBuffer> CreateFrameBuffer(CaptureGraph& graph) override;
    int SetFrameBufferFormat(CaptureFrameBuffer& frameBuffer, WORD bitCount,
                             DWORD compression) override;
    std::unique_ptr<CapturePreview> CreatePreview(CaptureGraph& graph) override;
    std::unique_ptr<CaptureStream> ConnectStream(CaptureGraph& graph, CaptureSource& source,
                                                 CaptureFrameBuffer& frameBuffer,
                                                 CapturePreview* preview) override;
    int SetBuffering(CaptureFrameBuffer& frameBuffer, bool on) override;
    int ReadConnectedFormat(CaptureFrameBuffer& frameBuffer, BITMAPINFOHEADER& header) override;
    int Run(CaptureGraph& graph) override;
    int Stop(CaptureGraph& graph) override;
    int CopyNewestFrame(CaptureFrameBuffer& frameBuffer, BYTE* buffer,
                        std::size_t sizeBytes) override;
    int CopyNewestFrameRows(CaptureFrameBuffer& frameBuffer, BYTE* buffer, std::size_t sizeBytes,
                            std::span<const BYTE> rowsWanted) override;
    int ReadNewestFrame(CaptureFrameBuffer& frameBuffer, CaptureFrameReader& reader) override;
    std::uint64_t NewestFrameNumber(CaptureFrameBuffer& frameBuffer) override;

private:
    struct Sources {
        bool demo = false;
        std::vector<std::string> named;
        bool loop = false;
    };

    mutable std::mutex m_mutex;
    Sources m_sources;
    int m_startCount = 0;
};

// The process's GStreamer platform, the default current capture platform.
GstCapturePlatform& DefaultGstCapturePlatform();
