// SPDX-License-Identifier: GPL-2.0-or-later
// Program strings shown by the framework are plain text: markup in a device or source name is
// shown as it is, never rendered; and a message box is wide enough for its caption.
#include <QAbstractButton>
#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QMessageBox>

#include "UiFixture.h"
#include "platform/ui/DialogWindow.h"

namespace {

constexpr const char* MARKUP = "<b>x</b> & <i>y</i>";

class PlainText : public UiTest {};

// The label a real message box shows its text in, looked at from inside its modal loop; the box
// is then answered with its last button.
struct ShownBox {
    bool found = false;
    Qt::TextFormat format = Qt::AutoText;
    std::string text;
    int width = 0;
};

ShownBox ShowRealBox(UINT type, const char* text = MARKUP, const char* caption = "Caption") {
    ShownBox shown;
    const MessageBoxResponder previous = SetMessageBoxResponder(nullptr);
    UiTestPost([&shown] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) {
            return;
        }
        if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
            shown.found = true;
            shown.format = label->textFormat();
            shown.text = label->text().toStdString();
        }
        shown.width = box->width();
        box->buttons().last()->click();
    });
    UiTestPost(
        [] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                box->done(0);
            }
        },
        5000);
    MessageBoxA(nullptr, text, caption, type);
    SetMessageBoxResponder(previous);
    return shown;
}

TEST_F(PlainText, AMessageBoxShowsItsTextAsItIs) {
    for (UINT type : {UINT(MB_OK), UINT(MB_YESNO)}) {
        const ShownBox shown = ShowRealBox(type);
        ASSERT_TRUE(shown.found) << "type " << type;
        EXPECT_EQ(shown.format, Qt::PlainText) << "type " << type;
        EXPECT_EQ(shown.text, MARKUP) << "type " << type;
    }
}

// The device question's caption is the question and its text only the device's name: the box
// must be wide enough for the caption's text in a bold title face, the title bar's icon and its
// three buttons, each a square of the text's height and a small frame.
TEST_F(PlainText, AMessageBoxIsAtLeastAsWideAsItsCaptionNeeds) {
    const char* const caption = "このデバイスを使用しますか？";
    QFont bold = QApplication::font();
    bold.setBold(true);
    const QFontMetrics metrics(bold);
    const int needed =
        metrics.horizontalAdvance(QString::fromUtf8(caption)) + 4 * (metrics.height() + 4);
    for (UINT type : {UINT(MB_YESNO), UINT(MB_OK | MB_ICONEXCLAMATION)}) {
        const ShownBox shown = ShowRealBox(type, "Cam", caption);
        ASSERT_TRUE(shown.found) << "type " << type;
        EXPECT_GE(shown.width, needed) << "type " << type;
    }
}

TEST_F(PlainText, AStaticShowsTheProgramsTextAsItIs) {
    ScriptedDlg dialog;
    RunModal(dialog, [&] {
        HWND text = nullptr;
        for (const auto& control : dialog.GetSafeHwnd()->controls) {
            if (control->kind == WindowKind::Text) {
                text = control.get();
            }
        }
        ASSERT_NE(text, nullptr);
        AfxSetWindowText(text, MARKUP);
        auto* label = qobject_cast<QLabel*>(text->widget.data());
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
        EXPECT_EQ(label->text().toStdString(), MARKUP);
        dialog.EndDialog(IDOK);
    });
}

}  // namespace
