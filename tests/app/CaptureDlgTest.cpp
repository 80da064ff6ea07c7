// SPDX-License-Identifier: GPL-2.0-or-later
// The capture dialog as a user meets it, on Qt's offscreen platform with a scripted camera.
#include <cstring>

#include "AboutDlg.h"
#include "AppTestSupport.h"
#include "CaptureApp.h"
#include "VelmoraResources.h"
#include "resource.h"

namespace {

// The two threshold messages mark two different failures. INTEGER_MESSAGE answers text that is not
// accepted as an integer, such as "12a", the empty box and also "-0"; RANGE_MESSAGE answers an
// integer that was read but lies outside 0 to 10000, such as 10001 or -1. The tests compare whole
// strings, so a change to the dialog's wording has to be made here too.
constexpr const char* INTEGER_MESSAGE = "整数を入力してください。";
constexpr const char* RANGE_MESSAGE = "0 から 10000 までの整数を入力してください。";
constexpr const char* ABOUT_CAPTION = "Velmoraのﾊﾞｰｼﾞｮﾝ情報";

// A 320x240 picture whose quarters differ, with one odd pixel in each corner: shows flips,
// crops and channel swaps.
Picture Quarters() {
    Picture p(320, 240, RGBTRIPLE{});
    for (int y = 0; y < 240; ++y) {
        for (int x = 0; x < 320; ++x) {
            // The first two channels tell the quarters apart and the third changes with each
            // column, so a shift by a single pixel shows as well. At (300, 10) the pixel is {200,
            // 60, 44}, since 300 % 256 is 44.
            p.at(x, y) = {BYTE(x < 160 ? 40 : 200), BYTE(y < 120 ? 60 : 180), BYTE(x % 256)};
        }
    }
    // Set after the loop, which would otherwise overwrite them.
    p.at(0, 0) = {255, 0, 0};
    p.at(319, 0) = {0, 255, 0};
    p.at(0, 239) = {0, 0, 255};
    p.at(319, 239) = {255, 255, 255};
    return p;
}

// Adds nothing to AppTest; it only gives these tests a suite name of their own.
class CaptureDialog : public AppTest {};

TEST_F(CaptureDialog, FirstShowAsksForTheCameraAndStartsRunningInBlueAt200) {
    const int camera = AddCamera(Quarters(), "Kamera 1");
    TestCaptureDlg dlg;
    // The lambda runs while the dialog is up, and RunModal hands back the dialog's result once it
    // has ended. So each body closes the dialog itself, here with Escape, which gives IDCANCEL.
    const INT_PTR result = RunModal(dlg, [&] {
        // The device question has been asked and answered by the time the body runs, so it is
        // already in boxes. The ASSERT guards the indexing below it.
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, "Kamera 1");
        EXPECT_EQ(boxes[0].caption, "このデバイスを使用しますか？");
        // Compared for equality, so an added icon or default-button flag would fail here.
        EXPECT_EQ(boxes[0].type, MB_YESNO);

        EXPECT_EQ(UiTestWindowTitle(&dlg), "Velmora");
        EXPECT_EQ(UiTestGetText(dlg.Item(IDC_THRESHOLD)), "200");
        EXPECT_EQ(dlg.m_threshold, 200);
        EXPECT_EQ(dlg.Item(IDC_MODE_BLUE)->SendMessage(BM_GETCHECK), BST_CHECKED);
        EXPECT_EQ(dlg.Item(IDC_MODE_GREEN)->SendMessage(BM_GETCHECK), BST_UNCHECKED);
        EXPECT_EQ(dlg.Item(IDC_MODE_TRANSLUCENT)->SendMessage(BM_GETCHECK), BST_UNCHECKED);
        // The dialog starts out running, so the button that would start it is the disabled one.
        EXPECT_FALSE(UiTestIsEnabled(dlg.Item(IDC_RUN)));
        EXPECT_TRUE(UiTestIsEnabled(dlg.Item(IDC_STOP)));
        EXPECT_EQ(dlg.SendMessage(WM_QUERYDRAGICON),
                  reinterpret_cast<LRESULT>(AfxGetApp()->LoadIcon(IDR_MAINFRAME)));

        // The picture follows the camera without anything else happening.
        dlg.Click(IDC_GET_BACKGROUND);
        // Waits for several copies so that the reference picture is grabbed after ticks have
        // painted it, not before the first paint.
        ASSERT_TRUE(WaitFor([&] { return hooked.copies > 3; }));
        const Picture empty = Grab(&dlg.m_picture);
        Picture figure = Quarters();
        // A black block 30 pixels wide and 50 high, wholly inside the top-left quarter. The
        // background there is at least {40, 60, 10}, so each pixel of the block differs from the
        // background just taken.
        for (int y = 10; y < 60; ++y) {
            for (int x = 10; x < 40; ++x) {
                figure.at(x, y) = {0, 0, 0};
            }
        }
        SetFrame(camera, figure);
        // Nothing is sent to the dialog after SetFrame, so only its own timer can bring the change
        // about.
        EXPECT_TRUE(WaitFor([&] { return !(Grab(&dlg.m_picture).pixels == empty.pixels); }))
            << "the picture did not update";
        UiTestKey(&dlg, UiKey::Escape);
    });
    EXPECT_EQ(result, IDCANCEL);
}

TEST_F(CaptureDialog, StopAndRunEachActOnlyWhenTheyChangeSomething) {
    AddCamera(Quarters());
    TestCaptureDlg dlg;
    RunModal(dlg, [&] {
        // Sends the button's notification straight to the dialog. It arrives even when the button
        // is disabled, where a click would be ignored, and so tests the handler's own guard
        // against repeats.
        auto command = [&](int id) {
            dlg.SendMessage(WM_COMMAND, MAKEWPARAM(WORD(id), WORD(BN_CLICKED)));
        };
        // Takes the number of picture copies as the number of ticks. The counter runs on through
        // the whole test, hence the difference of two readings.
        auto ticksDuring = [&](int ms) {
            const int before = hooked.copies;
            UiTestProcessEvents(ms);
            return hooked.copies - before;
        };
        dlg.Click(IDC_STOP);
        EXPECT_EQ(dlg.m_running, 0);
        EXPECT_TRUE(UiTestIsEnabled(dlg.Item(IDC_RUN)));
        EXPECT_FALSE(UiTestIsEnabled(dlg.Item(IDC_STOP)));
        // A running timer would bring about six ticks in 200 ms, so zero means that it has really
        // stopped and that no late tick still paints.
        EXPECT_EQ(ticksDuring(200), 0);

        command(IDC_STOP);  // a second stop
        EXPECT_EQ(dlg.m_running, 0);
        EXPECT_TRUE(UiTestIsEnabled(dlg.Item(IDC_RUN)));
        EXPECT_EQ(ticksDuring(100), 0);

        dlg.Click(IDC_RUN);
        EXPECT_EQ(dlg.m_running, 1);
        EXPECT_FALSE(UiTestIsEnabled(dlg.Item(IDC_RUN)));
        EXPECT_TRUE(UiTestIsEnabled(dlg.Item(IDC_STOP)));
        command(IDC_RUN);  // a second run must not start a second timer
        const int ticks = ticksDuring(600);
        // The lower bound is loose for the sake of a loaded machine. The upper one is 600 / 30 + 2
        // = 22, while two timers running side by side would bring up to about 40.
        EXPECT_GE(ticks, 3);
        EXPECT_LE(ticks, 600 / 30 + 2) << "ticks come at most every 30 ms";
        UiTestKey(&dlg, UiKey::Escape);
    });
}

// Each change of the box's text is applied at once; invalid text brings the framework's
// message with the box focused and its text selected, and the threshold in effect stays.
TEST_F(CaptureDialog, ThresholdBoxAppliesValidValuesAndReportsInvalidOnes) {
    // The steps build on each other: what an invalid entry leaves in the box and in effect comes
    // from the steps before it, so reordering them changes the expected values.
    struct Step {
        const char* typed;
        const char* message;  // nullptr: none
        const char* boxAfter;
        int threshold;
    };
    // Two values have to be told apart here: the integer last read from the box and the threshold
    // in effect. After 1000, typing 10001 is read but refused, so the threshold stays 1000;
    // emptying the box then brings back 10001, not 1000. Accepted text is rewritten in plain form,
    // as "007" becomes "7", and both limits, 0 and 10000, are themselves valid.
    const Step steps[] = {
        {"1000", nullptr, "1000", 1000},
        {"10001", RANGE_MESSAGE, "10001", 1000},  // the box keeps the typed integer
        {"", INTEGER_MESSAGE, "10001", 1000},     // the last integer read comes back
        {"007", nullptr, "7", 7},
        {" +5\t", nullptr, "5", 5},
        {"-0", INTEGER_MESSAGE, "5", 5},
        {"12a", INTEGER_MESSAGE, "5", 5},
        {"0", nullptr, "0", 0},
        {"10000", nullptr, "10000", 10000},
        {"-1", RANGE_MESSAGE, "-1", 10000},
    };
    AddCamera(Quarters());
    TestCaptureDlg dlg;
    RunModal(dlg, [&] {
        CWnd* box = dlg.Item(IDC_THRESHOLD);
        for (const Step& step : steps) {
            SCOPED_TRACE(std::string("typed \"") + step.typed + "\"");
            // Drops the messages of the step before and, on the first step, the device question.
            boxes.clear();
            UiTestSetText(box, step.typed);
            if (step.message == nullptr) {
                // The streamed text is evaluated only when the expectation fails, and then there
                // is a box, so front() is never called on an empty list.
                EXPECT_TRUE(boxes.empty()) << boxes.front().text;
            } else {
                ASSERT_EQ(boxes.size(), 1u) << "one message per change";
                EXPECT_EQ(boxes[0].text, step.message);
                EXPECT_EQ(boxes[0].type, MB_OK | MB_ICONEXCLAMATION);
                EXPECT_TRUE(UiTestHasFocus(box));
                // Holds for "10001" and "-1", which are refused but stay in the box. In the other
                // invalid steps the box is rewritten with the last integer, so the selection is
                // not checked there.
                if (std::string(step.typed) == step.boxAfter) {
                    // Not rewritten by the load that follows: still selected for retyping.
                    EXPECT_EQ(UiTestSelectedText(box), step.boxAfter);
                }
            }
            EXPECT_EQ(UiTestGetText(box), step.boxAfter);
            EXPECT_EQ(dlg.m_threshold, step.threshold);
        }
        UiTestKey(&dlg, UiKey::Escape);
    });
}

// A validation message waits for the user in a modal loop of its own; the ticks go on behind
// it, and the box's own rewriting afterwards starts no second message.
TEST_F(CaptureDialog, TicksGoOnBehindAValidationMessage) {
    AddCamera(Quarters());
    TestCaptureDlg dlg;
    RunModal(dlg, [&] {
        // Stays -1 if no message ever comes, which then fails the check for two ticks.
        int ticksBehind = -1;
        // Replaced only now, after the device question, so that this function answers just the
        // validation message. It runs while that message counts as open, and WaitFor processes
        // events inside it, which is what lets the timer fire.
        answer = [&](const MessageBoxRequest&) {
            // Events are processed until two ticks have come (about 60 ms), or for as long as
            // a slow, loaded machine may need: a stopped picture never brings them.
            const int before = hooked.copies;
            WaitFor([&] { return hooked.copies - before >= 2; });
            ticksBehind = hooked.copies - before;
            return IDOK;
        };
        // Returns only after the message has been answered, so ticksBehind is filled in when the
        // next line reads it.
        UiTestSetText(dlg.Item(IDC_THRESHOLD), "");
        EXPECT_GE(ticksBehind, 2) << "the picture stopped behind the message";
        EXPECT_EQ(boxes.size(), 2u) << "the device question and one validation message";
        EXPECT_EQ(UiTestGetText(dlg.Item(IDC_THRESHOLD)), "200");
        EXPECT_EQ(dlg.m_threshold, 200);
        UiTestKey(&dlg, UiKey::Escape);
    });
}

TEST_F(CaptureDialog, EnterEndsTheDialogOnlyWithAValidThreshold) {
    AddCamera(Quarters());
    TestCaptureDlg dlg;
    const INT_PTR result = RunModal(dlg, [&] {
        CWnd* box = dlg.Item(IDC_THRESHOLD);
        UiTestSetText(box, "10001");  // out of range, and kept in the box
        // Typing 10001 has already brought its own message. Clearing it makes sure that the one
        // counted next comes from Enter, which validates the box again although its text has not
        // changed.
        boxes.clear();
        UiTestKey(box, UiKey::Enter);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, RANGE_MESSAGE);
        // Gives a close that was merely queued the time to take effect before the dialog is
        // checked.
        UiTestProcessEvents(50);
        EXPECT_EQ(UiTestActiveModal(), &dlg) << "the dialog stays open";

        UiTestSetText(box, "300");
        UiTestKey(box, UiKey::Enter);
    });
    EXPECT_EQ(result, IDOK);
    // Read after the window has closed: the dialog object is a local of the test and outlives its
    // window, so its members can still be examined.
    EXPECT_EQ(dlg.m_editThreshold, 300);
}

// The button row is one group (実行 .. 終), the threshold box and the mode buttons another.
TEST_F(CaptureDialog, ArrowKeysMoveAlongTheButtonRowAndWrapOverTheDisabledRunButton) {
    AddCamera(Quarters());
    TestCaptureDlg dlg;
    RunModal(dlg, [&] {
        // Fatal on failure, because each later step depends on where the focus begins.
        ASSERT_TRUE(UiTestHasFocus(dlg.Item(IDC_STOP))) << "実行 is disabled at start";
        UiTestKey(&dlg, UiKey::Right);
        EXPECT_TRUE(UiTestHasFocus(dlg.Item(IDC_GET_BACKGROUND)));
        UiTestKey(&dlg, UiKey::Left);
        EXPECT_TRUE(UiTestHasFocus(dlg.Item(IDC_STOP)));
        UiTestKey(&dlg, UiKey::Left);
        EXPECT_TRUE(UiTestHasFocus(dlg.Item(IDCANCEL))) << "past the disabled 実行 to the end";
        UiTestKey(&dlg, UiKey::Right);
        EXPECT_TRUE(UiTestHasFocus(dlg.Item(IDC_STOP))) << "終 wraps to the first enabled button";
        EXPECT_EQ(dlg.m_running, 1) << "moving the focus clicks no button";
        UiTestKey(&dlg, UiKey::Escape);
    });
}

// A performer pressing Enter twice stops the show once: ストップ disables itself and keeps the
// focus, and Enter on a disabled push button does nothing.
TEST_F(CaptureDialog, ReturnTwiceAtStartStopsTheShowAndTheProgramRunsOn) {
    AddCamera(Quarters());
    TestCaptureDlg dlg;
    const INT_PTR result = RunModal(dlg, [&] {
        // With the focus on a push button, Enter presses that button. It does not end the dialog
        // with IDOK as it does from the threshold box.
        UiTestKey(&dlg, UiKey::Enter);
        UiTestKey(&dlg, UiKey::Enter);
        UiTestProcessEvents(50);
        EXPECT_EQ(UiTestActiveModal(), &dlg);
        EXPECT_EQ(dlg.m_running, 0);
        EXPECT_TRUE(UiTestHasFocus(dlg.Item(IDC_STOP)));
        // The first Enter has enabled 実行 again, so Left now reaches it instead of skipping to the
        // far end of the row.
        UiTestKey(&dlg, UiKey::Left);
        EXPECT_TRUE(UiTestHasFocus(dlg.Item(IDC_RUN)));
        UiTestKey(&dlg, UiKey::Enter);
        // The second Enter falls on a button that has just disabled itself. It must neither stop
        // the picture again nor close the dialog.
        UiTestKey(&dlg, UiKey::Enter);
        EXPECT_EQ(dlg.m_running, 1);
        EXPECT_TRUE(UiTestHasFocus(dlg.Item(IDC_RUN)));
        EXPECT_EQ(UiTestActiveModal(), &dlg);
        UiTestKey(&dlg, UiKey::Escape);
    });
    EXPECT_EQ(result, IDCANCEL);
}

TEST_F(CaptureDialog, ArrowKeysOnTheModeButtonsChooseTheModeAndWrapToTheThresholdBox) {
    AddCamera(Quarters());
    TestCaptureDlg dlg;
    RunModal(dlg, [&] {
        auto checked = [&](int id) {
            return dlg.Item(id)->SendMessage(BM_GETCHECK) == BST_CHECKED;
        };
        // Blue is checked from the start; the click is needed to bring the focus to the mode
        // buttons.
        dlg.Click(IDC_MODE_BLUE);
        ASSERT_TRUE(UiTestHasFocus(dlg.Item(IDC_MODE_BLUE)));
        UiTestKey(&dlg, UiKey::Right);
        EXPECT_TRUE(UiTestHasFocus(dlg.Item(IDC_MODE_GREEN)));
        EXPECT_TRUE(checked(IDC_MODE_GREEN));
        EXPECT_FALSE(checked(IDC_MODE_BLUE));
        // Down goes forward through the group just as Right does.
        UiTestKey(&dlg, UiKey::Down);
        EXPECT_TRUE(checked(IDC_MODE_TRANSLUCENT));
        EXPECT_FALSE(checked(IDC_MODE_GREEN));
        UiTestKey(&dlg, UiKey::Right);
        CWnd* box = dlg.Item(IDC_THRESHOLD);
        EXPECT_TRUE(UiTestHasFocus(box)) << "past the picture frame, round to the 閾値 group";
        EXPECT_EQ(UiTestSelectedText(box), "200");
        // Leaving the mode buttons for the box must not change the mode, although each move
        // between the buttons did.
        EXPECT_TRUE(checked(IDC_MODE_TRANSLUCENT));
        // Sent to the box itself. Were the arrow treated as a move in the group, the focus would
        // go back to the translucent button.
        UiTestKey(box, UiKey::Left);
        EXPECT_TRUE(UiTestHasFocus(box)) << "the box keeps its arrows for its caret";
        UiTestKey(&dlg, UiKey::Escape);
    });
}

// The checked mode is the modes' tab stop: Tab from the box lands on it, and the arrows then
// choose among the modes.
TEST_F(CaptureDialog, TabLandsOnTheCheckedModeAndTheArrowsMoveAmongTheModes) {
    AddCamera(Quarters());
    TestCaptureDlg dlg;
    RunModal(dlg, [&] {
        CWnd* box = dlg.Item(IDC_THRESHOLD);
        UiTestClick(box);
        UiTestKey(&dlg, UiKey::Tab);
        EXPECT_TRUE(UiTestHasFocus(dlg.Item(IDC_MODE_BLUE))) << "blue is checked at start";
        UiTestKey(&dlg, UiKey::Right);
        EXPECT_TRUE(UiTestHasFocus(dlg.Item(IDC_MODE_GREEN)));
        EXPECT_EQ(dlg.Item(IDC_MODE_GREEN)->SendMessage(BM_GETCHECK), BST_CHECKED);
        UiTestKey(&dlg, UiKey::Tab);
        EXPECT_TRUE(UiTestHasFocus(dlg.Item(IDC_STOP)))
            << "past the other modes, round to ストップ";
        UiTestClick(box);
        UiTestKey(&dlg, UiKey::Tab);
        EXPECT_TRUE(UiTestHasFocus(dlg.Item(IDC_MODE_GREEN))) << "the new choice is the stop";
        UiTestKey(&dlg, UiKey::Escape);
    });
}

TEST_F(CaptureDialog, EndButtonEscapeAndCloseBoxCancelAndReleaseTheCamera) {
    // Three ways for a user to leave, run through the same checks. SC_CLOSE is the system command
    // that a window's close box sends.
    const std::function<void(TestCaptureDlg&)> ways[] = {
        [](TestCaptureDlg& dlg) { dlg.Click(IDCANCEL); },
        [](TestCaptureDlg& dlg) { UiTestKey(&dlg, UiKey::Escape); },
        [](TestCaptureDlg& dlg) { dlg.SendMessage(WM_SYSCOMMAND, SC_CLOSE); },
    };
    AddCamera(Quarters());
    int way = 0;
    for (const auto& end : ways) {
        SCOPED_TRACE(way++);
        {
            TestCaptureDlg dlg;
            EXPECT_EQ(RunModal(dlg, [&] { end(dlg); }), IDCANCEL);
            EXPECT_GT(platform().LiveObjectCount(), 0)
                << "the camera is the dialog's until it goes";
        }
        EXPECT_EQ(platform().LiveObjectCount(), 0);
        EXPECT_EQ(platform().StartCount(), 0);
    }
}

// With --lock-camera every background grab locks the camera's automatic settings (a grab of
// the show window or its countdown clicks the same button), and every end of the dialog
// restores them; without it the camera's settings are never touched.
TEST_F(CaptureDialog, WithLockCameraEachBackgroundGrabLocksTheCameraAndTheEndRestoresIt) {
    AddCamera(Quarters(), "Kamera 1");
    for (const bool lock : {false, true}) {
        SCOPED_TRACE(lock);
        CVideoCapture::SetCameraSettings({lock, 0});
        platform().ClearRecord();
        {
            TestCaptureDlg dlg;
            RunModal(dlg, [&] {
                dlg.Click(IDC_GET_BACKGROUND);
                dlg.Click(IDC_GET_BACKGROUND);
                UiTestKey(&dlg, UiKey::Escape);
            });
        }
        CVideoCapture::SetCameraSettings({});
        std::vector<std::string> settings;
        for (const std::string& e : platform().Record()) {
            if (e.find("CameraSettings") != std::string::npos || e == "ReleaseSource Kamera 1") {
                settings.push_back(e);
            }
        }
        const std::vector<std::string> expected =
            lock ? std::vector<std::string>{"LockCameraSettings Kamera 1",
                                            "LockCameraSettings Kamera 1",
                                            "RestoreCameraSettings Kamera 1",
                                            "ReleaseSource Kamera 1"}
                 : std::vector<std::string>{"ReleaseSource Kamera 1"};
        EXPECT_EQ(settings, expected);
    }
}

// Without a camera the dialog ends inside its initialisation: it never shows or paints. It
// ends with IDABORT when that is a failure, and the program then ends with status 1.
TEST_F(CaptureDialog, WithoutACameraTheDialogEndsBeforeItShows) {
    // messages lists the expected texts in the order in which they appear; result is what DoModal
    // returns and exitStatus what the application reports for the same situation.
    struct Case {
        const char* what;
        bool addDevice;
        bool bindFails;
        int answer;
        std::vector<std::string> messages;
        int result;
        int exitStatus;
    };
    const Case cases[] = {
        {"no device", false, false, IDYES, {"ビデオキャプチャデバイスが存在しません"}, IDABORT, 1},
        {"declined", true, false, IDNO, {"Test camera"}, IDCANCEL, 0},
        {"bind fails", true, true, IDYES, {"Test camera", "バインド失敗"}, IDABORT, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case needs its own platform, or a device added by one case would still be found by
        // the next.
        FreshPlatform();
        if (c.addDevice) {
            // Built by hand because the case has to choose whether the binding fails.
            ScriptedCapturePlatform::Device device;
            device.name = "Test camera";
            device.bindFails = c.bindFails;
            device.format = ScriptedCapturePlatform::MakeFormat(320, 240);
            platform().AddDevice(device);
        }
        boxes.clear();
        // The yes/no question gets the case's answer and plain messages get OK. The mask is needed
        // because the type also carries icon bits: MB_OK | MB_ICONEXCLAMATION is 0x30, of which
        // the mask leaves 0.
        answer = [&](const MessageBoxRequest& r) {
            return (r.type & MB_TYPEMASK) == MB_YESNO ? c.answer : IDOK;
        };
        // The copy counter is not set back between cases, so it is compared with its value at the
        // start of the case.
        const int copiesBefore = hooked.copies;
        {
            TestCaptureDlg dlg;
            // Called directly, with no body to run, because the dialog is expected to end before a
            // user could do anything.
            EXPECT_EQ(dlg.DoModal(), c.result);
            EXPECT_EQ(dlg.paintCount, 0);
            EXPECT_EQ(hooked.copies, copiesBefore);
        }
        std::vector<std::string> texts;
        for (const auto& box : boxes) {
            texts.push_back(box.text);
        }
        EXPECT_EQ(texts, c.messages);
        EXPECT_EQ(platform().LiveObjectCount(), 0);

        // The same case once more, now through the application. InitInstance returns FALSE because
        // the whole program is the modal dialog, so no message loop is to follow; ExitInstance
        // then gives 1 for the two failures and 0 for the user's refusal.
        boxes.clear();
        EXPECT_EQ(theApp.InitInstance(), FALSE);
        EXPECT_EQ(theApp.ExitInstance(), c.exitStatus);
        EXPECT_EQ(boxes.size(), c.messages.size()) << "the application ran the same dialog";
    }
}

TEST_F(CaptureDialog, ApplicationRunsTheDialogAsMainWindowAndEndsWithIt) {
    AddCamera(Quarters());
    CWnd* mainDuringRun = nullptr;
    // Has to be queued before InitInstance, which blocks until the dialog ends. The dialog's own
    // event loop runs the lambda, and its Escape is what lets InitInstance return.
    UiTestPost([&] {
        mainDuringRun = AfxGetApp()->m_pMainWnd;
        EXPECT_EQ(mainDuringRun, UiTestActiveModal());
        UiTestKey(UiTestActiveModal(), UiKey::Escape);
    });
    EXPECT_EQ(theApp.InitInstance(), FALSE);
    // Also shows that the queued lambda ran at all.
    EXPECT_NE(mainDuringRun, nullptr);
    EXPECT_EQ(platform().LiveObjectCount(), 0) << "the dialog is gone with its camera";
    EXPECT_EQ(theApp.ExitInstance(), 0) << "the user ended the program";
}

TEST_F(CaptureDialog, SystemMenuEndsWithTheAboutItem) {
    AddCamera(Quarters());
    TestCaptureDlg dlg;
    RunModal(dlg, [&] {
        const std::vector<std::string> items = UiTestSystemMenuItems(&dlg);
        // Must be fatal: the size is unsigned, so on a shorter list the index two lines below
        // could wrap round to a huge number.
        ASSERT_GE(items.size(), 3u);
        EXPECT_EQ(items[items.size() - 2], "");
        EXPECT_EQ(items.back(), "Velmora のﾊﾞｰｼﾞｮﾝ情報(&A)...");
        UiTestKey(&dlg, UiKey::Escape);
    });
}

// The About box runs modally over the dialog, which goes on ticking behind it; it opens for
// the About command whatever its low four bits and for F1, and OK, Escape and its close box end
// it.
TEST_F(CaptureDialog, AboutBoxOpensOverTheRunningDialogAndCloses) {
    struct Case {
        UINT command;  // 0: F1 in the dialog
        std::function<void(CWnd*)> close;
    };
    const Case cases[] = {
        {IDM_ABOUTBOX, [](CWnd* about) { UiTestClick(about->GetDlgItem(IDOK)); }},
        {IDM_ABOUTBOX | 0x3, [](CWnd* about) { UiTestKey(about, UiKey::Escape); }},
        {IDM_ABOUTBOX, [](CWnd* about) { about->SendMessage(WM_SYSCOMMAND, SC_CLOSE); }},
        {0, [](CWnd* about) { UiTestKey(about, UiKey::Escape); }},
    };
    AddCamera(Quarters());
    TestCaptureDlg dlg;
    RunModal(dlg, [&] {
        for (const Case& c : cases) {
            CWnd* about = nullptr;
            int ticksBehind = 0;
            UiTestPost([&] {
                about = UiTestActiveModal();
                ASSERT_NE(about, &dlg);
                EXPECT_EQ(UiTestWindowTitle(about), ABOUT_CAPTION);
                const int before = hooked.copies;
                UiTestProcessEvents(200);
                ticksBehind = hooked.copies - before;
                c.close(about);
            });
            // Returns when the box has closed.
            if (c.command != 0) {
                dlg.SendMessage(WM_SYSCOMMAND, c.command);
            } else {
                UiTestKey(&dlg, UiKey::F1);
            }
            EXPECT_NE(about, nullptr);
            EXPECT_GE(ticksBehind, 2) << "the picture stopped behind the About box";
            EXPECT_EQ(UiTestActiveModal(), &dlg);
        }
        UiTestKey(&dlg, UiKey::Escape);
    });
}

// The paint copies the output image 1:1 into the picture frame from its top-left corner:
// a smaller frame shows the top-left part of the picture, a larger one all of it.
TEST_F(CaptureDialog, PictureFrameShowsTheTopLeftOfTheOutput) {
    const CResourceTable& real = VelmoraResources();
    const DialogTemplate* mainTemplate = nullptr;
    for (int i = 0; i < real.dialogCount; ++i) {
        if (real.dialogs[i]->id == IDD_MAIN) {
            mainTemplate = real.dialogs[i];
        }
    }
    ASSERT_NE(mainTemplate, nullptr);
    struct Size {
        short x, y, cx, cy;  // the picture frame in dialog units
    };
    // Also one away from the dialog's corner: a tick repaints the frame where it is.
    const Size sizes[] = {{0, 0, 183, 160}, {0, 0, 61, 37}, {0, 0, 400, 320}, {9, 5, 61, 37}};
    for (const Size& size : sizes) {
        SCOPED_TRACE(std::to_string(size.cx) + "x" + std::to_string(size.cy) + " at " +
                     std::to_string(size.x) + "," + std::to_string(size.y));
        std::vector<DialogItemTemplate> items(mainTemplate->items,
                                              mainTemplate->items + mainTemplate->itemCount);
        DialogTemplate dialog = *mainTemplate;
        for (DialogItemTemplate& item : items) {
            if (item.id == IDC_PICTURE) {
                item.x = size.x;
                item.y = size.y;
                item.cx = size.cx;
                item.cy = size.cy;
            } else {
                item.y = static_cast<short>(item.y + size.y + size.cy - 160);  // the rows below
            }
        }
        dialog.cx = std::max<short>(dialog.cx, static_cast<short>(size.x + size.cx));
        dialog.cy = static_cast<short>(dialog.cy + size.y + size.cy - 160);
        dialog.items = items.data();
        const DialogTemplate* dialogs[] = {&dialog, real.dialogs[0]};
        CResourceTable table = real;
        table.dialogs = dialogs;
        table.dialogCount = 2;
        AfxSetResourceTable(&table);

        FreshPlatform();
        const int camera = AddCamera(Quarters());
        TestCaptureDlg dlg;
        RunModal(dlg, [&] {
            dlg.Click(IDC_GET_BACKGROUND);
            SetFrame(camera, Quarters());
            dlg.Click(IDC_STOP);
            dlg.Tick();  // background everywhere: the output is the picture itself
            UiTestProcessEvents(50);
            const Picture shown = Grab(&dlg.m_picture);
            const Picture out = FromDib(dlg.m_pipeline.Output());
            ASSERT_EQ(out.pixels, Quarters().pixels);
            EXPECT_EQ(shown.width, dlg.m_pictureRect.right);
            EXPECT_EQ(shown.height, dlg.m_pictureRect.bottom);
            RECT place{size.x, size.y, size.x, size.y};
            dlg.MapDialogRect(&place);
            EXPECT_EQ(dlg.m_pictureArea.left, place.left);
            EXPECT_EQ(dlg.m_pictureArea.top, place.top);
            EXPECT_EQ(dlg.m_pictureArea.right - dlg.m_pictureArea.left, shown.width);
            EXPECT_EQ(dlg.m_pictureArea.bottom - dlg.m_pictureArea.top, shown.height);
            const int w = std::min(shown.width, 320);
            const int h = std::min(shown.height, 240);
            ASSERT_GT(w, 0);
            ASSERT_GT(h, 0);
            int wrong = 0;
            for (int y = 0; y < h; ++y) {
                for (int x = 0; x < w; ++x) {
                    if (!(shown.at(x, y) == out.at(x, y)) && wrong++ < 5) {
                        ADD_FAILURE() << "at " << x << "," << y << ": " << shown.at(x, y)
                                      << " instead of " << out.at(x, y);
                    }
                }
            }
            EXPECT_EQ(wrong, 0);
            UiTestKey(&dlg, UiKey::Escape);
        });
    }
    AfxSetResourceTable(&real);
}

}  // namespace
