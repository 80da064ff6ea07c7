// SPDX-License-Identifier: GPL-2.0-or-later
#include <QFontInfo>
#include <QFontMetrics>

#include "UiFixture.h"
#include "platform/ui/DialogFont.h"
#include "platform/ui/DialogUnits.h"

namespace {

// Halves go away from zero: 10 * 7 / 4 is 17.5 and gives 18, and its negative gives -18. The
// product 100000 * 100000 does not fit 32 bits but the quotient may. A zero denominator or a
// result that does not fit gives -1, which is also a valid result, as for -1 * 1 / 2.
TEST(MulDivTest, RoundsHalfAwayFromZeroWithoutOverflow) {
    struct Case {
        int number, numerator, denominator, expected;
    };
    const Case cases[] = {
        {10, 7, 4, 18},
        {-10, 7, 4, -18},
        {10, 7, -4, -18},
        {3, 6, 4, 5},
        {1, 1, 2, 1},
        {-1, 1, 2, -1},
        {5, 3, 4, 4},
        {183, 6, 4, 275},
        {160, 13, 8, 260},
        {5, 1, 0, -1},
        {100000, 100000, 100000, 100000},
        {100000, 100000, 1, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MulDiv(c.number, c.numerator, c.denominator), c.expected)
            << c.number << " * " << c.numerator << " / " << c.denominator;
    }
}

// Both divisions drop the remainder. An advance of 337 gives 12, then 13 / 2 = 6; 338 gives 13,
// then 14 / 2 = 7. The height passes through unchanged.
TEST(BaseUnits, AverageLetterWidthRoundsAsWindowsDoes) {
    // x = (advance / 26 + 1) / 2: not advance / 52 truncated or rounded.
    struct Case {
        int advance, expectedX;
    };
    const Case cases[] = {{312, 6}, {337, 6}, {338, 7}, {363, 7}, {389, 7}, {390, 8}};
    for (const Case& c : cases) {
        const DialogBaseUnits units = AfxBaseUnitsFromMetrics(c.advance, 13);
        EXPECT_EQ(units.x, c.expectedX) << c.advance;
        EXPECT_EQ(units.y, 13);
    }
}

// The base units of IPAPGothic at 12 pixels (9 points at 96 dpi), measured here directly.
DialogBaseUnits IpaPGothicUnits() {
    QFont font(QStringLiteral("IPAPGothic"));
    font.setPixelSize(12);
    const QFontMetrics metrics(font);
    // The 52 letters are measured as one string, and the width is worked out here without
    // AfxBaseUnitsFromMetrics, so the dialog tests have a value of their own to compare with.
    const int advance = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    return {(advance / 26 + 1) / 2, metrics.ascent() + metrics.descent()};
}

class DialogUnits : public UiTest {};

// QFontInfo tells which font was really matched, not the one asked for, so a substituted typeface
// fails here. Nine points at 96 dpi are 9 * 96 / 72 = 12 pixels.
TEST_F(DialogUnits, TheTemplateTypefaceMapsToIpaPGothicAtNinePoints) {
    const QFont font = AfxDialogFont(*AfxFindDialogTemplate(IDD_TEST));
    EXPECT_EQ(QFontInfo(font).family(), QStringLiteral("IPAPGothic"));
    EXPECT_EQ(font.pixelSize(), 12);
}

TEST_F(DialogUnits, DialogAndControlsAreSizedFromTheFontsBaseUnits) {
    const DialogBaseUnits units = IpaPGothicUnits();
    // With a width of zero the horizontal comparisons below would hold for a dialog of no size.
    ASSERT_GT(units.x, 0);
    ScriptedDlg dialog;
    // The checks run while the dialog is open, and the EndDialog at their end is what lets
    // RunModal return.
    RunModal(dialog, [&] {
        // Four by eight dialog units are exactly one base unit each way, so the mapped rectangle
        // gives the base units without rounding.
        RECT unit{0, 0, 4, 8};
        dialog.MapDialogRect(&unit);
        EXPECT_EQ(unit.right, units.x);
        EXPECT_EQ(unit.bottom, units.y);

        RECT client{};
        dialog.GetClientRect(&client);
        EXPECT_EQ(client.right, MulDiv(151, units.x, 4));
        EXPECT_EQ(client.bottom, MulDiv(97, units.y, 8));

        RECT frame{};
        dialog.m_frame.GetClientRect(&frame);
        EXPECT_EQ(frame.left, 0);
        EXPECT_EQ(frame.top, 0);
        EXPECT_EQ(frame.right, MulDiv(151, units.x, 4));
        EXPECT_EQ(frame.bottom, MulDiv(67, units.y, 8));
        dialog.EndDialog(IDOK);
    });
}

// A control's window rectangle, taken to the dialog's client coordinates, is where the
// template places it.
TEST_F(DialogUnits, AControlsWindowRectInTheDialogsClientCoordinatesIsItsTemplatePlace) {
    const DialogBaseUnits units = IpaPGothicUnits();
    ScriptedDlg dialog;
    RunModal(dialog, [&] {
        RECT second{};
        dialog.GetDlgItem(IDC_SECOND)->GetWindowRect(&second);
        dialog.ScreenToClient(&second);
        // Place and size are rounded separately, so the right edge is not checked directly. With a
        // base width of 7, 34 units give 60 and 30 give 53, which ends at 113, while 64 units
        // taken at once would give 112.
        EXPECT_EQ(second.left, MulDiv(34, units.x, 4));
        EXPECT_EQ(second.top, MulDiv(80, units.y, 8));
        EXPECT_EQ(second.right - second.left, MulDiv(30, units.x, 4));
        EXPECT_EQ(second.bottom - second.top, MulDiv(14, units.y, 8));
        dialog.EndDialog(IDOK);
    });
}

}  // namespace
