// SPDX-License-Identifier: GPL-2.0-or-later
// The show window of --show: the screen it opens on, what it shows, the keys that act through
// the dialog, and --yes. On Qt's offscreen platform with two screens: "Desk" (1024 x 768 at
// 0, 0) and "Stage" (1280 x 720 at 1024, 0, where the 4:3 picture is 960 x 720, three times
// 320 x 240, between bars of 160).
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "AppTestSupport.h"
#include "PictureFit.h"
#include "ShowScreens.h"
#include "ShowWnd.h"
#include "platform/ui/Keyboard.h"
#include "platform/ui/testing/PopupTest.h"
#include "resource.h"

namespace {

// Writes the screen layout to a file at the first call and returns the same path afterwards. The
// process id in the name keeps test programs that run at the same time from overwriting each
// other's file.
const std::string& ScreenConfig() {
    static const std::string path = [] {
        const std::string file = std::filesystem::temp_directory_path() /
                                 ("velmora-show-screens-" + std::to_string(getpid()) + ".json");
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before anyone is given its path.
        std::ofstream(file) << R"({"screens": [)"
                            << R"({"name": "Desk", "x": 0, "y": 0, "width": 1024, "height": 768},)"
                            << R"({"name": "Stage", "x": 1024, "y": 0, "width": 1280, )"
                            << R"("height": 720}]})";
        return file;
    }();
    return path;
}

// Before any test starts the application, and for the program started from the tests.
const bool SCREENS_SET = [] {
    // The last argument replaces a platform already set in the environment. The tests depend on
    // these two screens, so a real display must not be used.
    setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + ScreenConfig()).c_str(), 1);
    return true;
}();

// 320 x 240, no two rows or columns alike and no symmetry; smooth enough that bilinear
// scaling stays near its neighbours.
Picture Pattern() {
    Picture p(320, 240, RGBTRIPLE{});
    for (int y = 0; y < 240; ++y) {
        for (int x = 0; x < 320; ++x) {
            p.at(x, y) = {BYTE((x * 3 + y) % 256), BYTE((y * 2) % 256),
                          BYTE((x + y * y / 64) % 256)};
        }
    }
    // Two marked corners, white at the top left and red at the bottom right, so that a flipped
    // picture or a lost edge row shows.
    p.at(0, 0) = {255, 255, 255};
    p.at(319, 239) = {0, 0, 255};
    return p;
}

// Overwrites the pixels of an image in place, three bytes each in the order blue, green, red. The
// image must already be at least as large as the picture. No window learns of the change, so a
// test that looks at the screen has to invalidate it afterwards.
void WritePicture(CDib& image, const Picture& picture) {
    for (int y = 0; y < picture.height; ++y) {
        BYTE* row = image.GetRow(y);
        for (int x = 0; x < picture.width; ++x) {
            const RGBTRIPLE& p = picture.at(x, y);
            row[3 * x] = p.rgbtBlue;
            row[3 * x + 1] = p.rgbtGreen;
            row[3 * x + 2] = p.rgbtRed;
        }
    }
}

// What the window's own paints left on the screen (as opposed to Grab's fresh rendering,
// which paints on a pixmap and so takes StretchDIBits' other path).
Picture OnScreen(CWnd* wnd) {
    std::vector<BYTE> bgr;
    int width = 0;
    int height = 0;
    // If the screen cannot be read, the caller gets a default Picture instead of a half-filled
    // one.
    if (!UiTestPopupScreenPixels(wnd, bgr, width, height)) {
        return Picture();
    }
    Picture picture(width, height, RGBTRIPLE{});
    // The bytes are read as one run, three per pixel with no padding between rows, so pixel i
    // starts at 3 * i.
    for (std::size_t i = 0; i < picture.pixels.size(); ++i) {
        picture.pixels[i] = {bgr[3 * i], bgr[3 * i + 1], bgr[3 * i + 2]};
    }
    return picture;
}

RECT WindowRect(CShowWnd& show) {
    RECT r;
    show.GetWindowRect(&r);
    return r;
}

bool SameRect(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

class ShowWindow : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        AddCamera(Pattern());
        Show("");
    }
    void TearDown() override {
        CShowWnd::SetSettings(ShowSettings{});
        CVideoCapture::SetAcceptFirstDevice(false);
        AppTest::TearDown();
    }
    static void Show(const std::string& screen, ShowScaling scaling = ShowScaling::Smooth,
                     bool overlays = false, std::vector<std::string> recordings = {}) {
        CShowWnd::SetSettings(ShowSettings{true, screen, scaling, overlays, recordings});
    }
    // The dialog stopped, its output replaced by the pattern and the key list closed: the
    // show window then shows exactly the pattern.
    static void FreezePattern(TestCaptureDlg& dlg) {
        dlg.Click(IDC_STOP);
        WritePicture(dlg.m_pipeline.Output(), Pattern());
        if (dlg.m_pShowWnd->HelpShown()) {
            UiTestPopupKey(dlg.m_pShowWnd.get(), 'H');
        }
    }
};

TEST(ShowScreens, NumberNameOrDefaultPicksTheScreen) {
    // The third screen is named "2" on purpose, to collide with the number of the second. The
    // monitor handles can be null, as picking and describing a screen need only the other fields.
    const std::vector<ShowScreen> screens = {
        {1, "eDP-1", {0, 0, 1920, 1080}, nullptr},
        {2, "HDMI-1", {1920, 0, 3200, 720}, nullptr},
        {3, "2", {0, 1080, 800, 1680}, nullptr},
    };
    // An empty name picks the last screen. A number counts from 1 and must be the whole text, so
    // "1x" finds nothing, and names are matched with their case, so "hdmi-1" finds nothing either.
    const struct {
        const char* screenName;
        int index;
    } cases[] = {
        {"", 2},       {"1", 0},  {"3", 2},  {"2", 1},  // a number before a name
        {"HDMI-1", 1}, {"0", -1}, {"4", -1}, {"-1", -1}, {"hdmi-1", -1}, {"1x", -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FindShowScreen(screens, c.screenName), c.index) << c.screenName;
    }
    // With no screens there is no last one to fall back on, so even the default gives -1.
    EXPECT_EQ(FindShowScreen({}, ""), -1);
    // The size comes from the edges: 3200 - 1920 = 1280 wide and 720 - 0 = 720 high, followed by
    // the position of the left and top edges.
    EXPECT_EQ(DescribeShowScreen(screens[1]), "2: HDMI-1 1280x720+1920+0");
}

// Separate X screens each have their own origin and often one name ("screen"): the X screen's
// number tells them apart, and only where the name repeats across X screens.
TEST(ShowScreens, ARepeatedNameOnSeparateXScreensTakesTheXScreensNumber) {
    struct Given {
        const char* name;
        int xScreen;
    };
    const struct {
        std::vector<Given> given;
        std::vector<std::string> named;
    } cases[] = {
        {{{"screen", 0}, {"screen", 1}}, {"screen:0", "screen:1"}},
        {{{"screen", 1}, {"screen", 0}, {"HDMI-1", 0}}, {"screen:1", "screen:0", "HDMI-1"}},
        {{{"DP-1", 0}, {"DP-1", 0}}, {"DP-1", "DP-1"}},    // one X screen: nothing to add
        {{{"Desk", -1}, {"Desk", -1}}, {"Desk", "Desk"}},  // not X11
        {{{"A", 0}, {"B", 1}}, {"A", "B"}},
    };
    for (const auto& c : cases) {
        std::vector<ShowScreen> screens;
        for (const Given& g : c.given) {
            screens.push_back({static_cast<int>(screens.size()) + 1,
                               g.name,
                               {0, 0, 640, 480},
                               nullptr,
                               g.xScreen});
        }
        NameShowScreens(screens);
        std::vector<std::string> named;
        for (const ShowScreen& screen : screens) {
            named.push_back(screen.name);
        }
        EXPECT_EQ(named, c.named) << c.given[0].name;
    }
    std::vector<ShowScreen> two = {{1, "screen", {}, nullptr, 0}, {2, "screen", {}, nullptr, 1}};
    NameShowScreens(two);
    EXPECT_EQ(FindShowScreen(two, "screen:1"), 1);
    EXPECT_EQ(FindShowScreen(two, "screen"), -1);
}

TEST(ShowScreens, PixelsTakeTheLargestWholeFactorThatFitsCentred) {
    const struct {
        RECT client;
        RECT picture;
    } cases[] = {
        {{0, 0, 1920, 1080}, {320, 60, 1600, 1020}},  // 4x, not 4.5x
        {{0, 0, 1280, 720}, {160, 0, 1120, 720}},     // 3x
        {{0, 0, 1101, 701}, {230, 110, 870, 590}},    // 2x in an odd window
        {{0, 0, 300, 200}, {17, 0, 283, 200}},        // less than 1x: the 4:3 fit
    };
    for (const auto& c : cases) {
        const RECT r = CShowWnd::PixelsRect(c.client, 320, 240);
        EXPECT_TRUE(SameRect(r, c.picture))
            << c.client.right << "x" << c.client.bottom << ": " << r.left << "," << r.top << " "
            << r.right << "," << r.bottom;
    }
}

// The show fits the working picture's own aspect: 4:3 exactly as the 4:3 rectangle always
// was, 16:9 between bars above and below on a 4:3 screen, and 1:1 at the screen's own size.
TEST(ShowScreens, TheFitKeepsThePicturesAspectAndIsOneToOneAtTheScreensSize) {
    const struct {
        RECT client;
        int width, height;
        RECT picture;
    } cases[] = {
        {{0, 0, 1920, 1080}, 1920, 1080, {0, 0, 1920, 1080}},
        {{100, 50, 2020, 1130}, 1920, 1080, {100, 50, 2020, 1130}},
        {{0, 0, 1920, 1080}, 1280, 960, {240, 0, 1680, 1080}},
        {{0, 0, 1024, 768}, 1920, 1080, {0, 96, 1024, 672}},
        {{0, 0, 1280, 720}, 1920, 1080, {0, 0, 1280, 720}},
        {{0, 0, 1920, 1080}, 16, 4096, {958, 0, 962, 1080}},
        {{0, 0, 0, 0}, 1920, 1080, {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        const RECT r = FitPicture(c.client, c.width, c.height);
        EXPECT_TRUE(SameRect(r, c.picture))
            << c.width << "x" << c.height << " in " << c.client.right << "x" << c.client.bottom
            << ": " << r.left << "," << r.top << " " << r.right << "," << r.bottom;
    }
    for (const RECT client : {RECT{0, 0, 1920, 1080}, RECT{0, 0, 1023, 769}, RECT{5, 7, 641, 479},
                              RECT{0, 0, 301, 1000}}) {
        EXPECT_TRUE(SameRect(FitPicture(client, 320, 240), CShowWnd::PictureRect(client)))
            << client.right << "x" << client.bottom;
    }
}

// A 16:9 working picture on the 4:3 desk screen: bars above and below, the picture across the
// whole width.
TEST_F(ShowWindow, ASixteenByNinePictureFillsTheWidthBetweenBarsAboveAndBelow) {
    Show("Desk");
    CaptureStart start;
    start.size = {1920, 1080};
    CCaptureDlg::SetStart(std::move(start));
    TestCaptureDlg dlg;
    RunModal(dlg, [&] {
        dlg.Click(IDC_STOP);
        dlg.Tick();
        if (dlg.m_pShowWnd->HelpShown()) {
            UiTestPopupKey(dlg.m_pShowWnd.get(), 'H');
        }
        dlg.m_pShowWnd->InvalidateRect(nullptr, FALSE);
        UiTestProcessEvents(50);
        const Picture shown = OnScreen(dlg.m_pShowWnd.get());
        ASSERT_EQ(shown.width, 1024);
        ASSERT_EQ(shown.height, 768);
        int barPixels = 0;
        int darkPicture = 0;
        for (int y = 0; y < 768; ++y) {
            const bool bar = y < 96 || y >= 672;
            for (int x = 0; x < 1024; ++x) {
                const bool black = shown.at(x, y) == RGBTRIPLE{0, 0, 0};
                barPixels += bar && !black ? 1 : 0;
                darkPicture += !bar && black ? 1 : 0;
            }
        }
        EXPECT_EQ(barPixels, 0);
        EXPECT_LT(darkPicture, 1024 * 576 / 100) << "the picture fills the rest";
        dlg.EndDialog(IDCANCEL);
    });
}

TEST_F(ShowWindow, OpensFullScreenOnTheScreenAskedFor) {
    const struct {
        const char* screenName;
        RECT rect;
    } cases[] = {
        {"", {1024, 0, 2304, 720}},  // the last screen
        {"1", {0, 0, 1024, 768}},
        {"Stage", {1024, 0, 2304, 720}},
        {"Desk", {0, 0, 1024, 768}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.screenName);
        Show(c.screenName);
        TestCaptureDlg dlg;
        RunModal(dlg, [&] {
            ASSERT_TRUE(dlg.m_pShowWnd);
            EXPECT_TRUE(UiTestPopupShown(dlg.m_pShowWnd.get()));
            EXPECT_TRUE(dlg.m_pShowWnd->IsFullScreen());
            EXPECT_TRUE(WaitFor([&] { return SameRect(WindowRect(*dlg.m_pShowWnd), c.rect); }))
                << WindowRect(*dlg.m_pShowWnd).left << "," << WindowRect(*dlg.m_pShowWnd).top;
            EXPECT_FALSE(dlg.m_pShowWnd->HelpShown()) << "the audience sees only the picture";
            dlg.EndDialog(IDCANCEL);
        });
    }
}

// When a screen goes, the platform moves its windows to another one; when the display
// changes again and the screen asked for is back, the show window returns to it.
TEST_F(ShowWindow, ReturnsToItsScreenWhenTheDisplayChanges) {
    Show("Stage");
    TestCaptureDlg dlg;
    RunModal(dlg, [&] {
        CShowWnd* show = dlg.m_pShowWnd.get();
        const std::vector<ShowScreen> screens = ListShowScreens();
        ASSERT_EQ(screens.size(), 2u);
        const RECT stage = screens[1].rect;
        // No screen really goes away here. The test moves the window to the first screen itself
        // and then sends the message that a display change would bring.
        show->SetFullScreen(screens[0].monitor);  // where the platform put it
        ASSERT_TRUE(WaitFor([&] { return SameRect(WindowRect(*show), screens[0].rect); }));
        show->SendMessage(WM_DISPLAYCHANGE);
        EXPECT_TRUE(WaitFor([&] { return SameRect(WindowRect(*show), stage); }));
        EXPECT_TRUE(show->IsFullScreen());

        UiTestPopupKey(show, 'F');  // a framed window, moved away: back onto the stage too
        // This rectangle lies wholly on the first screen, whose right edge is at 1024, so the
        // check below can pass only after the window has moved.
        show->SetWindowed(RECT{100, 100, 500, 400});
        show->SendMessage(WM_DISPLAYCHANGE);
        EXPECT_TRUE(WaitFor([&] {
            const RECT r = WindowRect(*show);
            // A framed window does not fill the screen, so only its position within the stage is
            // checked, not an exact rectangle.
            return r.left >= stage.left && r.right <= stage.right && r.bottom <= stage.bottom;
        }));
        // Coming back must not change the kind of window: a framed one stays framed.
        EXPECT_FALSE(show->IsFullScreen());
        dlg.EndDialog(IDCANCEL);
    });
}

TEST_F(ShowWindow, WithoutTheOptionNoShowWindowOpens) {
    CShowWnd::SetSettings(ShowSettings{});
    TestCaptureDlg dlg;
    RunModal(dlg, [&] {
        EXPECT_FALSE(dlg.m_pShowWnd);
        EXPECT_EQ(UiTestWindowTitle(&dlg), "Velmora");
        EXPECT_EQ(UiTestSystemMenuItems(&dlg).size(), 3u) << "閉じる, a separator and About";
        dlg.EndDialog(IDCANCEL);
    });
}

// Full screen on the stage, 3x exactly; framed at 1101 x 701, where the 4:3 fit would be a
// fraction, 2x centred.
TEST_F(ShowWindow, PixelsScalingShowsEachPixelAWholeNumberOfTimesBetweenBlackBars) {
    Show("Stage", ShowScaling::Pixels);
    TestCaptureDlg dlg;
    RunModal(dlg, [&] {
        FreezePattern(dlg);
        CShowWnd* show = dlg.m_pShowWnd.get();
        const Picture pattern = Pattern();
        const struct {
            int width, height, factor, left, top;
        } sizes[] = {{1280, 720, 3, 160, 0}, {1101, 701, 2, 230, 110}};
        for (const auto& size : sizes) {
            SCOPED_TRACE(size.width);
            if (size.width != 1280) {
                show->SetWindowed(RECT{1100, 10, 1100 + size.width, 10 + size.height});
                ASSERT_TRUE(WaitFor([&] {
                    RECT client;
                    show->GetClientRect(&client);
                    return client.right == size.width && client.bottom == size.height;
                }));
            }
            // Both ways StretchDIBits draws: onto the window's own image (what the screen
            // shows) and onto a pixmap (a fresh rendering).
            show->InvalidateRect(nullptr, FALSE);
            UiTestProcessEvents(50);
            for (const bool onScreen : {true, false}) {
                SCOPED_TRACE(onScreen ? "on screen" : "rendered");
                const Picture shown = onScreen ? OnScreen(show) : Grab(show);
                ASSERT_EQ(shown.width, size.width);
                ASSERT_EQ(shown.height, size.height);
                const int right = size.left + 320 * size.factor;
                const int bottom = size.top + 240 * size.factor;
                int wrong = 0;
                for (int y = 0; y < size.height; ++y) {
                    for (int x = 0; x < size.width; ++x) {
                        const bool inPicture =
                            x >= size.left && x < right && y >= size.top && y < bottom;
                        const RGBTRIPLE want = inPicture ? pattern.at((x - size.left) / size.factor,
                                                                      (y - size.top) / size.factor)
                                                         : RGBTRIPLE{0, 0, 0};
                        if (!(shown.at(x, y) == want) && wrong++ < 5) {
                            ADD_FAILURE() << "at " << x << "," << y << ": " << shown.at(x, y)
                                          << " not " << want;
                        }
                    }
                }
                EXPECT_EQ(wrong, 0);
            }
        }
        dlg.EndDialog(IDCANCEL);
    });
}

// Bilinear between pixel centres, the edges repeated: the reference for smooth scaling.
double Bilinear(const Picture& p, double sx, double sy, int channel) {
    // Clamping the coordinates repeats the edge pixels: at the right border x0 + 1 is 320 and is
    // read as 319.
    auto value = [&](int x, int y) {
        x = std::clamp(x, 0, p.width - 1);
        y = std::clamp(y, 0, p.height - 1);
        const RGBTRIPLE& v = p.at(x, y);
        return double(channel == 0 ? v.rgbtBlue : channel == 1 ? v.rgbtGreen : v.rgbtRed);
    };
    // The first screen column lies at -1/3 in the source. Conversion to int cuts towards zero, so
    // without this the weight would be negative and the result would run beyond the edge pixel
    // instead of repeating it.
    sx = std::max(sx, 0.0);
    sy = std::max(sy, 0.0);
    const int x0 = int(sx), y0 = int(sy);
    const double fx = sx - x0, fy = sy - y0;
    // Mixes the two neighbours in each of two rows by fx, then the two results by fy. The four
    // weights add up to 1.
    return (value(x0, y0) * (1 - fx) + value(x0 + 1, y0) * fx) * (1 - fy) +
           (value(x0, y0 + 1) * (1 - fx) + value(x0 + 1, y0 + 1) * fx) * fy;
}

TEST_F(ShowWindow, SmoothScalingShowsThePictureBilinearBetweenBlackBars) {
    Show("Stage", ShowScaling::Smooth);
    TestCaptureDlg dlg;
    RunModal(dlg, [&] {
        FreezePattern(dlg);
        const Picture pattern = Pattern();
        // Both ways StretchDIBits draws: onto the window's own image (what the screen
        // shows) and onto a pixmap (a fresh rendering).
        dlg.m_pShowWnd->InvalidateRect(nullptr, FALSE);
        UiTestProcessEvents(50);
        for (const bool onScreen : {true, false}) {
            SCOPED_TRACE(onScreen ? "on screen" : "rendered");
            const Picture shown =
                onScreen ? OnScreen(dlg.m_pShowWnd.get()) : Grab(dlg.m_pShowWnd.get());
            ASSERT_EQ(shown.width, 1280);
            ASSERT_EQ(shown.height, 720);
            int worst = 0;
            // Counts the pixels in the bars that are not black, so the expected number is 0.
            int barPixels = 0;
            for (int y = 0; y < 720; ++y) {
                for (int x = 0; x < 1280; ++x) {
                    const RGBTRIPLE& got = shown.at(x, y);
                    if (x < 160 || x >= 1120) {
                        barPixels += got == RGBTRIPLE{0, 0, 0} ? 0 : 1;
                        continue;
                    }
                    // Maps the centre of a screen pixel to source coordinates in which whole
                    // numbers are pixel centres: x = 161 gives 1.5 / 3 - 0.5 = 0, exactly the
                    // first source column, and x = 162 gives 1/3, a third of the way to the next.
                    const double sx = (x - 160 + 0.5) / 3.0 - 0.5;
                    const double sy = (y + 0.5) / 3.0 - 0.5;
                    const int values[3] = {got.rgbtBlue, got.rgbtGreen, got.rgbtRed};
                    for (int c = 0; c < 3; ++c) {
                        const int diff =
                            int(std::lround(std::abs(values[c] - Bilinear(pattern, sx, sy, c))));
                        worst = std::max(worst, diff);
                    }
                }
            }
            EXPECT_EQ(barPixels, 0) << "the bars are black";
            // The reference is computed in floating point while the window draws whole levels, so
            // a small rounding difference is allowed. A shift by a pixel would exceed it where the
            // pattern is steep.
            EXPECT_LE(worst, 2) << "within two levels of the bilinear picture";
        }
        dlg.EndDialog(IDCANCEL);
    });
}

TEST_F(ShowWindow, KeysActThroughTheDialogsControls) {
    TestCaptureDlg dlg;
    RunModal(dlg, [&] {
        CShowWnd* show = dlg.m_pShowWnd.get();
        ASSERT_TRUE(show);
        const std::size_t boxesAtStart = boxes.size();  // the device question
        auto key = [&](UINT vk) { UiTestPopupKey(show, vk); };
        auto box = [&] { return UiTestGetText(dlg.Item(IDC_THRESHOLD)); };
        auto checked = [&](int id) {
            return dlg.Item(id)->SendMessage(BM_GETCHECK) == BST_CHECKED;
        };

        key(VK_SPACE);
        EXPECT_EQ(dlg.m_running, 0);
        EXPECT_TRUE(UiTestIsEnabled(dlg.Item(IDC_RUN)));
        EXPECT_FALSE(UiTestIsEnabled(dlg.Item(IDC_STOP)));
        key(VK_SPACE);
        EXPECT_EQ(dlg.m_running, 1);
        EXPECT_FALSE(UiTestIsEnabled(dlg.Item(IDC_RUN)));
        EXPECT_TRUE(UiTestIsEnabled(dlg.Item(IDC_STOP)));

        const struct {
            UINT vk;
            int mode;
        } modes[] = {{'2', IDC_MODE_GREEN}, {'3', IDC_MODE_TRANSLUCENT}, {'1', IDC_MODE_BLUE}};
        for (const auto& m : modes) {
            key(m.vk);
            for (int id : {IDC_MODE_BLUE, IDC_MODE_GREEN, IDC_MODE_TRANSLUCENT}) {
                EXPECT_EQ(checked(id), id == m.mode) << char(m.vk) << " " << id;
            }
        }

        const struct {
            UINT vk;
            const char* boxAfter;
        } steps[] = {{VK_UP, "250"}, {VK_DOWN, "200"}, {VK_PRIOR, "700"}, {VK_NEXT, "200"},
                     {VK_NEXT, "0"}, {VK_DOWN, "0"},   {VK_PRIOR, "500"}};
        for (const auto& s : steps) {
            key(s.vk);
            EXPECT_EQ(box(), s.boxAfter);
            EXPECT_EQ(dlg.m_threshold, std::atoi(s.boxAfter)) << "the dialog applied it";
            EXPECT_FALSE(show->ThresholdShown()) << "not on the audience's picture";
            EXPECT_EQ(UiTestWindowTitle(&dlg),
                      std::string("Velmora — 閾値 ") + s.boxAfter + " · blue")
                << "the operator's title";
        }
        UiTestSetText(dlg.Item(IDC_THRESHOLD), "9800");
        key(VK_PRIOR);
        EXPECT_EQ(box(), "10000") << "kept within 0 ... 10000";
        EXPECT_EQ(boxes.size(), boxesAtStart) << "no validation message";

        EXPECT_TRUE(FromDib(dlg.m_pipeline.Background()).pixels == Picture(320, 240, {}).pixels);
        key('B');
        EXPECT_TRUE(FromDib(dlg.m_pipeline.Background()).pixels == Pattern().pixels)
            << "the background is the camera's frame";

        key('M');
        EXPECT_TRUE(dlg.MaskViewShown()) << "M shows the mask on the dialog's outputs";
        key('M');
        EXPECT_FALSE(dlg.MaskViewShown());

        key('S');
        EXPECT_TRUE(std::filesystem::exists(folder / "snap000.bmp"));
        EXPECT_TRUE(show->FlashShown());
        EXPECT_FALSE(show->FailureFlash());
        EXPECT_TRUE(WaitFor([&] { return !show->FlashShown(); }, 2000)) << "the flash is brief";

        const bool helpBefore = show->HelpShown();
        key('H');
        EXPECT_NE(show->HelpShown(), helpBefore);
        key(VK_F1);
        EXPECT_EQ(show->HelpShown(), helpBefore);

        EXPECT_TRUE(show->IsFullScreen());
        key('F');
        EXPECT_FALSE(show->IsFullScreen());
        const RECT window = WindowRect(*show);
        EXPECT_LT(window.right - window.left, 1280);
        key(VK_F11);
        EXPECT_TRUE(show->IsFullScreen());
        key(VK_ESCAPE);
        EXPECT_FALSE(show->IsFullScreen());
        key(VK_ESCAPE);
        EXPECT_FALSE(show->IsFullScreen());
        EXPECT_TRUE(UiTestPopupShown(show)) << "Escape never closes the show";
        const int copies = hooked.copies;
        EXPECT_TRUE(WaitFor([&] { return hooked.copies > copies + 2; })) << "the program runs on";
        EXPECT_EQ(UiTestActiveModal(), &dlg);

        UiTestPopupKey(show, 'Q', true);
        EXPECT_FALSE(UiTestIsVisible(&dlg)) << "Ctrl+Q ends the dialog";
    });
}

TEST_F(ShowWindow, CtrlQEndsTheProgramAsTheEndButtonDoes) {
    TestCaptureDlg dlg;
    // The key ends the dialog by itself, so no EndDialog call is needed and the result is the one
    // the key produced.
    const INT_PTR result = RunModal(dlg, [&] { UiTestPopupKey(dlg.m_pShowWnd.get(), 'Q', true); });
    EXPECT_EQ(result, IDCANCEL);
    // The show window object still exists after the dialog has ended, so it can be asked; only its
    // window handle is gone.
    EXPECT_FALSE(dlg.m_pShowWnd->GetSafeHwnd()) << "the show window went with the dialog";
}

TEST_F(ShowWindow, CountdownGrabsTheBackgroundAfterThreeSecondsNotBefore) {
    TestCaptureDlg dlg;
    RunModal(dlg, [&] {
        CShowWnd* show = dlg.m_pShowWnd.get();
        const Picture empty(320, 240, {});
        const auto start = std::chrono::steady_clock::now();
        UiTestPopupKey(show, 'C');
        EXPECT_EQ(show->CountdownShown(), 3);
        ASSERT_TRUE(WaitFor([&] { return show->CountdownShown() == 1; }, 4000));
        EXPECT_TRUE(FromDib(dlg.m_pipeline.Background()).pixels == empty.pixels) << "not yet";
        ASSERT_TRUE(WaitFor(
            [&] { return !(FromDib(dlg.m_pipeline.Background()).pixels == empty.pixels); }, 4000));
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_GE(seconds, 2.9);
        EXPECT_LE(seconds, 3.6);
        EXPECT_EQ(show->CountdownShown(), 0);
        EXPECT_TRUE(FromDib(dlg.m_pipeline.Background()).pixels == Pattern().pixels);
        EXPECT_TRUE(show->TakenShown()) << "a cue that the empty scene was taken";
        EXPECT_TRUE(WaitFor([&] { return !show->TakenShown(); }, 1000)) << "under a second";
        dlg.EndDialog(IDCANCEL);
    });
}

// C again or Escape during the countdown cancels it: nothing is grabbed, and Escape does not
// leave full screen then.
TEST_F(ShowWindow, COrEscapeDuringTheCountdownCancelsIt) {
    TestCaptureDlg dlg;
    RunModal(dlg, [&] {
        CShowWnd* show = dlg.m_pShowWnd.get();
        const Picture empty(320, 240, {});
        for (const UINT cancel : {UINT('C'), UINT(VK_ESCAPE)}) {
            UiTestPopupKey(show, 'C');
            ASSERT_EQ(show->CountdownShown(), 3);
            UiTestPopupKey(show, cancel);
            EXPECT_EQ(show->CountdownShown(), 0) << cancel;
            EXPECT_TRUE(show->IsFullScreen()) << cancel;
        }
        UiTestProcessEvents(int(CShowWnd::COUNTDOWN_FROM * CShowWnd::COUNTDOWN_STEP_MS) + 300);
        EXPECT_TRUE(FromDib(dlg.m_pipeline.Background()).pixels == empty.pixels);
        EXPECT_FALSE(show->TakenShown());
        dlg.EndDialog(IDCANCEL);
    });
}

// Without the overlays the key list shows only when asked for and a threshold change only in
// the titles; with them, as on a single screen, both show on the picture too.
TEST_F(ShowWindow, TheKeyListAndTheThresholdShowOnThePictureOnlyWithTheOverlays) {
    for (const bool overlays : {false, true}) {
        SCOPED_TRACE(overlays);
        Show("Stage", ShowScaling::Smooth, overlays);
        TestCaptureDlg dlg;
        RunModal(dlg, [&] {
            CShowWnd* show = dlg.m_pShowWnd.get();
            EXPECT_EQ(show->HelpShown(), overlays);
            UiTestPopupKey(show, VK_UP);
            EXPECT_EQ(show->ThresholdShown(), overlays);
            EXPECT_EQ(UiTestWindowTitle(&dlg), "Velmora — 閾値 250 · blue");
            if (!overlays) {
                UiTestPopupKey(show, VK_F1);
                EXPECT_TRUE(show->HelpShown()) << "asked for";
            }
            dlg.EndDialog(IDCANCEL);
        });
    }
}

// The key list, the threshold and the countdown are laid out and drawn once, and again only
// when what they say or the window's size changes: the picture's ticks only lay them over.
TEST_F(ShowWindow, TheOverlaysAreDrawnAgainOnlyWhenTheirTextOrTheWindowChanges) {
    Show("Stage", ShowScaling::Smooth, true);
    TestCaptureDlg dlg;
    RunModal(dlg, [&] {
        CShowWnd* show = dlg.m_pShowWnd.get();
        ASSERT_TRUE(show->HelpShown());
        const auto drawnAfter = [&](UINT vk) {
            if (vk != 0) {
                UiTestPopupKey(show, vk);
            }
            for (int tick = 0; tick < 3; ++tick) {
                show->PictureChanged();
                show->UpdateWindow();
            }
            UiTestProcessEvents(100);  // the running dialog's own ticks too
            return show->OverlayDrawings();
        };
        const int start = drawnAfter(0);
        EXPECT_EQ(start, 1) << "the key list, once";
        const struct {
            UINT vk;
            int drawn;  // overlays drawn anew
            const char* why;
        } steps[] = {
            {0, 0, "ticks only"},
            {'F', 1, "the key list in the framed window"},
            {'F', 1, "and full screen again"},
            {VK_UP, 1, "the threshold shows"},
            {VK_UP, 1, "a new threshold"},
            {'C', 1, "the countdown"},
            {'C', 0, "the countdown cancelled"},
        };
        int drawn = start;
        for (const auto& step : steps) {
            const int now = drawnAfter(step.vk);
            EXPECT_EQ(now - drawn, step.drawn) << step.why;
            drawn = now;
        }
        dlg.EndDialog(IDCANCEL);
    });
}

// The operator's line follows changes made on either window; the show window's own title
// carries it only while framed.
TEST_F(ShowWindow, TheTitlesTellTheOperatorTheThresholdModeRecordingAndSnapshot) {
    Show("Stage", ShowScaling::Smooth, false, {"show.webm"});
    TestCaptureDlg dlg;
    RunModal(dlg, [&] {
        CShowWnd* show = dlg.m_pShowWnd.get();
        EXPECT_EQ(UiTestWindowTitle(&dlg), "Velmora — 閾値 200 · blue · REC show.webm");
        EXPECT_EQ(UiTestWindowTitle(show), "Velmora — show");
        UiTestPopupKey(show, '3');
        EXPECT_EQ(UiTestWindowTitle(&dlg), "Velmora — 閾値 200 · translucent · REC show.webm");
        UiTestSetText(dlg.Item(IDC_THRESHOLD), "1234");  // in the dialog itself
        EXPECT_TRUE(WaitFor([&] {
            return UiTestWindowTitle(&dlg) == "Velmora — 閾値 1234 · translucent · REC show.webm";
        })) << UiTestWindowTitle(&dlg);
        UiTestPopupKey(show, 'F');
        EXPECT_EQ(UiTestWindowTitle(show),
                  "Velmora — show · 閾値 1234 · translucent · REC show.webm");
        UiTestPopupKey(show, 'S');
        EXPECT_EQ(UiTestWindowTitle(&dlg),
                  "Velmora — 閾値 1234 · translucent · REC show.webm · snap000.bmp saved");
        UiTestPopupKey(show, 'F');
        EXPECT_EQ(UiTestWindowTitle(show), "Velmora — show");
        dlg.EndDialog(IDCANCEL);
    });
}

// S flashes the picture's edge white for a saved snapshot; one that was not written flashes it
// red, and standard error names the file (the template, when no name could be made of it).
TEST_F(ShowWindow, ASnapshotFlashesWhiteWhenSavedAndRedWithTheFilesNameWhenNot) {
    const struct {
        const char* nameTemplate;
        const char* named;  // in the error line and the title
        bool saved;
    } cases[] = {
        {"shot%02d.bmp", "shot00.bmp", true},
        {"missing/snap%03d.bmp", "missing/snap000.bmp", false},
        {"snap%s.bmp", "snap%s.bmp", false},  // no file name can be made of it
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.nameTemplate);
        TestCaptureDlg dlg;
        RunModal(dlg, [&] {
            FreezePattern(dlg);
            CShowWnd* show = dlg.m_pShowWnd.get();
            std::strcpy(dlg.m_snapshotTemplate, c.nameTemplate);
            testing::internal::CaptureStderr();
            UiTestPopupKey(show, 'S');
            const std::string err = testing::internal::GetCapturedStderr();
            ASSERT_TRUE(show->FlashShown());
            EXPECT_EQ(show->FailureFlash(), !c.saved);
            // The middle of the edge above the 960 x 720 picture at 160, 0.
            const RGBTRIPLE edge = Grab(show).at(640, 3);
            const RGBTRIPLE want = c.saved ? RGBTRIPLE{255, 255, 255} : RGBTRIPLE{0, 0, 255};
            EXPECT_TRUE(edge == want) << edge << " not " << want;
            EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), c.saved ? 0 : 1) << err;
            if (!c.saved) {
                EXPECT_NE(err.find(std::string(" ") + c.named + "\n"), std::string::npos) << err;
            }
            const std::string title = UiTestWindowTitle(&dlg);
            EXPECT_NE(title.find(std::string(c.named) + (c.saved ? " saved" : " NOT saved")),
                      std::string::npos)
                << title;
            dlg.EndDialog(IDCANCEL);
        });
    }
}

// The close box hides the show window; the dialog's system menu shows it again.
TEST_F(ShowWindow, TheCloseBoxHidesTheShowWindowAndTheSystemMenuBringsItBack) {
    TestCaptureDlg dlg;
    RunModal(dlg, [&] {
        CShowWnd* show = dlg.m_pShowWnd.get();
        UiTestPopupKey(show, 'F');  // framed, with a close box
        UiTestPopupClose(show);
        EXPECT_FALSE(UiTestPopupShown(show));
        ASSERT_TRUE(show->GetSafeHwnd()) << "hidden, not destroyed";
        const std::vector<std::string> items = UiTestSystemMenuItems(&dlg);
        const auto item = std::find(items.begin(), items.end(), "ショーウィンドウを表示(&S)");
        ASSERT_NE(item, items.end());
        UiTestKey(&dlg, UiKey::AltSpace);
        ASSERT_TRUE(UiTestSystemMenuShown(&dlg));
        ASSERT_TRUE(UiTestChooseSystemMenuItem(&dlg, int(item - items.begin())));
        EXPECT_TRUE(WaitFor([&] { return UiTestPopupShown(show); }));
        EXPECT_EQ(UiTestActiveModal(), &dlg) << "the dialog runs on";
        dlg.EndDialog(IDCANCEL);
    });
}

// X mirrors frames and the background alike, so the picture is the unmirrored one mirrored (the
// figure found exactly where it was, only seen in a mirror), and X again brings it back.
TEST_F(ShowWindow, XMirrorsThePictureAndTheComparisonStaysTheSame) {
    TestCaptureDlg dlg;
    RunModal(dlg, [&] {
        dlg.Click(IDC_STOP);
        dlg.Click(IDC_GET_BACKGROUND);
        Picture figure = Pattern();
        for (int y = 3; y < 11; ++y) {
            for (int x = 5; x < 21; ++x) {
                figure.at(x, y) = {255, 255, 255};
            }
        }
        SetFrame(0, figure);
        dlg.Tick();
        const Picture plain = FromDib(dlg.m_pipeline.Output());
        ASSERT_FALSE(plain.at(5, 3) == Pattern().at(5, 3)) << "the figure shows";
        Picture mirrored = plain;
        for (int y = 0; y < 240; ++y) {
            for (int x = 0; x < 320; ++x) {
                mirrored.at(x, y) = plain.at(319 - x, y);
            }
        }
        UiTestPopupKey(dlg.m_pShowWnd.get(), 'X');
        dlg.Tick();
        EXPECT_TRUE(FromDib(dlg.m_pipeline.Output()).pixels == mirrored.pixels);
        UiTestPopupKey(dlg.m_pShowWnd.get(), 'X');
        dlg.Tick();
        EXPECT_TRUE(FromDib(dlg.m_pipeline.Output()).pixels == plain.pixels);
        dlg.EndDialog(IDCANCEL);
    });
}

TEST_F(ShowWindow, YesTakesTheFirstDeviceWithoutAQuestion) {
    CShowWnd::SetSettings(ShowSettings{});
    // A second device makes a choice necessary, so taking the first one without a question is
    // really put to the test.
    AddCamera(Pattern(), "Second camera");
    CVideoCapture::SetAcceptFirstDevice(true);
    TestCaptureDlg dlg;
    RunModal(dlg, [&] {
        // The message is built only if the check fails, so front() is never called on an empty
        // list.
        EXPECT_TRUE(boxes.empty()) << boxes.front().text;
        // Two cameras are present, but only the accepted one counts as opened.
        EXPECT_EQ(dlg.m_capture.GetDeviceCount(), 1);
        EXPECT_STREQ(dlg.m_capture.GetDevice(0).friendlyName, "Test camera");
        dlg.EndDialog(IDCANCEL);
    });
}

TEST_F(ShowWindow, YesStillShowsTheNoDeviceError) {
    // Takes away the camera that SetUp added, so that no device is left.
    FreshPlatform();
    CVideoCapture::SetAcceptFirstDevice(true);
    TestCaptureDlg dlg;
    // Called directly and without a script, because the dialog is expected to give up with an
    // error before there is anything to operate.
    EXPECT_EQ(dlg.DoModal(), IDABORT);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "ビデオキャプチャデバイスが存在しません");
}

// The real program, on the same two screens.
int RunProgram(const std::string& args, std::string& out) {
    const char* dir = std::getenv("VELMORA_BINARY_DIR");
    if (!dir) {
        // A value no test expects as a status, so a missing variable shows as a failure.
        return -1;
    }
    // Error output is sent into the same pipe, so the tests see the refusal message as well. The
    // shell splits args, so it may hold several options.
    const std::string command = std::string(dir) + "/velmora " + args + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    char buffer[512];
    while (pipe && std::fgets(buffer, sizeof buffer, pipe)) {
        // Drops the warning about this variable, which depends on the machine the tests run on and
        // would upset the exact comparison and the line count.
        if (std::string(buffer).find("XDG_RUNTIME_DIR") == std::string::npos) {
            out += buffer;
        }
    }
    // Waits for the program to end and gives its wait status, not yet its exit code.
    const int status = pipe ? pclose(pipe) : -1;
    // A program killed by a signal has no exit code and counts as -1, so a crash cannot pass for a
    // refusal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ShowProgram, ListsScreensAndRefusesAnUnknownOneBeforeAnythingOpens) {
    std::string out;
    EXPECT_EQ(RunProgram("--list-screens", out), 0);
    EXPECT_EQ(out, "1: Desk 1024x768+0+0\n2: Stage 1280x720+1024+0\n");
    // One unknown name and one number just past the two screens there are.
    for (const char* screen : {"--show=Beamer", "--show=3"}) {
        out.clear();
        // Without a display answer nobody would end the program: the device question must
        // not come, and the status is the command line's.
        EXPECT_EQ(RunProgram(std::string(screen) + " --demo", out), 2) << screen;
        // Exactly one line: the refusal must come alone, with no other message before or after it.
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
        EXPECT_NE(out.find("no screen"), std::string::npos) << out;
    }
}

// An impossible --size stops the real program before anything opens, with the command line's
// status.
TEST(ShowProgram, AnImpossibleSizeIsACommandLineError) {
    for (const char* size : {"--size 0x240", "--size=320x-1", "--size 4097x240", "--size 320"}) {
        std::string out;
        EXPECT_EQ(RunProgram(std::string(size) + " --demo", out), 2) << size;
        EXPECT_NE(out.find("--size"), std::string::npos) << out;
    }
}

// --list-profiles and a profile that does not parse, in the real program.
TEST(ShowProgram, ListsProfilesAndRefusesABrokenOneWithStatusTwo) {
    const std::filesystem::path config =
        std::filesystem::temp_directory_path() / ("velmora-profiles-" + std::to_string(getpid()));
    const std::filesystem::path profiles = config / "velmora" / "profiles";
    std::filesystem::create_directories(profiles);
    std::ofstream(profiles / "stage.conf") << "mirror\n";
    std::ofstream(profiles / "hall.conf") << "# hall\nthreshold = 250\nmode = purple\n";
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    std::string out;
    EXPECT_EQ(RunProgram("--list-profiles", out), 0);
    EXPECT_EQ(out, "hall\nstage\n");
    out.clear();
    EXPECT_EQ(RunProgram("--profile hall --demo", out), 2);
    EXPECT_NE(out.find((profiles / "hall.conf").string() + ":3:"), std::string::npos) << out;
    out.clear();
    EXPECT_EQ(RunProgram("--profile ../hall --demo", out), 2);
    EXPECT_NE(out.find("profile name"), std::string::npos) << out;
    unsetenv("XDG_CONFIG_HOME");
    std::filesystem::remove_all(config);
}

}  // namespace
