// SPDX-License-Identifier: GPL-2.0-or-later
// A binary of its own: it replaces the global operator new to count allocations.
//
// In the steady state a tick allocates nothing: the grabbed frame keeps the camera's format,
// the scaled frame and the output stay 320x240. Two things are left out of the count because
// they are not the program's: the scripted platform's record of each copy (test machinery),
// and the window system's note of a new dirty area, which Qt allocates on the first repaint
// request after a paint. The ticks counted therefore run back to back after one uncounted
// tick: the picture area is already marked, so everything allocated would be the program's.
#include <memory>
#include <string>

#include "AllocationCounter.h"
#include "AppTestSupport.h"
#include "output/VideoOutput.h"
#include "resource.h"

namespace {

// Sets the mode, lets a few ticks make its stores and repaint, then counts what ticks more
// allocate back to back, leaving out each copy's record in the scripted platform.
long AllocationsOfSteadyTicks(TestCaptureDlg& dlg, HookedCapturePlatform& hooked, int mode,
                              int ticks) {
    dlg.SetMode(mode);
    for (int i = 0; i < 3; ++i) {
        dlg.Tick();
        UiTestProcessEvents(5);
    }
    dlg.Tick();
    hooked.afterCopy = [] { SetAllocationCounting(true); };
    const AllocationCount allocations;
    SetAllocationCounting(true);
    for (int i = 0; i < ticks; ++i) {
        dlg.Tick();
    }
    SetAllocationCounting(false);
    hooked.afterCopy = nullptr;
    return allocations.Made();
}

// Run without outputs, and with one that takes every tick's picture: a frame handed to an
// output comes from the output's pool.
class TickAllocation : public AppTest, public testing::WithParamInterface<bool> {};

TEST_P(TickAllocation, SteadyStateTicksAllocateNothingInEveryMode) {
    if (GetParam()) {
        auto output = std::make_unique<CVideoOutput>();
        std::string error;
        ASSERT_EQ(
            output->Open({{OutputRequest::Kind::Sink, "fakesink name=a-sink-with-a-long-name"}},
                         CCaptureDlg::PICTURE_WIDTH, CCaptureDlg::PICTURE_HEIGHT, 100, 3,
                         CVideoOutput::Pacing::Live, error),
            0)
            << error;
        SetPendingVideoOutput(std::move(output));
    }
    Picture frame(640, 480, RGBTRIPLE{10, 20, 30});
    for (int y = 100; y < 300; ++y) {
        for (int x = 200; x < 260; ++x) {
            frame.at(x, y) = {200, 100, 50};
        }
    }
    AddCamera(Picture(640, 480, RGBTRIPLE{10, 20, 30}));
    TestCaptureDlg dlg;
    RunModal(dlg, [&] {
        dlg.Click(IDC_STOP);
        dlg.Click(IDC_GET_BACKGROUND);
        SetFrame(0, frame);
        hooked.beforeCopy = [] { SetAllocationCounting(false); };
        for (int mode : {IDC_MODE_BLUE, IDC_MODE_GREEN, IDC_MODE_TRANSLUCENT, 0}) {
            SCOPED_TRACE(mode);
            EXPECT_EQ(AllocationsOfSteadyTicks(dlg, hooked, mode, 100), 0);
        }
        EXPECT_EQ(FromDib(dlg.m_pipeline.Output()).at(115, 100), (RGBTRIPLE{105, 60, 40}))
            << "with no mode the translucent composite stays";
        UiTestKey(&dlg, UiKey::Escape);
    });
}

// The steady chain with every option (cell gains, shadows) and the mask view: its stores are
// made at the first ticks after the grab and kept.
class SteadyTickAllocation : public AppTest {
protected:
    void TearDown() override {
        CCaptureDlg::SetSteadyOptions(SteadyOptions());
        AppTest::TearDown();
    }
};

TEST_F(SteadyTickAllocation, SteadyTicksAllocateNothingInEveryModeAndInTheMaskView) {
    SteadyOptions options = STEADY_SET;
    options.gain = GainCompensation::Blocks;
    options.shadows = true;
    CCaptureDlg::SetSteadyOptions(options);
    Picture frame(640, 480, RGBTRIPLE{90, 100, 110});
    for (int y = 100; y < 300; ++y) {
        for (int x = 200; x < 260; ++x) {
            frame.at(x, y) = {200, 100, 50};
        }
    }
    const int camera = AddCamera(Picture(640, 480, RGBTRIPLE{90, 100, 110}));
    TestCaptureDlg dlg;
    RunModal(dlg, [&] {
        dlg.Click(IDC_STOP);
        dlg.Click(IDC_GET_BACKGROUND);
        for (int i = 0; i < options.grabFrames; ++i) {
            dlg.Tick();
        }
        ASSERT_FALSE(dlg.m_pipeline.GrabbingBackground());
        SetFrame(camera, frame);
        hooked.beforeCopy = [] { SetAllocationCounting(false); };
        for (int view = 0; view < 2; ++view) {
            for (int mode : {IDC_MODE_BLUE, IDC_MODE_GREEN, IDC_MODE_TRANSLUCENT}) {
                SCOPED_TRACE(mode + 100 * view);
                EXPECT_EQ(AllocationsOfSteadyTicks(dlg, hooked, mode, 30), 0);
            }
            dlg.SendMessage(WM_COMMAND, MAKEWPARAM(CCaptureDlg::ID_TOGGLE_MASK_VIEW, 0), 0);
        }
        EXPECT_EQ(FromDib(dlg.m_pipeline.Output()).at(115, 100), (RGBTRIPLE{255, 255, 255}))
            << "the figure in the mask view";
        UiTestKey(&dlg, UiKey::Escape);
    });
}

INSTANTIATE_TEST_SUITE_P(Outputs, TickAllocation, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "WithAnOutput" : "WithoutOutputs";
                         });

}  // namespace
