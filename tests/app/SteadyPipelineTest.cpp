// SPDX-License-Identifier: GPL-2.0-or-later
// The frame pipeline under the steady options and in mask mode: without options the bytes
// stay the plain composite's; a grab of N frames takes the next N ticks while the picture runs;
// the mask view paints the figure white on black and goes back; the render takes its clip's
// first N frames as the background; the steady set holds on the synthetic room as a webcam's
// MJPEG delivers it.
#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "AppTestSupport.h"
#include "FramePipeline.h"
#include "OutputTestSupport.h"
#include "Render.h"
#include "SyntheticScene.h"
#include "resource.h"

namespace {

std::uint64_t Fnv1a(const CDib& image, std::uint64_t hash) {
    for (int n = 0; n < image.GetSizeImage(); ++n) {
        hash = (hash ^ image.GetBits()[n]) * 0x100000001b3ULL;
    }
    return hash;
}

// Eight frames of the synthetic room (noise, a 5 % brighter picture) in every mode, through
// the pipeline without steady options, against the plain composite and a checksum of the
// bytes the plain composite has always made.
TEST(SteadyPipeline, WithoutOptionsEveryModeMakesThePlainCompositesBytes) {
    CSyntheticScene scene(320, 240, 5);
    CDib plate;
    scene.Empty(plate, SceneLight(), 3.0f);
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const Mode mode : {Mode::BlueTint, Mode::GreenTint, Mode::Translucent}) {
        CFramePipeline pipeline;
        pipeline.CreateImages();
        pipeline.SetBackground(plate);
        CDib scaled;
        CDib output;
        output.Create(320, 240);
        CMaskImage truth;
        for (int k = 0; k < 8; ++k) {
            scene.WithFigure(pipeline.Frame(), truth, 60 + 25 * k,
                             SceneLight::Uniform(1.05f, 1.05f, 1.05f), 3.0f, true);
            pipeline.Process(mode, 200);
            ProcessFrame(pipeline.Frame(), scaled, pipeline.Background(), output, mode, 200);
            ASSERT_TRUE(FromDib(pipeline.Output()).pixels == FromDib(output).pixels) << k;
            hash = Fnv1a(pipeline.Output(), hash);
        }
    }
    EXPECT_EQ(hash, 1973702411693277673ULL);
}

class SteadyDialog : public AppTest {
protected:
    void TearDown() override {
        CCaptureDlg::SetSteadyOptions(SteadyOptions());
        AppTest::TearDown();
    }
};

Picture Flat(RGBTRIPLE colour) {
    return Picture(320, 240, colour);
}

TEST_F(SteadyDialog, AGrabOfFourFramesTakesTheNextFourTicksWhileThePictureRuns) {
    SteadyOptions options;
    options.grabFrames = 4;
    CCaptureDlg::SetSteadyOptions(options);
    const int camera = AddCamera(Flat({10, 20, 30}));
    TestCaptureDlg dlg;
    RunModal(dlg, [&] {
        dlg.Click(IDC_STOP);
        dlg.SetMode(IDC_MODE_TRANSLUCENT);
        dlg.Click(IDC_GET_BACKGROUND);
        EXPECT_TRUE(dlg.m_pipeline.GrabbingBackground());
        // Blue levels 10, 20, 30, 41: mean 25.25; green 20 throughout; red 100 then 0
        // (mean 25).
        const RGBTRIPLE frames[] = {{10, 20, 100}, {20, 20, 0}, {30, 20, 0}, {41, 20, 0}};
        for (int k = 0; k < 4; ++k) {
            SetFrame(camera, Flat(frames[k]));
            dlg.Tick();
            if (k < 3) {
                EXPECT_EQ(FromDib(dlg.m_pipeline.Background()).at(7, 5), (RGBTRIPLE{0, 0, 0}))
                    << "still the old background at tick " << k;
                // The picture runs on against it: the frame mixed in with black.
                EXPECT_EQ(
                    FromDib(dlg.m_pipeline.Output()).at(7, 5),
                    (RGBTRIPLE{BYTE(frames[k].rgbtBlue / 2), 10, BYTE(frames[k].rgbtRed / 2)}));
            }
        }
        EXPECT_FALSE(dlg.m_pipeline.GrabbingBackground());
        EXPECT_EQ(FromDib(dlg.m_pipeline.Background()).at(7, 5), (RGBTRIPLE{25, 20, 25}));
        EXPECT_EQ(FromDib(dlg.m_pipeline.Background()).at(319, 239), (RGBTRIPLE{25, 20, 25}));
        UiTestKey(&dlg, UiKey::Escape);
    });
}

TEST_F(SteadyDialog, TheMaskViewPaintsTheFigureWhiteOnBlackAndTogglesBack) {
    const Picture scene = Flat({11, 21, 31});
    Picture figure = scene;
    for (int y = 100; y < 103; ++y) {
        for (int x = 50; x < 54; ++x) {
            figure.at(x, y) = {200, 100, 50};
        }
    }
    const int camera = AddCamera(scene);
    TestCaptureDlg dlg;
    RunModal(dlg, [&] {
        dlg.Click(IDC_STOP);
        dlg.Click(IDC_GET_BACKGROUND);
        SetFrame(camera, figure);
        dlg.SendMessage(WM_COMMAND, MAKEWPARAM(CCaptureDlg::ID_TOGGLE_MASK_VIEW, 0), 0);
        EXPECT_TRUE(dlg.MaskViewShown());
        dlg.Tick();
        Picture out = FromDib(dlg.m_pipeline.Output());
        EXPECT_EQ(out.at(50, 100), (RGBTRIPLE{255, 255, 255}));
        EXPECT_EQ(out.at(53, 102), (RGBTRIPLE{255, 255, 255}));
        EXPECT_EQ(out.at(54, 102), (RGBTRIPLE{0, 0, 0}));
        EXPECT_EQ(out.at(0, 0), (RGBTRIPLE{0, 0, 0}));
        dlg.SendMessage(WM_COMMAND, MAKEWPARAM(CCaptureDlg::ID_TOGGLE_MASK_VIEW, 0), 0);
        dlg.Tick();
        out = FromDib(dlg.m_pipeline.Output());
        EXPECT_EQ(out.at(50, 100), (RGBTRIPLE{121, 59, 77})) << "blue again";
        EXPECT_EQ(out.at(0, 0), (RGBTRIPLE{11, 21, 31}));
        UiTestKey(&dlg, UiKey::Escape);
    });
}

TEST_F(SteadyDialog, TheRenderGrabsTheClipsFirstFramesAndPaintsTheMask) {
    // Four frames of one grey, and a black picture.
    ASSERT_TRUE(
        GstLaunch("videotestsrc pattern=solid-color foreground-color=0xff808080 "
                  "num-buffers=4 ! video/x-raw,format=BGR,width=320,height=240,"
                  "framerate=25/1 ! matroskamux ! filesink location=" +
                  (folder / "clip.mkv").string()));
    ASSERT_TRUE(
        GstLaunch("videotestsrc pattern=black num-buffers=1 ! video/x-raw,width=16,"
                  "height=12 ! pngenc ! filesink location=" +
                  (folder / "black.png").string()));
    struct Case {
        std::string background;
        RGBTRIPLE everywhere;
    };
    const Case cases[] = {{"first", {0, 0, 0}}, {(folder / "black.png").string(), {255, 255, 255}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.background);
        CommandLine line;
        line.render = true;
        line.sources = {(folder / "clip.mkv").string()};
        line.background = c.background;
        line.mode = Mode::Mask;
        line.threshold = 200;
        line.snapshots = (folder / "m%d.bmp").string();
        line.steady.grabFrames = 3;
        line.steady.cleanMask = true;
        ASSERT_EQ(RunRender(line, "velmora"), 0);
        for (int n = 0; n < 4; ++n) {
            const Picture written = ReadBmpFile(folder / Numbered("m%d.bmp", n));
            ASSERT_EQ(written.width, 320) << "every frame is rendered, the grab's too: " << n;
            EXPECT_TRUE(written.pixels == Flat(c.everywhere).pixels) << n;
        }
        EXPECT_FALSE(std::filesystem::exists(folder / Numbered("m%d.bmp", 4)));
    }
}

// The synthetic room with noise of 4 levels, each frame through a JPEG encode at quality 50
// and a decode, as an MJPEG webcam delivers it: 16 grab frames of the empty room and 60 live
// frames of the figure walking across it, written as raw BGR, encoded into an AVI by
// gst-launch and read back by the clip reader. A webcam compresses luma and chroma, the chroma
// at half resolution; the encoder given BGR itself would keep red, green and blue at full
// resolution, a milder compression than any webcam's, so the frames go to it as 4:2:0. The
// steady set must keep the background clean where the plain rule against one grabbed frame
// does not.
TEST_F(SteadyDialog, TheSteadySetHoldsOnTheRoomThroughAWebcamsJpegCompression) {
    constexpr int WIDTH = CFramePipeline::PICTURE_WIDTH;
    constexpr int HEIGHT = CFramePipeline::PICTURE_HEIGHT;
    constexpr int GRAB_FRAMES = 16;
    constexpr int LIVE_FRAMES = 60;
    constexpr float SIGMA = 4.0f;
    constexpr int THRESHOLD = 200;
    CSyntheticScene scene(WIDTH, HEIGHT, 7);
    std::vector<CMaskImage> truths(LIVE_FRAMES);
    {
        std::ofstream raw(folder / "room.bgr", std::ios::binary);
        CDib frame;
        for (int k = 0; k < GRAB_FRAMES + LIVE_FRAMES; ++k) {
            const int live = k - GRAB_FRAMES;
            if (live < 0) {
                scene.Empty(frame, SceneLight(), SIGMA);
            } else {
                scene.WithFigure(frame, truths[live], 40 + (WIDTH - 80) * live / (LIVE_FRAMES - 1),
                                 SceneLight(), SIGMA, false);
            }
            // Top row first, as the raw video parser reads it.
            for (int y = 0; y < HEIGHT; ++y) {
                raw.write(reinterpret_cast<const char*>(frame.GetRow(y)), 3 * WIDTH);
            }
        }
        ASSERT_TRUE(raw.good());
    }
    ASSERT_TRUE(GstLaunch("filesrc location=" + (folder / "room.bgr").string() +
                          " ! rawvideoparse format=bgr width=320 height=240 framerate=30/1"
                          " ! videoconvert ! video/x-raw,format=I420 ! jpegenc quality=50"
                          " ! avimux ! filesink location=" +
                          (folder / "room.avi").string()));
    const std::vector<CDib> frames = DecodeFrames(folder / "room.avi");
    ASSERT_EQ(frames.size(), std::size_t(GRAB_FRAMES + LIVE_FRAMES));

    CFramePipeline pipeline;
    pipeline.CreateImages();
    pipeline.SetSteadyOptions(STEADY_SET);
    pipeline.BeginBackgroundGrab(GRAB_FRAMES);
    for (int k = 0; k < GRAB_FRAMES; ++k) {
        ASSERT_EQ(pipeline.AddBackgroundFrame(frames[k]), k + 1 == GRAB_FRAMES ? 1 : 0);
    }
    // The worst frame's figures.
    MaskScore steady;
    double plainBackgroundAsFigure = 0;
    CMaskImage plain;
    for (int k = 0; k < LIVE_FRAMES; ++k) {
        const CDib& frame = frames[GRAB_FRAMES + k];
        pipeline.Frame() = frame;
        pipeline.Process(Mode::Mask, THRESHOLD);
        const MaskScore score = ScoreMask(pipeline.Mask(), truths[k]);
        steady.backgroundAsFigure = std::max(steady.backgroundAsFigure, score.backgroundAsFigure);
        steady.figureFound = std::min(steady.figureFound, score.figureFound);
        steady.specks = std::max(steady.specks, score.specks);
        PlainMask(frame, frames[0], THRESHOLD, plain);
        plainBackgroundAsFigure =
            std::max(plainBackgroundAsFigure, ScoreMask(plain, truths[k]).backgroundAsFigure);
    }
    RecordProperty("steady_background_as_figure", std::to_string(steady.backgroundAsFigure));
    RecordProperty("plain_background_as_figure", std::to_string(plainBackgroundAsFigure));
    EXPECT_LE(steady.backgroundAsFigure, 0.02);
    EXPECT_LE(steady.specks, 25);
    EXPECT_GE(steady.figureFound, 0.99);
    EXPECT_GE(plainBackgroundAsFigure, 0.025) << "the plain rule fails the target";
}

}  // namespace
