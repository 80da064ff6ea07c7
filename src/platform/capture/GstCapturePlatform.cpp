#include "platform/capture/GstCapturePlatform.h"

#include <gst/gst.h>

GstCapturePlatform::GstCapturePlatform() = default;
GstCapturePlatform::~GstCapturePlatform() = default;

void GstCapturePlatform::SetSources(bool demo, const std::vector<std::string>& specs) {
    std::lock_guard lock(m_mutex);
    m_sources = Sources{demo, specs};
}

void GstCapturePlatform::Start() {
    std::lock_guard lock(m_mutex);
    if (m_startCount++ == 0 && !gst_is_initialized()) {
        gst_init(nullptr, nullptr);
    }
}

void GstCapturePlatform::End() {
    std::lock_guard lock(m_mutex);
    --m_startCount;
}

// FIXME: streaming is being brought up; until then the platform lists no device.
std::unique_ptr<CaptureDeviceList> GstCapturePlatform::ListDevices() {
    return nullptr;
}
std::unique_ptr<CaptureMoniker> GstCapturePlatform::NextDevice(CaptureDeviceList&) {
    return nullptr;
}
int GstCapturePlatform::ReadDeviceName(const CaptureMoniker&, std::string&) {
    return -1;
}
std::unique_ptr<CaptureSource> GstCapturePlatform::BindDevice(const CaptureMoniker&) {
    return nullptr;
}
std::unique_ptr<CaptureGraph> GstCapturePlatform::CreateGraph() {
    return nullptr;
}
std::unique_ptr<CaptureFrameBuffer> GstCapturePlatform::CreateFrameBuffer(CaptureGraph&) {
    return nullptr;
}
int GstCapturePlatform::SetFrameBufferFormat(CaptureFrameBuffer&, WORD, DWORD) {
    return -1;
}
std::unique_ptr<CapturePreview> GstCapturePlatform::CreatePreview(CaptureGraph&) {
    return nullptr;
}
std::unique_ptr<CaptureStream> GstCapturePlatform::ConnectStream(CaptureGraph&, CaptureSource&,
                                                                 CaptureFrameBuffer&,
                                                                 CapturePreview*) {
    return nullptr;
}
int GstCapturePlatform::SetBuffering(CaptureFrameBuffer&, bool) {
    return -1;
}
int GstCapturePlatform::ReadConnectedFormat(CaptureFrameBuffer&, BITMAPINFOHEADER&) {
    return -1;
}
int GstCapturePlatform::Run(CaptureGraph&) {
    return -1;
}
int GstCapturePlatform::Stop(CaptureGraph&) {
    return -1;
}
int GstCapturePlatform::CopyNewestFrame(CaptureFrameBuffer&, BYTE*, std::size_t) {
    return -1;
}

GstCapturePlatform& DefaultGstCapturePlatform() {
    static GstCapturePlatform platform;
    return platform;
}
