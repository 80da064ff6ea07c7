// SPDX-License-Identifier: GPL-2.0-or-later
#include "capture/VideoCapture.h"

#include <cassert>
#include <cstdio>
#include <cstring>
#include <string>

#include "capture/FriendlyName.h"
#include "platform/ui/MessageBox.h"

namespace {

constexpr const char* TEXT_NO_DEVICE = "ビデオキャプチャデバイスが存在しません";
constexpr const char* TEXT_USE_DEVICE = "このデバイスを使用しますか？";
constexpr const char* TEXT_BIND_FAILED = "バインド失敗";
constexpr const char* CAPTION_ERROR = "ERROR";

// Set for an unattended start: every device question is answered Yes.
bool& AcceptFirstDevice() {
    static bool accept = false;
    return accept;
}

// The box of a device that could not be bound. In an unattended start the next device is
// taken at once, so the text goes to standard error after the device's name instead of a box
// that would hold the start up until someone closes it.
void ShowBindFailure(const char* deviceName) {
    if (AcceptFirstDevice()) {
        std::fprintf(stderr, "velmora: %s: %s\n", deviceName, TEXT_BIND_FAILED);
        return;
    }
    MessageBoxA(nullptr, TEXT_BIND_FAILED, CAPTION_ERROR, MB_OK);
}

CameraSettings& CurrentCameraSettings() {
    static CameraSettings settings;
    return settings;
}

}  // namespace

void CVideoCapture::SetAcceptFirstDevice(bool accept) {
    AcceptFirstDevice() = accept;
}

void CVideoCapture::SetCameraSettings(const CameraSettings& settings) {
    assert(settings.mainsHz == 0 || settings.mainsHz == 50 || settings.mainsHz == 60);
    CurrentCameraSettings() = settings;
}

const CameraSettings& CVideoCapture::GetCameraSettings() {
    return CurrentCameraSettings();
}

int CVideoCapture::LockCameraSettings(int index) {
    CaptureDevice& device = m_devices[index];
    if (!device.pSource) {
        return -1;
    }
    // Marked even when a control refused: the others may be locked and are restored.
    device.cameraLocked = true;
    return m_platform.LockCameraSettings(*device.pSource);
}

int CVideoCapture::RestoreCameraSettings(int index) {
    CaptureDevice& device = m_devices[index];
    if (!device.cameraLocked) {
        return 0;
    }
    device.cameraLocked = false;
    return m_platform.RestoreCameraSettings(*device.pSource);
}

int CVideoCapture::SetPowerLineFrequency(int index, int hz) {
    assert(hz == 50 || hz == 60);
    CaptureDevice& device = m_devices[index];
    return device.pSource ? m_platform.SetPowerLineFrequency(*device.pSource, hz) : -1;
}

CVideoCapture::CVideoCapture() : m_platform(CurrentCapturePlatform()) {
    m_platform.Start();
}

CVideoCapture::~CVideoCapture() {
    Stop();
    for (int i = 0; i < m_deviceCount; ++i) {
        RestoreCameraSettings(i);
        ReleaseDevice(m_devices[i]);
    }
    m_pMediaControl = nullptr;
    m_pGraph.reset();
    m_platform.End();
}

void CVideoCapture::Stop() {
    if (m_pMediaControl) {
        m_platform.Stop(*m_pMediaControl);
    }
}

int CVideoCapture::Open(int maxDevices, int withRenderer) {
    // The device table has MAX_CAPTURE_DEVICES records, and the graph is made once.
    assert(maxDevices <= MAX_CAPTURE_DEVICES);
    assert(!m_pGraph && m_deviceCount == 0);
    const int n = EnumerateDevices(m_devices, maxDevices);
    m_openFailed = n < 0 || (n == 0 && m_bindFailureCount > 0);
    if (n < 0) {
        return n;
    }
    m_pGraph = m_platform.CreateGraph();
    // Without a graph no device can be connected: the bound devices stay counted, without
    // frame buffer, and their copies fail.
    if (m_pGraph) {
        for (int i = 0; i < n; ++i) {
            BuildDeviceGraph(m_devices[i], withRenderer);
        }
    }
    if (const int hz = GetCameraSettings().mainsHz; hz != 0) {
        for (int i = 0; i < n; ++i) {
            SetPowerLineFrequency(i, hz);
        }
    }
    m_pMediaControl = m_pGraph.get();
    if (m_pMediaControl) {
        m_platform.Run(*m_pMediaControl);
    }
    m_deviceCount = n;
    return n;
}

// Offers each listed device in turn until maxDevices are accepted and bound. Every moniker
// the listing hands over is released exactly once: after its question, or, for the one
// fetched once the table is full, without a question at the end.
int CVideoCapture::EnumerateDevices(CaptureDevice* devices, int maxDevices) {
    std::unique_ptr<CaptureDeviceList> list = m_platform.ListDevices();
    if (!list) {
        MessageBoxA(nullptr, TEXT_NO_DEVICE, CAPTION_ERROR, MB_OK);
        return -1;
    }
    int count = 0;
    std::unique_ptr<CaptureMoniker> moniker = m_platform.NextDevice(*list);
    while (moniker && count < maxDevices) {
        char name[FRIENDLY_NAME_CAPACITY] = {};  // the record gets no stale bytes behind it
        ReadFriendlyName(*moniker, name);
        const bool accepted =
            AcceptFirstDevice() || MessageBoxA(nullptr, name, TEXT_USE_DEVICE, MB_YESNO) == IDYES;
        if (accepted) {
            CaptureDevice& device = devices[count];
            device.pSource = m_platform.BindDevice(*moniker);
            if (!device.pSource) {
                ShowBindFailure(name);
                ++m_bindFailureCount;
            } else {
                std::memcpy(device.friendlyName, name, sizeof name);
                ++count;
            }
        }
        moniker.reset();
        moniker = m_platform.NextDevice(*list);
    }
    moniker.reset();
    return count;
}

// A name that cannot be read is offered as an empty one; a long one is cut at a character
// boundary to fit the 256-byte buffer.
void CVideoCapture::ReadFriendlyName(const CaptureMoniker& moniker, char* buffer) {
    std::string name;
    if (m_platform.ReadDeviceName(moniker, name) < 0) {
        name.clear();
    }
    CopyFriendlyName(name, buffer, FRIENDLY_NAME_CAPACITY);
}

// The steps run in a fixed order and none of their results stops the next one; a step whose
// handle is missing is skipped, so nothing is called through a missing handle:
//   1-2  the frame buffer, made for the graph (pGrabberFilter; pGrabber views it)
//   3    it accepts only 24-bit BI_RGB frames
//   4-7  the source joins the graph when its stream is connected (the platform adds both)
//   8    with withRenderer == 1, a preview window and the stream connected through it
//   9    the stream connected to the frame buffer, unless step 8 already did
//   10   buffering on, once the stream is connected
//   11   the crossbar query (answers only recorded)
//   12   the connected format, read last
void CVideoCapture::BuildDeviceGraph(CaptureDevice& device, int withRenderer) {
    device.pGrabberFilter = m_platform.CreateFrameBuffer(*m_pGraph);
    device.pGrabber = device.pGrabberFilter.get();
    SetGrabberMediaType(device);
    if (withRenderer == 1) {
        AddPreviewRenderer(device);
    }
    if (!device.pBuilder && device.pSource && device.pGrabberFilter) {
        device.pBuilder =
            m_platform.ConnectStream(*m_pGraph, *device.pSource, *device.pGrabberFilter, nullptr);
    }
    if (device.pGrabber) {
        m_platform.SetBuffering(*device.pGrabber, true);
    }
    ProbeCrossbar(device);
    ReadConnectedFormat(device);
}

void CVideoCapture::SetGrabberMediaType(CaptureDevice& device) {
    if (device.pGrabber) {
        m_platform.SetFrameBufferFormat(*device.pGrabber, 24, BI_RGB);
    }
}

// Makes the preview window and connects the stream through the frame buffer to it. A
// preview that cannot be made leaves the device without one; the stream is then connected
// without it.
int CVideoCapture::AddPreviewRenderer(CaptureDevice& device) {
    device.pRenderer = m_platform.CreatePreview(*m_pGraph);
    if (!device.pRenderer || !device.pSource || !device.pGrabberFilter) {
        return -1;
    }
    device.pBuilder = m_platform.ConnectStream(*m_pGraph, *device.pSource, *device.pGrabberFilter,
                                               device.pRenderer.get());
    return device.pBuilder ? 0 : -1;
}

// Video sources on Linux have no crossbar in front of them, so the query always fails: no
// crossbar is recorded, the counts and connector tables keep their zeros.
int CVideoCapture::ProbeCrossbar(CaptureDevice& device) {
    device.pCrossbar.reset();
    return -1;
}

// The header as the platform reports it, no field tested or recomputed; the colour entry
// stays 0. A format that cannot be read leaves frameFormat all zero.
void CVideoCapture::ReadConnectedFormat(CaptureDevice& device) {
    if (!device.pGrabber) {
        return;
    }
    BITMAPINFOHEADER header{};
    if (m_platform.ReadConnectedFormat(*device.pGrabber, header) == 0) {
        device.frameFormat.bmiHeader = header;
    }
}

int CVideoCapture::GetWidth(int index) const {
    return m_devices[index].frameFormat.bmiHeader.biWidth;
}

int CVideoCapture::GetHeight(int index) const {
    return m_devices[index].frameFormat.bmiHeader.biHeight;
}

int CVideoCapture::GetSizeImage(int index) const {
    return static_cast<int>(m_devices[index].frameFormat.bmiHeader.biSizeImage);
}

int CVideoCapture::GrabFrame(int index, CDib& image) {
    return GrabFrame(index, image, {});
}

int CVideoCapture::GrabFrame(int index, CDib& image, std::span<const BYTE> rowsWanted) {
    if (!image.GetBits() || image.GetWidth() != GetWidth(index) ||
        image.GetHeight() != GetHeight(index) || image.GetSizeImage() != GetSizeImage(index)) {
        image.Clear();
        ReformatImage(index, image);
    }
    return CopyFrameRows(index, image.GetBits(), rowsWanted);
}

int CVideoCapture::CopyFrame(int index, BYTE* pBuffer) {
    return CopyFrameRows(index, pBuffer, {});
}

// The buffer holds GetSizeImage(index) bytes; a negative size (a header no platform of ours
// reports) is taken as none, so nothing is written.
int CVideoCapture::CopyFrameRows(int index, BYTE* pBuffer, std::span<const BYTE> rowsWanted) {
    const int size = GetSizeImage(index);
    CaptureFrameBuffer* grabber = m_devices[index].pGrabber;
    if (!grabber || size < 0) {
        return -1;
    }
    const int result = m_platform.CopyNewestFrameRows(*grabber, pBuffer,
                                                      static_cast<std::size_t>(size), rowsWanted);
    return result >= 0 ? 0 : -1;
}

namespace {

// Passes a lent frame on only when it has the size the device was connected with.
class SizeCheckingReader final : public CaptureFrameReader {
public:
    SizeCheckingReader(CFrameReader& reader, int width, int height)
        : m_reader(reader), m_width(width), m_height(height) {}
    void ReadFrame(const BYTE* pTopRow, std::ptrdiff_t strideBytes, int width,
                   int height) override {
        m_read = width == m_width && height == m_height && width > 0 && height > 0;
        if (m_read) {
            m_reader.ReadFrame(PictureRows{pTopRow, strideBytes, width, height});
        }
    }
    void ReadConvertedFrame(const BYTE* const* pRows, int width, int height) override {
        m_read = width == m_width && height == m_height && width > 0 && height > 0;
        if (m_read) {
            m_reader.ReadFrame(RowsOfTable(pRows, width, height));
        }
    }
    void PixelsRead(int width, int height, std::span<const BYTE>& rows,
                    std::span<const BYTE>& columns) override {
        m_reader.PixelsRead(width, height, rows, columns);
    }
    bool Read() const { return m_read; }

private:
    CFrameReader& m_reader;
    int m_width;
    int m_height;
    bool m_read = false;
};

}  // namespace

int CVideoCapture::ReadFrame(int index, CFrameReader& reader) {
    CaptureFrameBuffer* grabber = m_devices[index].pGrabber;
    if (!grabber) {
        return -1;
    }
    SizeCheckingReader checked(reader, GetWidth(index), GetHeight(index));
    return m_platform.ReadNewestFrame(*grabber, checked) == 0 && checked.Read() ? 0 : -1;
}

std::uint64_t CVideoCapture::NewestFrameNumber(int index) {
    CaptureFrameBuffer* grabber = m_devices[index].pGrabber;
    return grabber ? m_platform.NewestFrameNumber(*grabber) : 0;
}

int CVideoCapture::ReformatImage(int index, CDib& image) {
    if (image.GetBits()) {
        image.Clear();
    }
    return image.AdoptFormat(CDib(&m_devices[index].frameFormat));
}

// Buffering off through the grabber view first, then every handle in a fixed order. The
// graph still holds the device's objects; they go with it.
void CVideoCapture::ReleaseDevice(CaptureDevice& device) {
    if (device.pGrabber) {
        m_platform.SetBuffering(*device.pGrabber, false);
        device.pGrabber = nullptr;
    }
    device.pGrabberFilter.reset();
    device.pRenderer.reset();
    device.pCrossbar.reset();
    device.pBuilder.reset();
    device.pSource.reset();
}
