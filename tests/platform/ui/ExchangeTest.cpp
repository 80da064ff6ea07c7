// SPDX-License-Identifier: GPL-2.0-or-later
#include <climits>
#include <string>

#include "UiFixture.h"

namespace {

// Checks how a dialog's number box and its m_value are carried into each other. The parser is
// first run alone over a table of texts; the fixture then runs a scripted dialog whose value is
// loaded before it opens, and each script calls UpdateData, with FALSE to load the box and TRUE to
// save from it. Message boxes are collected in m_boxes and handler calls in m_calls, so both what
// happened and what did not can be checked. The last tests follow a control bound to a member
// object, from its binding to the end of the dialog.
struct ParseCase {
    std::string text;
    bool isInteger;
    // Compared only when isInteger is true; numbers beyond the range of int are expected at its
    // nearest limit.
    int value;
};

// The save direction's reading of a box's text.
const ParseCase PARSE_CASES[] = {
    {"200", true, 200},
    {" 200", true, 200},
    {"200\t", true, 200},
    {" \t+5\t ", true, 5},
    {"007", true, 7},
    {"0", true, 0},
    {"-17", true, -17},
    {"-0", false, 0},
    {"+0", false, 0},
    {"-000", false, 0},
    {"", false, 0},
    {"   ", false, 0},
    {"-", false, 0},
    {"+", false, 0},
    {"- 5", false, 0},
    {"12a", false, 0},
    {"1 2", false, 0},
    {"0x10", false, 0},
    {"\n5", false, 0},
    {"２００", false, 0},
    {"2147483647", true, INT_MAX},
    {"2147483648", true, INT_MAX},
    {"-2147483648", true, INT_MIN},
    {"-2147483649", true, INT_MIN},
    {"99999999999999999999", true, INT_MAX},
    // Only the first 31 characters count: what follows them is never read.
    // Appended, not prepended: GCC 12 at -O3 warns falsely (-Wrestrict) on "7" + std::string.
    {std::string("7").append(30, ' ').append("junk after the 31st"), true, 7},
    {std::string(31, '1') + "abc", true, INT_MAX},
    {std::string(31, ' ') + "5", false, 0},
    {std::string(30, '0') + "12", true, 1},
};

// The cut after 31 characters shows in the last rows: thirty zeros and "12" give 1, as the 2 is
// the 32nd character, and 31 spaces before a 5 leave nothing to read.
TEST(ExchangeParse, ReadsTheFirst31CharactersAsADecimalInteger) {
    for (const ParseCase& c : PARSE_CASES) {
        // No row expects this number, so finding it afterwards proves that a refused text leaves
        // the output alone.
        int value = -12345;
        EXPECT_EQ(AfxParseDecimalInt(c.text.c_str(), value), c.isInteger) << '"' << c.text << '"';
        EXPECT_EQ(value, c.isInteger ? c.value : -12345) << '"' << c.text << '"';
    }
}

class Exchange : public UiTest {
protected:
    // Runs the test dialog with m_value already loaded into its box.
    void RunWithValue(int value, std::function<void(ScriptedDlg&)> script) {
        ScriptedDlg dialog;
        dialog.m_value = value;
        // An ASSERT that fails in the script returns from the script only. EndDialog still runs,
        // and the modal loop ends.
        RunModal(dialog, [&] {
            script(dialog);
            dialog.EndDialog(IDCANCEL);
        });
    }
};

TEST_F(Exchange, LoadWritesTheDecimalFormOnlyWhenTheTextDiffers) {
    RunWithValue(42, [](ScriptedDlg& dialog) {
        CWnd* edit = dialog.GetDlgItem(IDC_EDIT);
        EXPECT_EQ(UiTestGetText(edit), "42");
        // An unchanged text is not rewritten: the selection survives.
        UiTestKey(edit, UiKey::Tab);
        // Four Tabs go once round the dialog and back to the edit. Arriving by Tab selects its
        // text, which gives the next step a selection that rewriting would lose.
        UiTestKey(dialog.GetDlgItem(IDC_FIRST), UiKey::Tab);
        UiTestKey(dialog.GetDlgItem(IDC_SECOND), UiKey::Tab);
        UiTestKey(dialog.GetDlgItem(IDCANCEL), UiKey::Tab);
        ASSERT_TRUE(UiTestHasFocus(edit));
        EXPECT_EQ(UiTestSelectedText(edit), "42");
        EXPECT_TRUE(dialog.UpdateData(FALSE));
        EXPECT_EQ(UiTestSelectedText(edit), "42");
        // A different value replaces it, out of range or not.
        dialog.m_value = -70000;
        EXPECT_TRUE(dialog.UpdateData(FALSE));
        EXPECT_EQ(UiTestGetText(edit), "-70000");
    });
}

TEST_F(Exchange, NotificationsOfControlsAreIgnoredWhileAnExchangeRuns) {
    RunWithValue(1, [](ScriptedDlg& dialog) {
        // Drops what was recorded up to now, so that only the load below counts.
        dialog.m_calls.clear();
        dialog.m_value = 2;
        dialog.UpdateData(FALSE);
        EXPECT_TRUE(dialog.m_calls.empty());
        // The counterpart: the same kind of change outside an exchange is reported, so the empty
        // list above is not due to a deaf handler.
        UiTestSetText(dialog.GetDlgItem(IDC_EDIT), "3");
        EXPECT_EQ(dialog.m_calls, std::vector<std::string>{"OnEditChange"});
    });
}

// A text that is no integer leaves 55 in place, while an integer out of range is stored before the
// save fails.
struct FailureCase {
    const char* text;
    const char* message;
    int valueAfter;  // m_value after the failed save, starting from 55
};

TEST_F(Exchange, AFailedSaveShowsItsMessageSelectsTheBoxAndKeepsOrStoresTheValue) {
    const FailureCase cases[] = {
        {"", "整数を入力してください。", 55},
        {"12a", "整数を入力してください。", 55},
        {"-0", "整数を入力してください。", 55},
        {"10001", "0 から 10000 までの整数を入力してください。", 10001},
        {" -1", "0 から 10000 までの整数を入力してください。", -1},
    };
    for (const FailureCase& c : cases) {
        m_boxes.clear();
        RunWithValue(55, [&](ScriptedDlg& dialog) {
            CWnd* edit = dialog.GetDlgItem(IDC_EDIT);
            UiTestSetText(edit, c.text);
            // Otherwise the check for the focus below would pass even if the failed save never
            // moved it.
            UiTestKey(edit, UiKey::Tab);  // the focus elsewhere first
            EXPECT_FALSE(dialog.UpdateData(TRUE)) << c.text;
            EXPECT_EQ(dialog.m_value, c.valueAfter) << c.text;
            // Stops here when no box was shown, since the lines below read its first entry.
            ASSERT_EQ(m_boxes.size(), 1u) << c.text;
            EXPECT_EQ(m_boxes[0].text, c.message);
            EXPECT_EQ(m_boxes[0].type, MB_OK | MB_ICONEXCLAMATION);
            EXPECT_EQ(m_boxes[0].caption, "velmora_ui_tests");
            EXPECT_EQ(m_boxes[0].owner, dialog.GetSafeHwnd());
            EXPECT_TRUE(UiTestHasFocus(edit)) << c.text;
            EXPECT_EQ(UiTestSelectedText(edit), c.text) << c.text;
        });
    }
}

TEST_F(Exchange, ASuccessfulSaveStoresTheValueSilently) {
    RunWithValue(55, [&](ScriptedDlg& dialog) {
        // The upper limit itself is accepted, with the blanks and the sign that the parser allows.
        UiTestSetText(dialog.GetDlgItem(IDC_EDIT), " +10000\t");
        EXPECT_TRUE(dialog.UpdateData(TRUE));
        EXPECT_EQ(dialog.m_value, 10000);
        EXPECT_TRUE(m_boxes.empty());
    });
}

TEST_F(Exchange, DdxControlBindsOnceAndGetDlgItemReturnsTheBoundObject) {
    RunWithValue(0, [](ScriptedDlg& dialog) {
        HWND frame = dialog.m_frame.GetSafeHwnd();
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(dialog.GetDlgItem(IDC_FRAME), &dialog.m_frame);
        // A second exchange meets a control that is already bound and must leave it so.
        dialog.UpdateData(FALSE);
        EXPECT_EQ(dialog.m_frame.GetSafeHwnd(), frame);
    });
}

TEST_F(Exchange, BoundObjectsLoseTheirWindowWhenTheDialogEnds) {
    // Made without RunWithValue because the members are examined after the dialog's window is
    // gone, while the object still exists.
    ScriptedDlg dialog;
    RunModal(dialog, [&] { dialog.EndDialog(IDOK); });
    EXPECT_EQ(dialog.m_frame.GetSafeHwnd(), nullptr);
    EXPECT_EQ(dialog.GetSafeHwnd(), nullptr);
}

}  // namespace
