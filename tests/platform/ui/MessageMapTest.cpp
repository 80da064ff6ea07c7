// SPDX-License-Identifier: GPL-2.0-or-later
#include "UiFixture.h"

namespace {

// A base and a derived class: the derived map takes IDC_FIRST itself and leaves IDC_SECOND,
// EN_CHANGE and WM_TIMER to the base's map.
class BaseWnd : public CWnd {
public:
    // Handlers append here in the order they run, so one comparison checks both who took a message
    // and when.
    std::vector<std::string> calls;

protected:
    void OnFirst() { calls.push_back("Base::OnFirst"); }
    void OnSecond() { calls.push_back("Base::OnSecond"); }
    void OnChange() { calls.push_back("Base::OnChange"); }
    void OnTimer(UINT_PTR id) { calls.push_back("Base::OnTimer " + std::to_string(id)); }
    // Returns the object's own address, a value the test can recognise when it comes back as the
    // result of SendMessage.
    HCURSOR OnQueryDragIcon() { return reinterpret_cast<HCURSOR>(this); }
    DECLARE_MESSAGE_MAP()
};

// IDC_SECOND has two entries that differ only in notification code, so a lookup by control ID
// alone would pick the wrong handler for one of them.
BEGIN_MESSAGE_MAP(BaseWnd, CWnd)
ON_BN_CLICKED(IDC_FIRST, &BaseWnd::OnFirst)
ON_BN_CLICKED(IDC_SECOND, &BaseWnd::OnSecond)
ON_EN_CHANGE(IDC_SECOND, &BaseWnd::OnChange)
ON_WM_TIMER()
ON_WM_QUERYDRAGICON()
END_MESSAGE_MAP()

class DerivedWnd : public BaseWnd {
protected:
    void OnFirstAgain() { calls.push_back("Derived::OnFirst"); }
    void OnFirstLater() { calls.push_back("Derived::OnFirstLater"); }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(DerivedWnd, BaseWnd)
ON_BN_CLICKED(IDC_FIRST, &DerivedWnd::OnFirstAgain)
ON_BN_CLICKED(IDC_FIRST, &DerivedWnd::OnFirstLater)  // never reached: the first entry wins
END_MESSAGE_MAP()

TEST(MessageMap, TheMostDerivedFirstEntryTakesAMessageAndTheBaseMapTheRest) {
    // No window is created: the messages are dispatched on the bare object.
    DerivedWnd wnd;
    // The low word carries the control ID and the high word the notification code.
    wnd.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_FIRST, BN_CLICKED), 0);
    wnd.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_SECOND, BN_CLICKED), 0);
    wnd.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_SECOND, EN_CHANGE), 0);
    wnd.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_EDIT, BN_CLICKED), 0);  // nobody's
    wnd.SendMessage(WM_TIMER, 42, 0);
    EXPECT_EQ(wnd.calls, (std::vector<std::string>{"Derived::OnFirst", "Base::OnSecond",
                                                   "Base::OnChange", "Base::OnTimer 42"}));
    // The handler's return value has to travel back through the base's map unchanged, not be
    // replaced by the default 0.
    EXPECT_EQ(wnd.SendMessage(WM_QUERYDRAGICON), reinterpret_cast<LRESULT>(&wnd));
}

TEST(MessageMap, APlainWindowFallsBackToDefaultHandling) {
    CWnd wnd;
    EXPECT_EQ(wnd.SendMessage(WM_QUERYDRAGICON), 0);
    EXPECT_EQ(wnd.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_FIRST, BN_CLICKED), 0), 0);
}

class HelpApp : public CWinApp {
public:
    int helps = 0;
    void OnHelpCommand() { ++helps; }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(HelpApp, CWinApp)
ON_COMMAND(ID_HELP, &HelpApp::OnHelpCommand)
END_MESSAGE_MAP()

class Dispatch : public UiTest {};

TEST_F(Dispatch, ClicksAndTextChangesReachTheDialogsHandlersAndCancelItsVirtualOverride) {
    ScriptedDlg dialog;
    const INT_PTR result = RunModal(dialog, [&] {
        UiTestClick(dialog.GetDlgItem(IDC_SECOND));
        UiTestClick(dialog.GetDlgItem(IDC_FIRST));
        UiTestSetText(dialog.GetDlgItem(IDC_EDIT), "9");
        // This click also ends the run: OnCancel closes the dialog, so no EndDialog call is needed
        // and the result is IDCANCEL.
        UiTestClick(dialog.GetDlgItem(IDCANCEL));
    });
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_EQ(dialog.m_calls,
              (std::vector<std::string>{"OnSecond", "OnFirst", "OnEditChange", "OnCancel"}));
}

TEST_F(Dispatch, ADisabledButtonSendsNothing) {
    ScriptedDlg dialog;
    RunModal(dialog, [&] {
        // EnableWindow returns whether the window was disabled before the call: FALSE here, TRUE
        // when it is enabled again below.
        EXPECT_FALSE(dialog.GetDlgItem(IDC_FIRST)->EnableWindow(FALSE));
        UiTestClick(dialog.GetDlgItem(IDC_FIRST));
        EXPECT_TRUE(dialog.GetDlgItem(IDC_FIRST)->EnableWindow(TRUE));
        // Ending the run directly, not by a click on a button, keeps m_calls empty for the check
        // below.
        dialog.EndDialog(IDOK);
    });
    EXPECT_TRUE(dialog.m_calls.empty());
}

TEST_F(Dispatch, CommandsTheDialogDoesNotTakeGoOnToTheApplicationObject) {
    // Nothing hands this object to the dialog; the command has to find it as the current
    // application object, so it must exist before the run.
    HelpApp app;
    ScriptedDlg dialog;
    RunModal(dialog, [&] {
        dialog.SendMessage(WM_COMMAND, MAKEWPARAM(ID_HELP, 0), 0);
        dialog.EndDialog(IDOK);
    });
    EXPECT_EQ(app.helps, 1);
    // Called directly, OnCmdMsg runs the handler a second time and reports it as taken; the
    // unknown ID after it reports FALSE and leaves the count at 2.
    EXPECT_TRUE(app.OnCmdMsg(ID_HELP, 0));
    EXPECT_FALSE(app.OnCmdMsg(ID_HELP + 1, 0));
    EXPECT_EQ(app.helps, 2);
}

}  // namespace
