// SPDX-License-Identifier: GPL-2.0-or-later
// A capture platform played from a script, for tests: devices, their names, bind failures,
// formats and frames are given as data, and every call is written to a record.
//
// Record entries are short texts, one per call or release, in the order they happened:
//   "Start", "End"
//   "ListDevices" (or "ListDevices none" when the script has no device)
//   "NextDevice <name>", "NextDevice end", "ReleaseMoniker <name>"
//   "ReadDeviceName <name>"
//   "BindDevice <name>" (or "BindDevice <name> failed"), "ReleaseSource <name>"
//   "LockCameraSettings <name>", "RestoreCameraSettings <name>",
//   "SetPowerLineFrequency <name> <hz>"  (each gives 0)
//   "CreateGraph", "ReleaseGraph"
//   "CreateFrameBuffer <n>", "SetFrameBufferFormat <n> <bits> <compression>",
//   "ReleaseFrameBuffer <n>"         (n counts the frame buffers made, from 0)
//   "CreatePreview <n>" (or "CreatePreview failed"), "ReleasePreview <n>"
//   "ConnectStream <name> <n>" (with a preview: "ConnectStream <name> <n> preview <p>"; a
//   refused one ends in " failed"), "ReleaseStream <name>"
//   "SetBuffering <n> on|off", "ReadConnectedFormat <n>"
//   "Run", "Stop", "CopyNewestFrame <n>"
//   "ReleaseDeviceList"
// <name> is the device's scripted name; a device whose name cannot be read is recorded as
// "#<index>". A frame buffer serves the device whose stream was last connected to it.
//
// Frames are given as the bytes of one bottom-up DIB store and copied as they are: a copy
// succeeds when the device has a frame, buffering is on and the frame's byte count is at most
// the caller's buffer size. Everything runs on the test's thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/WinTypes.h"
#include "platform/capture/CapturePlatform.h"

class ScriptedCapturePlatform final : public CapturePlatform {
public:
    struct Device {
        std::optional<std::string> name;         // none: the name cannot be read
        bool bindFails = false;                  // BindDevice gives none
        bool connectFails = false;               // ConnectStream gives none
        std::optional<BITMAPINFOHEADER> format;  // none: ReadConnectedFormat fails
        std::optional<std::vector<BYTE>> frame;  // none: no frame has arrived yet
        std::string node;                        // with identity: ReadDeviceIdentity gives both
        std::string identity;                    // "": ReadDeviceIdentity fails
    };

    ScriptedCapturePlatform();
    ~ScriptedCapturePlatform() override;

    // Adds a device at the end of the listing and returns its index. With no device at all,
    // ListDevices gives none.
    int AddDevice(Device device);
    // A device with a readable name delivering frames of width x height (no frame yet).
    int AddDevice(const std::string& name, int width, int height);
    Device& GetDevice(int index);
    // Sets the newest frame of a device (none: no frame yet).
    void SetFrame(int index, std::optional<std::vector<BYTE>> frame);
    // Makes CreatePreview give none.
    void SetPreviewFails(bool fails);

    const std::vector<std::string>& Record() const;
    void ClearRecord();
    // Start calls not yet matched by End.
    int StartCount() const;
    // Platform objects made and not yet released (of every kind).
    int LiveObjectCount() const;

    // The 24-bit bottom-up format of a width x height frame.
    static BITMAPINFOHEADER MakeFormat(int width, int height);

    void Start() override;
    void End() override;
    std::unique_ptr<CaptureDeviceList> ListDevices() override;
    std::unique_ptr<CaptureMoniker> NextDevice(CaptureDeviceList& list) override;
    int ReadDeviceName(const CaptureMoniker& device, std::string& nameUtf8) override;
    int ReadDeviceIdentity(const CaptureMoniker& device, std::string& node,
                           std::string& identity) override;
    std::unique_ptr<CaptureSource> BindDevice(const CaptureMoniker& device) override;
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
    std::uint64_t NewestFrameNumber(CaptureFrameBuffer& frameBuffer) override;
    int CopyNewestFrame(CaptureFrameBuffer& frameBuffer, BYTE* buffer,
                        std::size_t sizeBytes) override;

    struct State;

private:
    std::shared_ptr<State> m_state;
};
