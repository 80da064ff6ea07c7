// SPDX-License-Identifier: GPL-2.0-or-later
// The dialog's live outputs, on the scripted camera: what each tick hands to the sinks, and
// that a sink that cannot keep up costs frames, never tick time.
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "AppTestSupport.h"
#include "OutputTestSupport.h"
#include "output/VideoOutput.h"
#include "resource.h"

namespace {

class LiveOutput : public AppTest {
protected:
    // Opens the outputs for the next dialog, as main does.
    void PendOutputs(const std::vector<OutputRequest>& requests) {
        auto output = std::make_unique<CVideoOutput>();
        std::string error;
        ASSERT_EQ(output->Open(requests, CCaptureDlg::PICTURE_WIDTH, CCaptureDlg::PICTURE_HEIGHT,
                               100, 3, CVideoOutput::Pacing::Live, error),
                  0)
            << error;
        SetPendingVideoOutput(std::move(output));
    }
};

// A frame of 97 x 61 with a bar of a colour that changes with n at a place that moves with n.
Picture MovingBar(int n) {
    Picture picture(97, 61, RGBTRIPLE{20, 30, 40});
    for (int y = 5; y < 50; ++y) {
        for (int x = 10 + 7 * n; x < 25 + 7 * n; ++x) {
            picture.at(x, y) = {BYTE(200 - 20 * n), BYTE(60 + 25 * n), 90};
        }
    }
    return picture;
}

TEST_F(LiveOutput, EachSinkGetsTheOutputImageOfEveryTickExactly) {
    PendOutputs({{OutputRequest::Kind::Sink, "pngenc ! multifilesink location=a%02d.png"},
                 {OutputRequest::Kind::Sink, "pngenc ! multifilesink location=b%02d.png"}});
    AddCamera(MovingBar(0));
    std::vector<Picture> shown;
    {
        TestCaptureDlg dlg;
        RunModal(dlg, [&] {
            dlg.Click(IDC_STOP);
            dlg.Click(IDC_GET_BACKGROUND);
            const int modes[] = {IDC_MODE_BLUE, IDC_MODE_GREEN, IDC_MODE_TRANSLUCENT, IDC_MODE_BLUE,
                                 IDC_MODE_GREEN};
            for (int n = 0; n < 5; ++n) {
                SetFrame(0, MovingBar(n + 1));
                dlg.SetMode(modes[n]);
                dlg.Tick();
                shown.push_back(FromDib(dlg.m_pipeline.Output()));
            }
            dlg.EndDialog(IDCANCEL);
        });
    }
    for (const char* name : {"a%02d.png", "b%02d.png"}) {
        SCOPED_TRACE(name);
        std::vector<Picture> written;
        for (int n = 0; std::filesystem::exists(folder / Numbered(name, n)); ++n) {
            const std::vector<CDib> frames = DecodeFrames(folder / Numbered(name, n));
            ASSERT_EQ(frames.size(), 1u);
            written.push_back(FromDib(frames[0]));
        }
        // The end may add the last picture once more, to hold it until the end.
        ASSERT_GE(written.size(), shown.size());
        ASSERT_LE(written.size(), shown.size() + 1);
        for (std::size_t i = 0; i < written.size(); ++i) {
            const Picture& expected = shown[i < shown.size() ? i : shown.size() - 1];
            EXPECT_TRUE(written[i].pixels == expected.pixels) << "frame " << i;
        }
    }
}

TEST_F(LiveOutput, SlowSinkNeverHoldsUpATickAndItsDropsAreCounted) {
    // Each frame takes the sink 200 ms: a tick that waited for it would take as long.
    const std::string slow = "identity sleep-time=200000 ! fakesink";
    PendOutputs({{OutputRequest::Kind::Sink, slow}});
    AddCamera(MovingBar(0));
    constexpr int TICKS = 40;
    double slowest = 0;
    double elapsed = 0;
    testing::internal::CaptureStderr();
    {
        TestCaptureDlg dlg;
        RunModal(dlg, [&] {
            dlg.Click(IDC_STOP);
            const auto first = std::chrono::steady_clock::now();
            for (int n = 0; n < TICKS; ++n) {
                const auto start = std::chrono::steady_clock::now();
                dlg.Tick();
                const auto end = std::chrono::steady_clock::now();
                const double ms = std::chrono::duration<double, std::milli>(end - start).count();
                slowest = ms > slowest ? ms : slowest;
                elapsed = std::chrono::duration<double, std::milli>(end - first).count();
            }
            dlg.EndDialog(IDCANCEL);
        });
    }
    const std::string report = testing::internal::GetCapturedStderr();
    EXPECT_LT(slowest, 100.0) << "a tick waited for the sink";
    int dropped = -1;
    int frames = -1;
    ASSERT_EQ(
        std::sscanf(report.c_str(), ("velmora: " + slow + ": %d of %d").c_str(), &dropped, &frames),
        2)
        << report;
    EXPECT_GE(frames, TICKS);
    // The sink took one frame per 200 ms of the run (and one at its start), the queue holds 8:
    // every other frame of the run was dropped, and counted.
    const int taken = 1 + int(elapsed / 200.0) + 8;
    EXPECT_GE(dropped, TICKS - taken) << report;
    EXPECT_LT(dropped, frames);
}

}  // namespace
