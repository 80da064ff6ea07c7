// SPDX-License-Identifier: GPL-2.0-or-later
// Modal runs, owners, timers and the loops that keep delivering them.
#include <QApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QWidget>

#include "UiFixture.h"
#include "platform/ui/DialogWindow.h"

namespace {

class Modal : public UiTest {};

// Counts windows being shown.
class ShowCounter : public QObject {
public:
    int shown = 0;
    // Installed on the application, this sees the events of all objects in the main thread, so the
    // widget check must come before the cast. isWindow() leaves out child controls, and returning
    // false lets the event go on to its receiver.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show && watched->isWidgetType() &&
            static_cast<QWidget*>(watched)->isWindow()) {
            ++shown;
        }
        return false;
    }
};

TEST_F(Modal, ADialogEndedDuringItsInitialisationIsNeverShown) {
    ShowCounter counter;
    qApp->installEventFilter(&counter);
    ScriptedDlg dialog;
    dialog.m_onInit = [](ScriptedDlg& d) { d.EndDialog(IDCANCEL); };
    bool loopRan = false;
    // Becomes true only if the closure runs while the dialog is the active modal one, that is,
    // inside a loop of DoModal.
    UiTestPost([&] { loopRan = UiTestActiveModal() == &dialog; });
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    // Lets the posted closure run while the locals it refers to still exist, and gives a late show
    // event the chance to be counted.
    UiTestProcessEvents(5);
    qApp->removeEventFilter(&counter);
    EXPECT_EQ(counter.shown, 0);
    EXPECT_FALSE(loopRan);
    EXPECT_EQ(dialog.m_paints, 0);
    EXPECT_EQ(dialog.GetSafeHwnd(), nullptr);
}

TEST_F(Modal, AMissingTemplateFailsTheRun) {
    // No template has this ID; the failure returns -1, which differs from what a cancelled dialog
    // returns.
    CDialog dialog(999);
    EXPECT_EQ(dialog.DoModal(), -1);
}

TEST_F(Modal, TheMainWindowOwnsADialogWithoutParentAndKeepsTickingAndPaintingBehindIt) {
    CWinApp app;
    ScriptedDlg main;
    app.m_pMainWnd = &main;
    RunModal(main, [&] {
        ASSERT_NE(main.SetTimer(3, 10, nullptr), 0u);
        ScriptedDlg inner(IDD_PLAIN);
        size_t ticksBefore = 0;
        int paintsBefore = 0;
        RunModal(inner, [&] {
            EXPECT_EQ(UiTestActiveModal(), &inner);
            EXPECT_EQ(inner.GetSafeHwnd()->widget->parentWidget(), main.GetSafeHwnd()->widget);
            // Both baselines are taken inside the inner run, so the increases below can only come
            // from events delivered by its loop.
            ticksBefore = main.m_timerIds.size();
            paintsBefore = main.m_paints;
            main.InvalidateRect(nullptr, FALSE);
            UiTestProcessEvents(100);
            // 100 ms hold about ten periods of 10 ms; asking for just three more ticks leaves room
            // for a slow machine.
            EXPECT_GT(main.m_timerIds.size(), ticksBefore + 2);
            EXPECT_GT(main.m_paints, paintsBefore);
            inner.EndDialog(IDOK);
        });
        EXPECT_EQ(UiTestActiveModal(), &main);
        main.EndDialog(IDOK);
    });
    EXPECT_EQ(UiTestActiveModal(), nullptr);
}

TEST_F(Modal, TimersCarryTheirIdAndStopWhenKilled) {
    ScriptedDlg dialog;
    RunModal(dialog, [&] {
        // 0 is a valid timer ID, yet the call still returns nonzero, because 0 as a result means
        // failure.
        EXPECT_NE(dialog.SetTimer(0, 5, nullptr), 0u);
        EXPECT_NE(dialog.SetTimer(9, 5, nullptr), 0u);
        EXPECT_NE(dialog.SetTimer(9, 5, nullptr), 0u);  // restarts, not a second timer
        UiTestProcessEvents(60);
        EXPECT_TRUE(dialog.KillTimer(0));
        EXPECT_TRUE(dialog.KillTimer(9));
        EXPECT_FALSE(dialog.KillTimer(9));
        const size_t total = dialog.m_timerIds.size();
        size_t zeros = 0, nines = 0;
        for (UINT_PTR id : dialog.m_timerIds) {
            zeros += id == 0;
            nines += id == 9;
        }
        EXPECT_EQ(zeros + nines, total);
        EXPECT_GT(zeros, 2u);
        // Both timers have the same period, so the counts should be close: about 12 each in 60 ms,
        // while a second timer with ID 9 would give about 24. The 2 absorbs jitter.
        EXPECT_LE(nines, zeros + 2) << "a restarted timer is still one timer";
        UiTestProcessEvents(30);
        // 30 ms are six periods, so a timer still alive after KillTimer would have added ticks.
        EXPECT_EQ(dialog.m_timerIds.size(), total);
        dialog.EndDialog(IDOK);
    });
}

TEST_F(Modal, ASlowTickMakesTicksRarerWithoutCatchingUp) {
    ScriptedDlg dialog;
    dialog.m_onTimer = [](ScriptedDlg&, UINT_PTR) { QThread::msleep(40); };
    RunModal(dialog, [&] {
        dialog.SetTimer(0, 5, nullptr);
        QElapsedTimer clock;
        clock.start();
        UiTestProcessEvents(200);
        // Measured instead of assumed, since a tick begun just before the 200 ms are over still
        // sleeps its full 40 ms. At 200 ms the limit is 200 / 40 + 1 = 6 ticks, although 40
        // periods have passed.
        const qint64 elapsed = clock.elapsed();
        dialog.KillTimer(0);
        // Each tick takes 40 ms: at most one tick per 40 ms, however many periods passed.
        EXPECT_LE(static_cast<qint64>(dialog.m_timerIds.size()), elapsed / 40 + 1);
        // The upper limit alone would also hold for a timer that never ticked.
        EXPECT_GE(dialog.m_timerIds.size(), 2u);
        dialog.EndDialog(IDOK);
    });
}

}  // namespace
