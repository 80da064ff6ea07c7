// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/ui/MessageBox.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QSpacerItem>
#include <utility>
#include <vector>

#include "platform/ui/DialogWindow.h"
#include "platform/ui/TerminationSignals.h"
#include "platform/ui/WinApp.h"

namespace {

MessageBoxResponder& Responder() {
    static MessageBoxResponder responder;
    return responder;
}

// The boxes whose modal loops are running, innermost last.
std::vector<QMessageBox*>& OpenBoxes() {
    static std::vector<QMessageBox*> boxes;
    return boxes;
}

// Registers a box as open for the life of its modal loop.
class OpenBox {
public:
    explicit OpenBox(QMessageBox& box) : m_box(box) { OpenBoxes().push_back(&box); }
    ~OpenBox() { std::erase(OpenBoxes(), &m_box); }
    OpenBox(const OpenBox&) = delete;
    OpenBox& operator=(const OpenBox&) = delete;

private:
    QMessageBox& m_box;
};

// The width a title bar needs for the caption: its text in a bold face of the application's
// font (as window managers commonly draw titles), and room for the bar's icon and its three
// buttons at either end.
int CaptionWidth(const QString& caption) {
    QFont font = QApplication::font();
    font.setBold(true);
    const QFontMetrics metrics(font);
    const int buttonRoom = 4 * 2 * metrics.height();
    return metrics.horizontalAdvance(caption) + buttonRoom;
}

// A message box is as wide as its contents need; under a window manager a caption longer
// than the text would be cut off in the title bar. A spacer across the box's grid keeps it
// at least as wide as the caption needs.
void FitCaption(QMessageBox& box) {
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    if (!grid) {
        return;
    }
    grid->addItem(new QSpacerItem(CaptionWidth(box.windowTitle()), 0, QSizePolicy::Minimum,
                                  QSizePolicy::Fixed),
                  grid->rowCount(), 0, 1, grid->columnCount());
}

int EscapeAnswer(UINT type) {
    return (type & MB_TYPEMASK) == MB_YESNO ? IDNO : IDOK;
}

}  // namespace

MessageBoxResponder SetMessageBoxResponder(MessageBoxResponder responder) {
    return std::exchange(Responder(), std::move(responder));
}

int MessageBoxA(HWND owner, const char* text, const char* caption, UINT type) {
    MessageBoxRequest request{owner, text ? text : "", caption ? caption : AfxGetAppName(), type};
    if (AfxTerminationRequested()) {
        return EscapeAnswer(type);
    }
    if (Responder()) {
        return Responder()(request);
    }

    QWidget* ownerWidget = owner ? owner->widget.data() : nullptr;
    QMessageBox box(QMessageBox::NoIcon, QString::fromStdString(request.caption),
                    QString::fromStdString(request.text), QMessageBox::NoButton, ownerWidget);
    box.setWindowModality(Qt::ApplicationModal);
    // The texts are the program's (device and source names among them): shown as they are,
    // never read as markup.
    box.setTextFormat(Qt::PlainText);
    if ((type & MB_ICONMASK) == MB_ICONEXCLAMATION) {
        box.setIcon(QMessageBox::Warning);
    }
    FitCaption(box);  // after the icon, which lays the box out anew
    if ((type & MB_TYPEMASK) == MB_YESNO) {
        QPushButton* yes = box.addButton(QStringLiteral("はい"), QMessageBox::YesRole);
        QPushButton* no = box.addButton(QStringLiteral("いいえ"), QMessageBox::NoRole);
        box.setDefaultButton(yes);
        box.setEscapeButton(no);
        const OpenBox open(box);
        box.exec();
        return box.clickedButton() == yes ? IDYES : IDNO;
    }
    QPushButton* ok = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    box.setDefaultButton(ok);
    box.setEscapeButton(ok);
    const OpenBox open(box);
    box.exec();
    return IDOK;
}

void EndOpenMessageBoxes() {
    // Copied: a closed box leaves the list as its loop unwinds.
    const std::vector<QMessageBox*> boxes = OpenBoxes();
    for (QMessageBox* box : boxes) {
        if (QAbstractButton* escape = box->escapeButton()) {
            escape->click();
        }
    }
}
