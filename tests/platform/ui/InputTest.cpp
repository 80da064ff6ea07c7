// SPDX-License-Identifier: GPL-2.0-or-later
// Keys, radio groups and the system menu, as a user works a dialog.
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QLineEdit>
#include <QWidget>

#include "UiFixture.h"
#include "platform/ui/DialogWindow.h"

namespace {

// Drives dialogs the way a user does and checks three things: where the focus goes, which handlers
// run in which order, and what ends the dialog. Each test hands RunModal a script that runs while
// the dialog is open; RunModal returns the dialog's result. The dialog records its handlers in
// m_calls and system commands in m_sysCommands, and both grow over the whole test, so a list
// compared at the end covers each step before it. Further fixtures add the check states of radio
// buttons and the system menu.
class Keys : public UiTest {};

TEST_F(Keys, EscapeIsTheCancelCommandFromAnyControl) {
    ScriptedDlg dialog;
    EXPECT_EQ(RunModal(dialog, [&] { UiTestKey(dialog.GetDlgItem(IDC_EDIT), UiKey::Escape); }),
              IDCANCEL);
    EXPECT_EQ(dialog.m_calls, std::vector<std::string>{"OnCancel"});
}

TEST_F(Keys, EnterOutsideAPushButtonIsTheOkCommandWhichEndsOnlyAfterAValidExchange) {
    ScriptedDlg dialog;
    const INT_PTR result = RunModal(dialog, [&] {
        CWnd* edit = dialog.GetDlgItem(IDC_EDIT);
        // Not an integer, so the OK command below runs its handler but can't end the dialog.
        UiTestSetText(edit, "abc");
        UiTestKey(edit, UiKey::Enter);
        EXPECT_EQ(UiTestActiveModal(), &dialog) << "an invalid value keeps the dialog open";
        EXPECT_EQ(m_boxes.size(), 1u);
        UiTestSetText(edit, "12");
        // The second Enter comes from a radio button, to show that the edit is not special.
        UiTestKey(dialog.GetDlgItem(IDC_RADIO_A), UiKey::Enter);
    });
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(dialog.m_value, 12);
    // OnOK stands twice, since the refused attempt reached the handler too.
    EXPECT_EQ(dialog.m_calls,
              (std::vector<std::string>{"OnEditChange", "OnOK", "OnEditChange", "OnOK"}));
}

TEST_F(Keys, EnterOnAPushButtonClicksIt) {
    ScriptedDlg dialog;
    RunModal(dialog, [&] {
        UiTestKey(dialog.GetDlgItem(IDC_SECOND), UiKey::Enter);
        EXPECT_EQ(UiTestActiveModal(), &dialog);
        UiTestKey(dialog.GetDlgItem(IDCANCEL), UiKey::Enter);
    });
    EXPECT_EQ(dialog.m_calls, (std::vector<std::string>{"OnSecond", "OnCancel"}));

    ScriptedDlg plain(IDD_PLAIN);
    // The same key on the OK button of another template, where the click itself ends the dialog.
    EXPECT_EQ(RunModal(plain, [&] { UiTestKey(plain.GetDlgItem(IDOK), UiKey::Enter); }), IDOK);
}

TEST_F(Keys, ADisabledPushButtonKeepsTheFocusAndEnterOnItDoesNothing) {
    ScriptedDlg dialog;
    const INT_PTR result = RunModal(dialog, [&] {
        CWnd* second = dialog.GetDlgItem(IDC_SECOND);
        CWnd* cancel = dialog.GetDlgItem(IDCANCEL);
        // Tab from the first button is the way to the second here; the ASSERT makes sure of the
        // starting point.
        UiTestKey(dialog.GetDlgItem(IDC_FIRST), UiKey::Tab);
        ASSERT_TRUE(UiTestHasFocus(second));
        second->EnableWindow(FALSE);
        EXPECT_TRUE(UiTestHasFocus(second));
        EXPECT_FALSE(UiTestHasFocus(cancel)) << "the focus must not pass on to the next button";
        // The key goes to the dialog and not to a named control, so the focus as it stands decides
        // what it does.
        UiTestKey(&dialog, UiKey::Enter);
        EXPECT_EQ(UiTestActiveModal(), &dialog) << "Enter on a disabled button is no OK command";
        EXPECT_TRUE(dialog.m_calls.empty());

        second->EnableWindow(TRUE);
        EXPECT_TRUE(UiTestHasFocus(second));
        // The same key on the same focus now clicks, which shows that only the disabled state held
        // it back.
        UiTestKey(&dialog, UiKey::Enter);
        EXPECT_EQ(dialog.m_calls, std::vector<std::string>{"OnSecond"});

        second->EnableWindow(FALSE);
        UiTestKey(&dialog, UiKey::Right);
        EXPECT_TRUE(UiTestHasFocus(cancel)) << "arrows go on from the disabled button";
        second->EnableWindow(TRUE);
        EXPECT_TRUE(UiTestHasFocus(cancel)) << "enabling a control does not take the focus";
        // Enter from the edit ends the dialog. Its text was not touched, so no OnEditChange
        // appears in the list below.
        UiTestKey(dialog.GetDlgItem(IDC_EDIT), UiKey::Enter);
    });
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(dialog.m_calls, (std::vector<std::string>{"OnSecond", "OnOK"}));
}

// The template's groups: First, Second, 終 | 閾値, edit, A, B, C | D, E, frame, icon.
TEST_F(Keys, ArrowsMoveWithinTheFocusGroupOverControlsThatCanTakeItAndWrap) {
    // One key press: the control that has the focus before it and the one expected to have it
    // after.
    struct Step {
        int from;
        UiKey key;
        int to;
    };
    const Step steps[] = {
        {IDC_FIRST, UiKey::Right, IDC_SECOND}, {IDC_SECOND, UiKey::Left, IDC_FIRST},
        {IDC_FIRST, UiKey::Up, IDCANCEL},      {IDCANCEL, UiKey::Down, IDC_FIRST},
        {IDC_RADIO_C, UiKey::Right, IDC_EDIT},  // past the static 閾値
        {IDC_EDIT, UiKey::Left, IDC_EDIT},      // the edit's caret takes its arrows
        {IDC_RADIO_D, UiKey::Up, IDC_RADIO_E},  // past the frame and the icon
    };
    ScriptedDlg dialog;
    RunModal(dialog, [&] {
        for (const Step& step : steps) {
            // The focus is set on the widget directly, so each step starts from its own control
            // and not where the last one ended.
            dialog.GetDlgItem(step.from)->GetSafeHwnd()->widget->setFocus();
            UiTestKey(&dialog, step.key);
            EXPECT_TRUE(UiTestHasFocus(dialog.GetDlgItem(step.to)))
                << step.from << " -> " << step.to;
        }
        dialog.GetDlgItem(IDC_SECOND)->EnableWindow(FALSE);
        UiTestKey(dialog.GetDlgItem(IDC_FIRST), UiKey::Right);
        // Right from the first button would reach the second; with that one disabled it goes on to
        // the third.
        EXPECT_TRUE(UiTestHasFocus(dialog.GetDlgItem(IDCANCEL))) << "a disabled button is skipped";
        // With the first hidden and the second disabled, the third button is alone in its group
        // and the arrow wraps round to itself.
        dialog.GetDlgItem(IDC_FIRST)->GetSafeHwnd()->widget->hide();
        UiTestKey(dialog.GetDlgItem(IDCANCEL), UiKey::Right);
        EXPECT_TRUE(UiTestHasFocus(dialog.GetDlgItem(IDCANCEL)))
            << "an invisible button is skipped: nothing else in the group takes the focus";
        dialog.EndDialog(IDOK);
    });
}

TEST_F(Keys, AnArrowOntoAnAutoRadioButtonChecksItAsAClickWould) {
    ScriptedDlg dialog;
    RunModal(dialog, [&] {
        CWnd* edit = dialog.GetDlgItem(IDC_EDIT);
        // The caret's position can be read only from the Qt widget.
        auto* line = qobject_cast<QLineEdit*>(edit->GetSafeHwnd()->widget.data());
        UiTestSetText(edit, "4321");
        edit->GetSafeHwnd()->widget->setFocus();
        UiTestKey(edit, UiKey::Left);
        // The caret stood behind the four characters of "4321", so one step to the left gives 3.
        EXPECT_EQ(line->cursorPosition(), 3) << "an edit's arrows move its caret";
        EXPECT_TRUE(UiTestHasFocus(edit));
        // The arrow stayed in the edit, although A is its neighbour in the group.
        EXPECT_EQ(dialog.GetDlgItem(IDC_RADIO_A)->SendMessage(BM_GETCHECK), BST_UNCHECKED);

        // Focus alone must not check A; the arrow that follows moves on to B and checks that.
        dialog.GetDlgItem(IDC_RADIO_A)->GetSafeHwnd()->widget->setFocus();
        UiTestKey(&dialog, UiKey::Down);
        EXPECT_TRUE(UiTestHasFocus(dialog.GetDlgItem(IDC_RADIO_B)));
        EXPECT_EQ(dialog.GetDlgItem(IDC_RADIO_B)->SendMessage(BM_GETCHECK), BST_CHECKED);
        UiTestKey(&dialog, UiKey::Down);
        EXPECT_EQ(dialog.GetDlgItem(IDC_RADIO_B)->SendMessage(BM_GETCHECK), BST_UNCHECKED);
        EXPECT_EQ(dialog.GetDlgItem(IDC_RADIO_C)->SendMessage(BM_GETCHECK), BST_CHECKED);
        // Goes from C back to B, which gives the second OnRadioB in the list below.
        UiTestKey(&dialog, UiKey::Up);
        dialog.EndDialog(IDOK);
    });
    EXPECT_EQ(dialog.m_calls, (std::vector<std::string>{"OnEditChange", "OnRadioB", "OnRadioB"}))
        << "BN_CLICKED each time B is checked by an arrow";
}

TEST_F(Keys, TabFollowsTemplateOrderOverEnabledTabStopsAndSelectsAnEditsText) {
    ScriptedDlg dialog;
    dialog.m_value = 321;
    RunModal(dialog, [&] {
        CWnd* first = dialog.GetDlgItem(IDC_FIRST);
        CWnd* edit = dialog.GetDlgItem(IDC_EDIT);
        EXPECT_TRUE(UiTestHasFocus(first)) << "the first tab stop has the focus at start";
        // Takes the second button out of the Tab order, so one Tab from the first has to reach the
        // third.
        dialog.GetDlgItem(IDC_SECOND)->EnableWindow(FALSE);
        UiTestKey(first, UiKey::Tab);
        EXPECT_TRUE(UiTestHasFocus(dialog.GetDlgItem(IDCANCEL)));
        UiTestKey(dialog.GetDlgItem(IDCANCEL), UiKey::Tab);
        EXPECT_TRUE(UiTestHasFocus(edit));
        // The loaded 321 is selected as a whole when Tab enters the edit, so typing would replace
        // it.
        EXPECT_EQ(UiTestSelectedText(edit), "321");
        UiTestKey(edit, UiKey::Tab);
        EXPECT_TRUE(UiTestHasFocus(first)) << "Tab wraps past the radio buttons (no WS_TABSTOP)";
        dialog.EndDialog(IDOK);
    });
}

// Checking an automatic radio button makes it its group's tab stop, as the dialog manager does:
// Tab reaches the choice made in each group and passes the others.
TEST_F(Keys, TheCheckedAutoRadioButtonIsItsGroupsTabStop) {
    ScriptedDlg dialog;
    RunModal(dialog, [&] {
        // B is checked by a message and E by a click, because both ways have to move the tab stop.
        dialog.GetDlgItem(IDC_RADIO_B)->SendMessage(BM_SETCHECK, BST_CHECKED);
        UiTestClick(dialog.GetDlgItem(IDC_RADIO_E));
        // The stops in order. The first entry is where the focus is put by hand, so the loop
        // starts at 1; the last shows the wrap to the start of the dialog.
        const int order[] = {IDC_EDIT, IDC_RADIO_B, IDC_RADIO_E, IDC_FIRST};
        dialog.GetDlgItem(IDC_EDIT)->GetSafeHwnd()->widget->setFocus();
        for (int i = 1; i < 4; ++i) {
            UiTestKey(&dialog, UiKey::Tab);
            EXPECT_TRUE(UiTestHasFocus(dialog.GetDlgItem(order[i]))) << order[i];
        }
        UiTestKey(dialog.GetDlgItem(IDC_RADIO_A), UiKey::Space);  // A checked: B no stop
        // Starts again from the edit: the next Tab must now stop at A, where it stopped at B
        // before.
        dialog.GetDlgItem(IDC_EDIT)->GetSafeHwnd()->widget->setFocus();
        UiTestKey(&dialog, UiKey::Tab);
        EXPECT_TRUE(UiTestHasFocus(dialog.GetDlgItem(IDC_RADIO_A)));
        dialog.EndDialog(IDOK);
    });
}

TEST_F(Keys, TheCloseBoxIsTheCancelCommandThroughSysCommand) {
    ScriptedDlg dialog;
    // Closing the widget stands for the close box. The request becomes SC_CLOSE first and OnCancel
    // after that, as the two lists show.
    EXPECT_EQ(RunModal(dialog, [&] { dialog.GetSafeHwnd()->widget->close(); }), IDCANCEL);
    EXPECT_EQ(dialog.m_sysCommands, std::vector<UINT>{SC_CLOSE});
    EXPECT_EQ(dialog.m_calls, std::vector<std::string>{"OnCancel"});
}

class RadioGroups : public UiTest {
protected:
    // The check states of A..E as a string, e.g. "01000".
    static std::string States(ScriptedDlg& dialog) {
        std::string states;
        // Counts through the ids, so A to E must keep consecutive numbers in this order.
        for (int id = IDC_RADIO_A; id <= IDC_RADIO_E; ++id) {
            states += dialog.GetDlgItem(id)->SendMessage(BM_GETCHECK) == BST_CHECKED ? '1' : '0';
        }
        return states;
    }
};

TEST_F(RadioGroups, AtMostOneAutoRadioButtonOfAGroupIsChecked) {
    ScriptedDlg dialog;
    RunModal(dialog, [&] {
        EXPECT_EQ(States(dialog), "00000");
        UiTestClick(dialog.GetDlgItem(IDC_RADIO_A));
        EXPECT_EQ(States(dialog), "10000");
        UiTestClick(dialog.GetDlgItem(IDC_RADIO_B));
        EXPECT_EQ(States(dialog), "01000");
        UiTestClick(dialog.GetDlgItem(IDC_RADIO_B));
        EXPECT_EQ(States(dialog), "01000") << "clicking a checked button keeps it checked";
        UiTestClick(dialog.GetDlgItem(IDC_RADIO_E));
        EXPECT_EQ(States(dialog), "01001") << "WS_GROUP on D starts a second group";
        // Checking by message clears B in the same group as a click would, and leaves E in the
        // other group checked.
        dialog.GetDlgItem(IDC_RADIO_C)->SendMessage(BM_SETCHECK, BST_CHECKED);
        EXPECT_EQ(States(dialog), "00101");
        // Unchecking by message does not pick another button: the group is left with none checked.
        dialog.GetDlgItem(IDC_RADIO_C)->SendMessage(BM_SETCHECK, BST_UNCHECKED);
        EXPECT_EQ(States(dialog), "00001");
        // Space on D takes the check from E, so the rule holds for the keyboard as well.
        UiTestKey(dialog.GetDlgItem(IDC_RADIO_D), UiKey::Space);
        EXPECT_EQ(States(dialog), "00010");
        dialog.EndDialog(IDOK);
    });
}

class SystemMenu : public UiTest {
protected:
    // The id arrives in the system command handler beside the SC_ values, so it must differ from
    // them. Its low four bits are clear, as Windows keeps those for itself in such commands.
    static constexpr UINT IDM_ITEM = 16;

    static void AppendItems(ScriptedDlg& dialog) {
        CMenu* menu = dialog.GetSystemMenu(FALSE);
        ASSERT_NE(menu, nullptr);
        EXPECT_TRUE(menu->AppendMenu(MF_SEPARATOR));
        EXPECT_TRUE(menu->AppendMenu(MF_STRING, IDM_ITEM, "Item(&A)..."));
        // A string item without text is refused, and the item lists compared in the tests have no
        // entry for it.
        EXPECT_FALSE(menu->AppendMenu(MF_STRING, IDM_ITEM + 1, nullptr));
    }
};

TEST_F(SystemMenu, HoldsCloseThenWhatTheProgramAppends) {
    ScriptedDlg dialog;
    dialog.m_onInit = AppendItems;
    RunModal(dialog, [&] {
        // The separator is listed as an empty text, so positions count it: Close is 0, the
        // separator 1, the item 2.
        EXPECT_EQ(UiTestSystemMenuItems(&dialog),
                  (std::vector<std::string>{"閉じる(&C)", "", "Item(&A)..."}));
        // TRUE restores the menu to its first state and returns no menu; the appended entries are
        // gone.
        EXPECT_EQ(dialog.GetSystemMenu(TRUE), nullptr);
        EXPECT_EQ(UiTestSystemMenuItems(&dialog), std::vector<std::string>{"閉じる(&C)"});
        dialog.EndDialog(IDOK);
    });
    ScriptedDlg plain(IDD_PLAIN);
    RunModal(plain, [&] {
        // The plain template shows that a caller has to expect null here.
        EXPECT_EQ(plain.GetSystemMenu(FALSE), nullptr) << "no WS_SYSMENU, no system menu";
        plain.EndDialog(IDOK);
    });
}

TEST_F(SystemMenu, AltSpaceOpensItAndAChoiceIsSentAsSysCommand) {
    ScriptedDlg dialog;
    dialog.m_onInit = AppendItems;
    const INT_PTR result = RunModal(dialog, [&] {
        UiTestKey(dialog.GetDlgItem(IDC_EDIT), UiKey::AltSpace);
        ASSERT_TRUE(UiTestSystemMenuShown(&dialog));
        EXPECT_FALSE(UiTestChooseSystemMenuItem(&dialog, 1)) << "a separator is no choice";
        EXPECT_TRUE(UiTestChooseSystemMenuItem(&dialog, 2));
        EXPECT_FALSE(UiTestSystemMenuShown(&dialog));
        // The choice is checked only after events have been processed, which gives the command
        // time to arrive.
        UiTestProcessEvents(10);
        EXPECT_EQ(dialog.m_sysCommands, std::vector<UINT>{IDM_ITEM});
        // A command of the program's own does not end the dialog, unlike Close further down.
        EXPECT_EQ(UiTestActiveModal(), &dialog);

        UiTestKey(&dialog, UiKey::AltSpace);
        ASSERT_TRUE(UiTestSystemMenuShown(&dialog));
        // Close ends the dialog through SC_CLOSE, which explains the IDCANCEL below and the second
        // entry in the list.
        EXPECT_TRUE(UiTestChooseSystemMenuItem(&dialog, 0));  // Close
    });
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_EQ(dialog.m_sysCommands, (std::vector<UINT>{IDM_ITEM, SC_CLOSE}));
}

TEST_F(SystemMenu, ARightClickOpensItOnTheBackgroundOnly) {
    ScriptedDlg dialog;
    RunModal(dialog, [&] {
        QWidget* widget = dialog.GetSafeHwnd()->widget;
        QWidget* button = dialog.GetDlgItem(IDC_FIRST)->GetSafeHwnd()->widget;
        // The button's geometry is in its parent's coordinates, which is what the event for the
        // dialog's widget needs.
        const QPoint onButton = button->geometry().center();
        QContextMenuEvent overButton(QContextMenuEvent::Mouse, onButton,
                                     widget->mapToGlobal(onButton));
        // The event is handed to the dialog's own widget, so only the position tells it that a
        // button lies under the mouse.
        QCoreApplication::sendEvent(widget, &overButton);
        EXPECT_FALSE(UiTestSystemMenuShown(&dialog));

        const QPoint overFrame(20, 20);  // statics let the mouse through to the dialog
        QContextMenuEvent background(QContextMenuEvent::Mouse, overFrame,
                                     widget->mapToGlobal(overFrame));
        QCoreApplication::sendEvent(widget, &background);
        EXPECT_TRUE(UiTestSystemMenuShown(&dialog));
        dialog.EndDialog(IDOK);
    });
}

}  // namespace
