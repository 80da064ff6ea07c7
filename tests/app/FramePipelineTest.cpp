// SPDX-License-Identifier: GPL-2.0-or-later
// The frame pipeline inside the real capture dialog: ticks are sent as timer messages to a
// stopped dialog, so each test decides exactly when one runs.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <future>

#include "AppTestSupport.h"
#include "resource.h"

namespace {

// Every channel odd, so that the lowest bit of each tint byte shows in the even mix.
constexpr RGBTRIPLE SCENE = {11, 21, 31};  // blue, green, red
constexpr RGBTRIPLE FIGURE = {200, 100, 50};

// A 320x240 scene with a marker in its top-left corner, so that a flip shows.
Picture Scene() {
    Picture p(320, 240, SCENE);
    p.at(0, 0) = {1, 2, 3};
    return p;
}

// The scene with the figure in a 3x2 patch at the top left, next to the marker.
Picture WithFigure() {
    Picture p = Scene();
    for (int y = 0; y < 2; ++y) {
        for (int x = 1; x < 4; ++x) {
            p.at(x, y) = FIGURE;
        }
    }
    return p;
}

// A 641x479 camera picture whose every pixel differs from its neighbours, so that any wrong
// row or column in the scaling shows.
Picture Gradient() {
    Picture p(641, 479, SCENE);
    for (int y = 0; y < p.height; ++y) {
        for (int x = 0; x < p.width; ++x) {
            p.at(x, y) = {BYTE(x % 256), BYTE(y % 256), BYTE((x + y) % 256)};
        }
    }
    return p;
}

bool InPatch(int x, int y) {
    return x >= 1 && x < 4 && y < 2;
}

class FramePipeline : public AppTest {
protected:
    // Opens the dialog on a camera showing the empty scene, stops the ticks, takes the scene as
    // background, then runs script.
    void WithStoppedDialog(const std::function<void(TestCaptureDlg&)>& script) {
        camera = AddCamera(Scene());
        TestCaptureDlg dlg;
        RunModal(dlg, [&] {
            dlg.Click(IDC_STOP);
            ASSERT_EQ(dlg.m_running, 0);
            dlg.Click(IDC_GET_BACKGROUND);
            script(dlg);
            UiTestKey(&dlg, UiKey::Escape);
        });
    }

    int camera = -1;
};

TEST_F(FramePipeline, TickPaintsTheFigureInTheSelectedMode) {
    struct Case {
        int mode;
        RGBTRIPLE figure;  // what the figure's pixels become over SCENE
    };
    // Tints mix evenly with the background, rounding down; the translucent mode mixes the
    // frame in instead.
    const Case cases[] = {
        {IDC_MODE_BLUE, {121, 59, 77}},
        {IDC_MODE_GREEN, {17, 122, 72}},
        {IDC_MODE_TRANSLUCENT, {105, 60, 40}},
    };
    WithStoppedDialog([&](TestCaptureDlg& dlg) {
        SetFrame(camera, WithFigure());
        for (const Case& c : cases) {
            SCOPED_TRACE(c.mode);
            dlg.SetMode(c.mode);
            dlg.Tick();
            const Picture out = FromDib(dlg.m_pipeline.Output());
            ASSERT_EQ(out.width, 320);
            ASSERT_EQ(out.height, 240);
            const Picture scene = Scene();
            for (int y = 0; y < 240; ++y) {
                for (int x = 0; x < 320; ++x) {
                    const RGBTRIPLE expected = InPatch(x, y) ? c.figure : scene.at(x, y);
                    ASSERT_EQ(out.at(x, y), expected) << x << "," << y;
                }
            }
        }
    });
}

TEST_F(FramePipeline, WithNoModeTheOutputKeepsItsPictureAndIsStillRepainted) {
    WithStoppedDialog([&](TestCaptureDlg& dlg) {
        SetFrame(camera, WithFigure());
        dlg.Tick();  // blue, as initialised
        const Picture before = FromDib(dlg.m_pipeline.Output());
        dlg.SetMode(0);
        SetFrame(camera, Scene());
        UiTestProcessEvents(50);
        dlg.paintCount = 0;
        dlg.Tick();
        EXPECT_TRUE(WaitFor([&] { return dlg.paintCount > 0; })) << "no repaint after a tick";
        const Picture after = FromDib(dlg.m_pipeline.Output());
        EXPECT_TRUE(after.pixels == before.pixels);
    });
}

// The distance is compared strictly with the threshold, and a new threshold or mode counts
// from the next tick on without anything else happening.
TEST_F(FramePipeline, ThresholdIsStrictAndChangesTakeEffectAtTheNextTick) {
    WithStoppedDialog([&](TestCaptureDlg& dlg) {
        Picture frame = Scene();
        frame.at(5, 5) = {21, 31, 31};  // distance 10² + 10² = 200
        frame.at(6, 5) = {21, 31, 32};  // 201
        SetFrame(camera, frame);
        dlg.Tick();
        Picture out = FromDib(dlg.m_pipeline.Output());
        EXPECT_EQ(out.at(5, 5), SCENE);
        EXPECT_EQ(out.at(6, 5), (RGBTRIPLE{121, 59, 77}));

        UiTestSetText(dlg.Item(IDC_THRESHOLD), "201");
        EXPECT_EQ(dlg.m_threshold, 201);
        dlg.SetMode(IDC_MODE_GREEN);
        out = FromDib(dlg.m_pipeline.Output());
        EXPECT_EQ(out.at(6, 5), (RGBTRIPLE{121, 59, 77})) << "nothing changes before a tick";
        dlg.Tick();
        out = FromDib(dlg.m_pipeline.Output());
        EXPECT_EQ(out.at(6, 5), SCENE);
        frame.at(7, 5) = FIGURE;
        SetFrame(camera, frame);
        dlg.Tick();
        EXPECT_EQ(FromDib(dlg.m_pipeline.Output()).at(7, 5), (RGBTRIPLE{17, 122, 72}));
    });
}

// A tick that finds the frame, the background, the mode and the threshold all as the last
// tick left them would make the same bytes: it copies no frame, keeps the picture and still
// asks for a repaint. A change of any of them makes the next tick work again.
TEST_F(FramePipeline, ATickWithNothingNewKeepsThePictureAndIsStillRepainted) {
    hooked.frameNumbers = true;
    WithStoppedDialog([&](TestCaptureDlg& dlg) {
        SetFrame(camera, WithFigure());
        dlg.Tick();
        const Picture made = FromDib(dlg.m_pipeline.Output());
        UiTestProcessEvents(50);
        const int copies = hooked.copies;
        dlg.paintCount = 0;
        dlg.Tick();
        EXPECT_EQ(hooked.copies, copies) << "the same frame is not copied again";
        EXPECT_TRUE(WaitFor([&] { return dlg.paintCount > 0; })) << "no repaint after a tick";
        EXPECT_TRUE(FromDib(dlg.m_pipeline.Output()).pixels == made.pixels);

        const struct {
            const char* name;
            std::function<void()> change;
            RGBTRIPLE figure;  // pixel (1, 0) after the next tick
        } changes[] = {
            {"mode", [&] { dlg.SetMode(IDC_MODE_GREEN); }, {17, 122, 72}},
            {"threshold", [&] { UiTestSetText(dlg.Item(IDC_THRESHOLD), "300"); }, {17, 122, 72}},
            {"frame", [&] { SetFrame(camera, Scene()); }, SCENE},
            {"background",
             [&] {
                 SetFrame(camera, WithFigure());
                 dlg.Tick();
                 dlg.Click(IDC_GET_BACKGROUND);
             },
             FIGURE},
        };
        for (const auto& c : changes) {
            SCOPED_TRACE(c.name);
            c.change();
            const int before = hooked.copies;
            dlg.Tick();
            EXPECT_EQ(hooked.copies, before + 1);
            EXPECT_EQ(FromDib(dlg.m_pipeline.Output()).at(1, 0), c.figure);
        }
    });
}

TEST_F(FramePipeline, AnyTimerIdRunsATickAndANestedTickDoesNothing) {
    WithStoppedDialog([&](TestCaptureDlg& dlg) {
        SetFrame(camera, WithFigure());
        dlg.Tick(7);
        EXPECT_EQ(FromDib(dlg.m_pipeline.Output()).at(1, 0), (RGBTRIPLE{121, 59, 77}));

        // A timer message delivered while a tick is grabbing its frame.
        int nested = 0;
        hooked.beforeCopy = [&] {
            if (nested++ == 0) {
                dlg.Tick();
            }
        };
        const int copiesBefore = hooked.copies;
        dlg.Tick();
        hooked.beforeCopy = nullptr;
        EXPECT_EQ(nested, 1);
        EXPECT_EQ(hooked.copies - copiesBefore, 1) << "the nested tick grabbed a frame";
        dlg.Tick();
        EXPECT_EQ(hooked.copies - copiesBefore, 2) << "ticks stopped after a nested one";
    });
}

// A camera of another size is scaled to 320x240 before compositing; frame and background go
// through the same scaling, so an unchanged scene composites to the scaled background.
TEST_F(FramePipeline, FramesOfAnotherSizeAreScaledLikeTheBackground) {
    const Picture big = Gradient();
    camera = AddCamera(big);
    TestCaptureDlg dlg;
    RunModal(dlg, [&] {
        dlg.Click(IDC_STOP);
        dlg.Click(IDC_GET_BACKGROUND);
        dlg.Tick();
        ASSERT_EQ(dlg.m_pipeline.Background().GetWidth(), 320);
        ASSERT_EQ(dlg.m_pipeline.Background().GetHeight(), 240);
        EXPECT_TRUE(FromDib(dlg.m_pipeline.Output()).pixels ==
                    FromDib(dlg.m_pipeline.Background()).pixels);
        UiTestKey(&dlg, UiKey::Escape);
    });
}

// A frame the capture lends in place is scaled where it lies, with no copy, to the same bytes
// as a copied frame: an unchanged scene of another size composites to the background grabbed
// by a copy, also with its rows padded and running top-down, and a figure in it shows.
TEST_F(FramePipeline, FramesLentInPlaceAreScaledLikeCopiedOnes) {
    const Picture big = Gradient();
    camera = AddCamera(big);
    TestCaptureDlg dlg;
    RunModal(dlg, [&] {
        dlg.Click(IDC_STOP);
        dlg.Click(IDC_GET_BACKGROUND);
        hooked.lendFrames = true;
        const int copies = hooked.copies;
        dlg.Tick();
        EXPECT_EQ(hooked.lends, 1);
        EXPECT_EQ(hooked.copies, copies) << "a lent frame is not copied";
        EXPECT_TRUE(FromDib(dlg.m_pipeline.Output()).pixels ==
                    FromDib(dlg.m_pipeline.Background()).pixels);

        Picture withFigure = big;
        for (int y = 0; y < 20; ++y) {
            for (int x = 0; x < 20; ++x) {
                withFigure.at(x, y) = {BYTE(255 - x), 255, 0};
            }
        }
        SetFrame(camera, withFigure);
        dlg.Tick();
        const Picture shown = FromDib(dlg.m_pipeline.Output());
        const Picture background = FromDib(dlg.m_pipeline.Background());
        EXPECT_FALSE(shown.at(3, 3) == background.at(3, 3)) << "the figure shows";
        EXPECT_TRUE(shown.at(200, 200) == background.at(200, 200));
        UiTestKey(&dlg, UiKey::Escape);
    });
}

TEST_F(FramePipeline, BackgroundGrabbedWhileStoppedShowsFromTheFirstTickAfterRun) {
    WithStoppedDialog([&](TestCaptureDlg& dlg) {
        dlg.Tick();
        const Picture shown = Grab(&dlg.m_picture);
        const Picture before = FromDib(dlg.m_pipeline.Output());
        SetFrame(camera, WithFigure());
        dlg.Click(IDC_GET_BACKGROUND);  // the figure is now part of the background
        UiTestProcessEvents(100);
        EXPECT_TRUE(FromDib(dlg.m_pipeline.Output()).pixels == before.pixels);
        EXPECT_TRUE(Grab(&dlg.m_picture).pixels == shown.pixels) << "the picture changed";

        dlg.Click(IDC_RUN);
        const int copies = hooked.copies;
        ASSERT_TRUE(WaitFor([&] { return hooked.copies > copies; }));
        EXPECT_TRUE(FromDib(dlg.m_pipeline.Output()).pixels == WithFigure().pixels)
            << "the output is the new background";
    });
}

// Snapshots save the output image as it is; while stopped that is the frozen composite, so
// two in a row hold the same picture. A template without a conversion names one file, which
// each snapshot replaces.
TEST_F(FramePipeline, SnapshotsSaveTheOutputImageUnderATemplateWithoutConversion) {
    std::ofstream("velmora.cfg") << "frozen.bmp\n";
    WithStoppedDialog([&](TestCaptureDlg& dlg) {
        SetFrame(camera, WithFigure());
        dlg.Tick();
        const Picture frozen = FromDib(dlg.m_pipeline.Output());
        ASSERT_EQ(frozen.at(1, 0), (RGBTRIPLE{121, 59, 77}));
        for (int i = 0; i < 2; ++i) {
            std::filesystem::remove("frozen.bmp");
            dlg.Click(IDC_SNAPSHOT);
            EXPECT_TRUE(ReadBmpFile("frozen.bmp").pixels == frozen.pixels) << "snapshot " << i;
        }
        dlg.SetMode(IDC_MODE_TRANSLUCENT);
        dlg.Tick();
        dlg.Click(IDC_SNAPSHOT);
        const Picture saved = ReadBmpFile("frozen.bmp");
        EXPECT_EQ(saved.at(1, 0), (RGBTRIPLE{105, 60, 40}));
        EXPECT_TRUE(saved.pixels == FromDib(dlg.m_pipeline.Output()).pixels);
        int files = 0;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            files += entry.path().extension() == ".bmp";
        }
        EXPECT_EQ(files, 1);
    });
}

// Numbers start at 0 and count attempts: a snapshot that cannot be written still uses up its
// number. Each file holds the output image as it was, pixel for pixel. The numbers belong to
// the dialog: the next one starts at 0 again and replaces the files of the one before.
TEST_F(FramePipeline, SnapshotNumbersStartAtZeroInEveryDialogAndAFailedAttemptUsesItsNumber) {
    camera = AddCamera(Scene());
    std::filesystem::create_directory("snap000.bmp");  // attempt 0 cannot create its file
    Picture first;
    Picture second;
    {
        TestCaptureDlg dlg;
        RunModal(dlg, [&] {
            dlg.Click(IDC_STOP);
            dlg.Click(IDC_GET_BACKGROUND);
            dlg.Tick();
            dlg.Click(IDC_SNAPSHOT);
            dlg.Click(IDC_SNAPSHOT);
            first = FromDib(dlg.m_pipeline.Output());
            SetFrame(camera, WithFigure());
            dlg.Tick();
            dlg.Click(IDC_SNAPSHOT);
            second = FromDib(dlg.m_pipeline.Output());
            UiTestKey(&dlg, UiKey::Escape);
        });
    }
    ASSERT_FALSE(first.pixels == second.pixels);
    EXPECT_TRUE(std::filesystem::is_directory("snap000.bmp"));
    EXPECT_TRUE(ReadBmpFile("snap001.bmp").pixels == first.pixels);
    EXPECT_TRUE(ReadBmpFile("snap002.bmp").pixels == second.pixels);
    EXPECT_FALSE(std::filesystem::exists("snap003.bmp"));

    std::filesystem::remove("snap000.bmp");
    SetFrame(camera, Scene());
    TestCaptureDlg next;
    RunModal(next, [&] {
        next.Click(IDC_STOP);
        next.Tick();
        next.Click(IDC_SNAPSHOT);
        next.Click(IDC_SNAPSHOT);
        const Picture made = FromDib(next.m_pipeline.Output());
        ASSERT_FALSE(made.pixels == first.pixels);
        EXPECT_TRUE(ReadBmpFile("snap000.bmp").pixels == made.pixels);
        EXPECT_TRUE(ReadBmpFile("snap001.bmp").pixels == made.pixels);
        EXPECT_TRUE(ReadBmpFile("snap002.bmp").pixels == second.pixels) << "not reached";
        UiTestKey(&next, UiKey::Escape);
    });
}

TEST_F(FramePipeline, TemplateIsTheFirstWordOfTheConfigurationFile) {
    const std::string longWord(300, 'w');
    struct Case {
        const char* what;
        bool write;
        std::string content;
        std::string expected;
    };
    const Case cases[] = {
        {"missing file", false, "", "snap%03d.bmp"},
        {"empty file", true, "", "snap%03d.bmp"},
        {"only blanks", true, " \n\t\n", "snap%03d.bmp"},
        {"one word", true, "shot%d.bmp", "shot%d.bmp"},
        {"several words", true, "first%02d.bmp second.bmp\nthird", "first%02d.bmp"},
        {"leading blank lines", true, "\n\n   \t lead%x.bmp\n", "lead%x.bmp"},
        {"long word", true, longWord + " next", longWord.substr(0, 255)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove("velmora.cfg");
        if (c.write) {
            std::ofstream("velmora.cfg") << c.content;
        }
        TestCaptureDlg dlg;
        dlg.ReadConfiguration();
        EXPECT_EQ(std::string(dlg.m_snapshotTemplate), c.expected);
    }
}

// A template no snapshot could be saved under is told once on standard error when the
// configuration is read; a good one says nothing.
TEST_F(FramePipeline, TemplateThatCannotSaveIsToldWhenTheConfigurationIsRead) {
    const std::pair<const char*, const char*> cases[] = {
        {"shot%d.bmp", ""},
        {"shot%s.bmp", "velmora: snapshot template shot%s.bmp: a template may hold one number"},
        {"gone/s%d.bmp",
         "velmora: snapshot template gone/s%d.bmp: the folder gone does not exist\n"},
    };
    for (const auto& [word, says] : cases) {
        SCOPED_TRACE(word);
        std::ofstream("velmora.cfg") << word << "\n";
        TestCaptureDlg dlg;
        ::testing::internal::CaptureStderr();
        dlg.ReadConfiguration();
        const std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(said.rfind(says, 0), 0u) << said;
        EXPECT_EQ(said.empty(), *says == '\0') << said;
    }
}

// Only a regular file is read as the configuration. A FIFO would block a plain open until a
// writer came, so the read runs beside the test, which unblocks it after a while if it hangs.
TEST_F(FramePipeline, ConfigurationThatIsNotARegularFileCountsAsNone) {
    std::filesystem::remove("velmora.cfg");
    ASSERT_EQ(::mkfifo("velmora.cfg", 0600), 0);
    TestCaptureDlg dlg;
    std::strcpy(dlg.m_snapshotTemplate, "stale");
    auto read = std::async(std::launch::async, [&] { dlg.ReadConfiguration(); });
    const bool finished = read.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    if (!finished) {
        const int writer = ::open("velmora.cfg", O_WRONLY | O_NONBLOCK);
        ASSERT_GE(writer, 0);
        ::close(writer);
    }
    read.get();
    EXPECT_TRUE(finished) << "reading a FIFO waited for a writer";
    EXPECT_EQ(std::string(dlg.m_snapshotTemplate), "snap%03d.bmp");

    std::filesystem::remove("velmora.cfg");
    std::filesystem::create_directory("velmora.cfg");
    dlg.ReadConfiguration();
    EXPECT_EQ(std::string(dlg.m_snapshotTemplate), "snap%03d.bmp") << "a folder";
    std::filesystem::remove("velmora.cfg");

    std::ofstream("real.cfg") << "linked%d.bmp";
    std::filesystem::create_symlink("real.cfg", "velmora.cfg");
    dlg.ReadConfiguration();
    EXPECT_EQ(std::string(dlg.m_snapshotTemplate), "linked%d.bmp") << "a link to a file";
}

}  // namespace

namespace {

Picture Turned(const Picture& picture, PictureTurn turn) {
    Picture turned = picture;
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            turned.at(x, y) = picture.at(turn.mirror ? picture.width - 1 - x : x,
                                         turn.flip ? picture.height - 1 - y : y);
        }
    }
    return turned;
}

// Frame and background are turned alike, so the comparison is the unturned one: the output of
// a turned pipeline is the unturned output turned, whether the turn came before the
// background or after it; the background turned back is the one grabbed unturned.
TEST(FramePipelineTurn, OutputIsTheUnturnedOutputTurnedWhenTheTurnComes) {
    const CDib scene = ToDib(Scene());
    const CDib figure = ToDib(WithFigure());
    CFramePipeline plain;
    plain.CreateImages();
    plain.SetBackground(scene);
    plain.Frame() = figure;
    plain.Process(Mode::BlueTint, 200);
    const Picture plainOutput = FromDib(plain.Output());
    ASSERT_NE(plainOutput.at(1, 0), Scene().at(1, 0)) << "the figure shows";

    for (const PictureTurn turn :
         {PictureTurn{true, false}, PictureTurn{false, true}, PictureTurn{true, true}}) {
        SCOPED_TRACE(std::string(turn.mirror ? "mirror " : "") + (turn.flip ? "flip" : ""));
        for (const bool turnFirst : {true, false}) {
            SCOPED_TRACE(turnFirst ? "turned before the background" : "turned after it");
            CFramePipeline pipeline;
            pipeline.CreateImages();
            if (turnFirst) {
                pipeline.SetTurn(turn);
            }
            pipeline.SetBackground(scene);
            if (!turnFirst) {
                pipeline.SetTurn(turn);
            }
            pipeline.Frame() = figure;
            pipeline.Process(Mode::BlueTint, 200);
            EXPECT_TRUE(FromDib(pipeline.Output()).pixels == Turned(plainOutput, turn).pixels);
            EXPECT_TRUE(FromDib(pipeline.UnturnedBackground()).pixels ==
                        FromDib(plain.Background()).pixels);
        }
    }
}

}  // namespace
