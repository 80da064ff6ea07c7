// SPDX-License-Identifier: GPL-2.0-or-later
// The capture dialog at a working size other than 320x240: frames and background scaled to it
// by the literal warp, composited and turned at it, saved at it, and shown in the 320x240
// picture frame scaled to fit.
#include <cstring>
#include <fstream>
#include <iterator>

#include "AppTestSupport.h"
#include "imaging/DibFlip.h"
#include "imaging/ResampleReference.h"
#include "resource.h"

namespace {

// A 1291x967 camera picture whose every pixel differs from its neighbours, so that a wrong row
// or column of the scaling shows; four times the working size and more, so the scaling reads
// only some of its rows.
Picture Gradient() {
    Picture p(1291, 967, RGBTRIPLE{});
    for (int y = 0; y < p.height; ++y) {
        for (int x = 0; x < p.width; ++x) {
            p.at(x, y) = {BYTE(x % 256), BYTE(y % 256), BYTE((x + y) % 256)};
        }
    }
    return p;
}

std::uint32_t Le32(const std::string& bytes, std::size_t offset) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) {
        value = value << 8 | static_cast<unsigned char>(bytes[offset + i]);
    }
    return value;
}

class WorkingSize : public AppTest {};

// 322x241 needs padded rows (966 bytes of pixels, 968 a row) and an odd height: the background
// is the literal warp of the scene, mirrored; a tick composites a frame of which only the rows
// the scaling reads were copied, or a lent one, exactly as ProcessFrame does at that size; a
// snapshot is a BMP of that size.
TEST_F(WorkingSize, TheDialogScalesCompositesAndSavesAtItsWorkingSize) {
    constexpr PictureSize SIZE = {322, 241};
    const PictureTurn turn = {true, false};
    const Picture scene = Gradient();
    Picture withFigure = scene;
    for (int y = 200; y < 600; ++y) {
        for (int x = 80; x < 400; ++x) {
            withFigure.at(x, y) = {BYTE(255 - x), 255, 0};
        }
    }
    CDib background;
    ResizeBilinearReference(ToDib(scene), background, SIZE.width, SIZE.height);
    TurnDib(background, turn.mirror, turn.flip);
    CDib scaled;
    CDib expected;
    expected.Create(SIZE.width, SIZE.height);
    ProcessFrame(ToDib(withFigure), scaled, background, expected, Mode::BlueTint, 200, turn,
                 SIZE);

    std::ofstream("velmora.cfg") << "shot.bmp\n";
    for (const bool lent : {false, true}) {
        SCOPED_TRACE(lent ? "lent" : "copied");
        FreshPlatform();
        const int camera = AddCamera(scene);
        CaptureStart start;
        start.size = SIZE;
        start.turn = turn;
        CCaptureDlg::SetStart(std::move(start));
        TestCaptureDlg dlg;
        RunModal(dlg, [&] {
            dlg.Click(IDC_STOP);
            dlg.Click(IDC_GET_BACKGROUND);
            EXPECT_TRUE(FromDib(dlg.m_pipeline.Background()).pixels ==
                        FromDib(background).pixels);
            SetFrame(camera, withFigure);
            hooked.lendFrames = lent;
            hooked.rowsOnly = true;
            dlg.Tick();
            hooked.lendFrames = false;
            hooked.rowsOnly = false;
            const Picture output = FromDib(dlg.m_pipeline.Output());
            ASSERT_EQ(output.width, SIZE.width);
            ASSERT_EQ(output.height, SIZE.height);
            EXPECT_TRUE(output.pixels == FromDib(expected).pixels);

            dlg.Click(IDC_SNAPSHOT);
            std::ifstream in("shot.bmp", std::ios::binary);
            const std::string bytes((std::istreambuf_iterator<char>(in)), {});
            constexpr std::uint32_t rowBytes = 968;
            ASSERT_EQ(bytes.size(), 54 + rowBytes * 241);
            EXPECT_EQ(Le32(bytes, 2), bytes.size()) << "bfSize";
            EXPECT_EQ(Le32(bytes, 10), 54u) << "bfOffBits";
            EXPECT_EQ(Le32(bytes, 18), 322u) << "biWidth";
            EXPECT_EQ(Le32(bytes, 22), 241u) << "biHeight";
            EXPECT_EQ(Le32(bytes, 34), rowBytes * 241) << "biSizeImage";
            EXPECT_TRUE(ReadBmpFile("shot.bmp").pixels == output.pixels);
            UiTestKey(&dlg, UiKey::Escape);
        });
    }
}

// A 4:1 working picture fills the picture frame's width, centred between black bars above
// and below, each half keeping its colour.
TEST_F(WorkingSize, ThePictureFrameShowsAnotherSizeFittedBetweenBlackBars) {
    constexpr RGBTRIPLE LEFT = {20, 40, 200};
    constexpr RGBTRIPLE RIGHT = {200, 90, 10};
    Picture wide(64, 16, LEFT);
    for (int y = 0; y < 16; ++y) {
        for (int x = 32; x < 64; ++x) {
            wide.at(x, y) = RIGHT;
        }
    }
    const int camera = AddCamera(wide);
    CaptureStart start;
    start.size = {64, 16};
    CCaptureDlg::SetStart(std::move(start));
    TestCaptureDlg dlg;
    RunModal(dlg, [&] {
        dlg.Click(IDC_GET_BACKGROUND);
        SetFrame(camera, wide);
        dlg.Click(IDC_STOP);
        dlg.Tick();  // background everywhere: the output is the picture itself
        UiTestProcessEvents(50);
        ASSERT_TRUE(FromDib(dlg.m_pipeline.Output()).pixels == wide.pixels);
        const Picture shown = Grab(&dlg.m_picture);
        ASSERT_GE(shown.height, shown.width / 4);
        const int height = shown.width / 4;
        const int top = (shown.height - height) / 2;
        ASSERT_GT(top, 0) << "bars above and below";
        int wrongBars = 0;
        for (int y = 0; y < shown.height; ++y) {
            if (y >= top && y < top + height) {
                continue;
            }
            for (int x = 0; x < shown.width; ++x) {
                wrongBars += shown.at(x, y) == RGBTRIPLE{0, 0, 0} ? 0 : 1;
            }
        }
        EXPECT_EQ(wrongBars, 0);
        for (const int y : {top, top + height / 2, top + height - 1}) {
            EXPECT_EQ(shown.at(0, y), LEFT) << y;
            EXPECT_EQ(shown.at(shown.width / 4, y), LEFT) << y;
            EXPECT_EQ(shown.at(shown.width * 3 / 4, y), RIGHT) << y;
            EXPECT_EQ(shown.at(shown.width - 1, y), RIGHT) << y;
        }
        UiTestKey(&dlg, UiKey::Escape);
    });
}

}  // namespace
