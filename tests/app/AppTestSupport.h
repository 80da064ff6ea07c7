// SPDX-License-Identifier: GPL-2.0-or-later
// What the program's tests share: the capture dialog with its members in reach, pictures as
// frames of the scripted capture platform, a recording message-box responder, and a fixture
// that runs every test in a scratch folder with the scripted platform and Qt's offscreen
// platform in place.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "CaptureDlg.h"
#include "platform/capture/testing/ScriptedCapturePlatform.h"
#include "platform/ui/Afx.h"
#include "platform/ui/testing/UiTest.h"

// The capture dialog with the members and handlers the tests look at made public.
class TestCaptureDlg : public CCaptureDlg {
public:
    using CCaptureDlg::m_btnRun;
    using CCaptureDlg::m_btnStop;
    using CCaptureDlg::m_capture;
    using CCaptureDlg::m_editThreshold;
    using CCaptureDlg::m_picture;
    using CCaptureDlg::m_pictureArea;
    using CCaptureDlg::m_pictureRect;
    using CCaptureDlg::m_pipeline;
    using CCaptureDlg::m_pModeBlue;
    using CCaptureDlg::m_pModeGreen;
    using CCaptureDlg::m_pModeTranslucent;
    using CCaptureDlg::m_pShowWnd;
    using CCaptureDlg::m_running;
    using CCaptureDlg::m_snapshotTemplate;
    using CCaptureDlg::m_threshold;
    using CCaptureDlg::ReadConfiguration;

    // Paints of the dialog that reached its handler.
    int paintCount = 0;

    CWnd* Item(int id) const { return GetDlgItem(id); }
    void Click(int id) { UiTestClick(GetDlgItem(id)); }
    // One tick, as a timer message delivers it.
    void Tick(UINT_PTR timerId = 0) { SendMessage(WM_TIMER, timerId); }
    // Sets exactly one mode button (0 for none) without a user's click.
    void SetMode(int id);

protected:
    void OnPaint();
    DECLARE_MESSAGE_MAP()
};

// The scripted platform with a hook around every frame copy: lets a test act in the middle
// of a tick (a nested tick) or leave the scripted platform's own record keeping out of what it
// measures. Everything else goes straight to the scripted platform.
class HookedCapturePlatform final : public CapturePlatform {
public:
    explicit HookedCapturePlatform(ScriptedCapturePlatform* inner) : m_inner(inner) {}
    void SetInner(ScriptedCapturePlatform* inner) { m_inner = inner; }

    std::function<void()> beforeCopy;
    std::function<void()> afterCopy;

    void Start() override { m_inner->Start(); }
    void End() override { m_inner->End(); }
    std::unique_ptr<CaptureDeviceList> ListDevices() override { return m_inner->ListDevices(); }
    std::unique_ptr<CaptureMoniker> NextDevice(CaptureDeviceList& list) override {
        return m_inner->NextDevice(list);
    }
    int ReadDeviceName(const CaptureMoniker& device, std::string& nameUtf8) override {
        return m_inner->ReadDeviceName(device, nameUtf8);
    }
    std::unique_ptr<CaptureSource> BindDevice(const CaptureMoniker& device) override {
        return m_inner->BindDevice(device);
    }
    int LockCameraSettings(CaptureSource& source) override {
        return m_inner->LockCameraSettings(source);
    }
    int RestoreCameraSettings(CaptureSource& source) override {
        return m_inner->RestoreCameraSettings(source);
    }
    int SetPowerLineFrequency(CaptureSource& source, int hz) override {
        return m_inner->SetPowerLineFrequency(source, hz);
    }
    std::unique_ptr<CaptureGraph> CreateGraph() override { return m_inner->CreateGraph(); }
    std::unique_ptr<CaptureFrameBuffer> CreateFrameBuffer(CaptureGraph& graph) override {
        return m_inner->CreateFrameBuffer(graph);
    }
    int SetFrameBufferFormat(CaptureFrameBuffer& frameBuffer, WORD bitCount,
                             DWORD compression) override {
        return m_inner->SetFrameBufferFormat(frameBuffer, bitCount, compression);
    }
    std::unique_ptr<CapturePreview> CreatePreview(CaptureGraph& graph) override {
        return m_inner->CreatePreview(graph);
    }
    std::unique_ptr<CaptureStream> ConnectStream(CaptureGraph& graph, CaptureSource& source,
                                                 CaptureFrameBuffer& frameBuffer,
                                                 CapturePreview* preview) override {
        return m_inner->ConnectStream(graph, source, frameBuffer, preview);
    }
    int SetBuffering(CaptureFrameBuffer& frameBuffer, bool on) override {
        return m_inner->SetBuffering(frameBuffer, on);
    }
    int ReadConnectedFormat(CaptureFrameBuffer& frameBuffer, BITMAPINFOHEADER& header) override {
        return m_inner->ReadConnectedFormat(frameBuffer, header);
    }
    int Run(CaptureGraph& graph) override { return m_inner->Run(graph); }
    int Stop(CaptureGraph& graph) override { return m_inner->Stop(graph); }
    // Frame numbers are passed on only when a test asks: without them every tick copies a
    // frame, and tests count ticks by the copies.
    std::uint64_t NewestFrameNumber(CaptureFrameBuffer& frameBuffer) override {
        return frameNumbers ? m_inner->NewestFrameNumber(frameBuffer) : 0;
    }
    bool frameNumbers = false;
    int CopyNewestFrame(CaptureFrameBuffer& frameBuffer, BYTE* buffer,
                        std::size_t sizeBytes) override {
        ++copies;
        if (beforeCopy) {
            beforeCopy();
        }
        const int result = m_inner->CopyNewestFrame(frameBuffer, buffer, sizeBytes);
        if (afterCopy) {
            afterCopy();
        }
        return result;
    }

    int copies = 0;
    // With rowsOnly set, a copy of some rows writes only those (as the GStreamer platform may):
    // the others keep the buffer's bytes, so a reader that asked for the wrong rows shows.
    int CopyNewestFrameRows(CaptureFrameBuffer& frameBuffer, BYTE* buffer, std::size_t sizeBytes,
                            std::span<const BYTE> rowsWanted) override;
    bool rowsOnly = false;

    // With lendFrames set, frames are also lent in place, as the GStreamer platform lends
    // them: the newest frame, top-down, at a stride with 5 bytes of 0xEE after each row.
    int ReadNewestFrame(CaptureFrameBuffer& frameBuffer, CaptureFrameReader& reader) override {
        BITMAPINFOHEADER header{};
        if (!lendFrames || m_inner->ReadConnectedFormat(frameBuffer, header) != 0) {
            return -1;
        }
        std::vector<BYTE> dib(header.biSizeImage);
        if (m_inner->CopyNewestFrame(frameBuffer, dib.data(), dib.size()) != 0) {
            return -1;
        }
        const int width = header.biWidth, height = header.biHeight;
        const auto rowBytes = static_cast<std::size_t>(3 * width);
        const std::size_t strideBytes = rowBytes + 5;
        const auto dibStrideBytes = static_cast<std::size_t>(DibStrideBytes(width));
        std::vector<BYTE> lent(strideBytes * static_cast<std::size_t>(height), 0xEE);
        for (int i = 0; i < height; ++i) {
            std::copy_n(&dib[static_cast<std::size_t>(height - 1 - i) * dibStrideBytes], rowBytes,
                        &lent[static_cast<std::size_t>(i) * strideBytes]);
        }
        ++lends;
        reader.ReadFrame(lent.data(), static_cast<std::ptrdiff_t>(strideBytes), width, height);
        return 0;
    }
    bool lendFrames = false;
    int lends = 0;

private:
    ScriptedCapturePlatform* m_inner;
};

// A picture of the given size, top row first; pixel (x, y) of row y from the top.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<RGBTRIPLE> pixels;

    Picture() = default;
    Picture(int w, int h, RGBTRIPLE fill) : width(w), height(h), pixels(std::size_t(w) * h, fill) {}
    RGBTRIPLE& at(int x, int y) { return pixels[std::size_t(y) * width + x]; }
    const RGBTRIPLE& at(int x, int y) const { return pixels[std::size_t(y) * width + x]; }
};

// The picture as a bottom-up 24-bit DIB store, rows padded to 4 bytes: a scripted frame.
std::vector<BYTE> ToDibStore(const Picture& picture);
// The picture an image holds, top row first.
Picture FromDib(const CDib& image);
// The picture as an image of its size.
CDib ToDib(const Picture& picture);
// The pixel data of a BMP file (after its 54-byte headers) as a picture; empty on failure.
Picture ReadBmpFile(const std::filesystem::path& file);
// A window's client area as it shows on screen.
Picture Grab(CWnd* wnd);

bool operator==(const RGBTRIPLE& a, const RGBTRIPLE& b);
std::ostream& operator<<(std::ostream& out, const RGBTRIPLE& p);

// Runs every test in a scratch folder of its own, with the program's resources, the scripted
// capture platform and a responder that answers every message box: Yes to a device question,
// OK to anything else, and records each request.
class AppTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A device delivering frames of the picture's size, with the picture as its newest frame.
    int AddCamera(const Picture& picture, const std::string& name = "Test camera");
    void SetFrame(int device, const Picture& picture);

    // Runs the dialog modally; script runs from inside its modal loop and must end it. If the
    // dialog is still open a while after the script returned, it is cancelled and the test
    // fails.
    INT_PTR RunModal(CDialog& dlg, const std::function<void()>& script);

    // Runs the event loop until done() holds or timeoutMs passed; done()'s last answer.
    static bool WaitFor(const std::function<bool()>& done, int timeoutMs = 5000);

    // Texts of the message boxes shown so far, and their types.
    std::vector<MessageBoxRequest> boxes;
    // How the responder answers; the default says Yes to questions and OK to the rest.
    std::function<int(const MessageBoxRequest&)> answer;

    // The scripted platform the next dialog's camera works on.
    ScriptedCapturePlatform& platform() { return *m_platform; }
    // Replaces it with a new one without devices (the old one must have no objects left).
    void FreshPlatform();

    // What the dialogs see: the scripted platform, with hooks and a count of frame copies.
    HookedCapturePlatform hooked{nullptr};
    std::filesystem::path folder;

private:
    std::unique_ptr<ScriptedCapturePlatform> m_platform;
    std::filesystem::path m_previousFolder;
    CapturePlatform* m_previousPlatform = nullptr;
    MessageBoxResponder m_previousResponder;
};
