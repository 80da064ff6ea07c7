// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/ui/testing/UiTest.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEventLoop>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QTimer>
#include <algorithm>
#include <cassert>
#include <cstring>

#include "platform/ui/ApplicationSetup.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/DialogWindow.h"
#include "platform/ui/Wnd.h"

namespace {

// Plays a user's clicks, keys, pastes and menu choices on the framework's windows and reads back
// what they show. The application has to be started first, because posting and event processing
// assert that it exists. Input goes directly to the Qt widget behind a CWnd and is handled before
// the call returns, whereas posted functions wait for an event loop, which is how a test acts
// inside a modal dialog. Queries on a missing window answer false or an empty result, while input
// helpers assert.
QWidget* WidgetOf(CWnd* wnd) {
    return wnd && wnd->m_hWnd ? wnd->m_hWnd->widget.data() : nullptr;
}

void SendKey(QWidget* target, int key, Qt::KeyboardModifiers modifiers, const QString& text) {
    QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
    QCoreApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
    QCoreApplication::sendEvent(target, &release);
}

}  // namespace

void UiTestStartApplication() {
    // The static initializer runs once, so later calls reuse the application and only repeat the
    // setup below. The object is not deleted and lasts until the process ends.
    static QApplication* application = [] {
        // QApplication keeps references to argc and argv for its whole life, so they must be
        // static and not locals of the lambda.
        static int argc = 1;
        static char name[] = "velmora-test";
        static char* argv[] = {name, nullptr};
        return new QApplication(argc, argv);
    }();
    (void)application;
    AfxSetUpApplication();
}

void UiTestPost(std::function<void()> fn, int delayMs) {
    assert(qApp);
    // With qApp as context the function runs on the application's thread and is dropped if the
    // application goes first. Even a delay of 0 waits for the event loop and does not run inside
    // this call.
    QTimer::singleShot(delayMs, qApp, std::move(fn));
}

void UiTestProcessEvents(int ms) {
    assert(qApp);
    // A nested loop of its own, so quitting it after ms leaves any outer loop running.
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

void UiTestSetText(CWnd* control, const char* utf8) {
    auto* edit = qobject_cast<QLineEdit*>(WidgetOf(control));
    assert(edit && "UiTestSetText needs an edit control");
    if (!edit) {
        return;
    }
    // Insert replaces the selection and validates the result, so selecting everything first turns
    // it into a full replacement. A null text clears the box.
    edit->selectAll();
    edit->insert(QString::fromUtf8(utf8 ? utf8 : ""));
}

std::string UiTestGetText(CWnd* control) {
    return AfxGetWindowText(control ? control->m_hWnd : nullptr);
}

void UiTestClick(CWnd* button) {
    QWidget* widget = WidgetOf(button);
    assert(widget);
    if (!widget) {
        return;
    }
    // The middle of the control; for a radio button a point on its indicator, since only the
    // indicator and the text take clicks.
    QPointF local = QRectF(widget->rect()).center();
    // Check boxes are checkable too and get the same point. A control 80 wide has its middle at 40
    // and is clicked at x 6; one 10 wide keeps its middle, 5.
    if (qobject_cast<QAbstractButton*>(widget) &&
        static_cast<QAbstractButton*>(widget)->isCheckable()) {
        local.setX(std::min(local.x(), 6.0));
    }
    const QPointF global = widget->mapToGlobal(local);
    // A press on a control that takes the focus by click gives it the focus, as the window
    // system's press does.
    if (widget->isEnabled() && (widget->focusPolicy() & Qt::ClickFocus)) {
        widget->setFocus(Qt::MouseFocusReason);
    }
    QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
    // The last button argument is the state after the event: the left button is already up, so it
    // is NoButton here but LeftButton in the press.
    QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(widget, &release);
}

void UiTestKey(CWnd* target, UiKey key) {
    QWidget* widget = WidgetOf(target);
    assert(widget);
    if (!widget) {
        return;
    }
    // Without a focused child the dialog's own widget gets the key. A control given as target gets
    // it whether or not it has the focus.
    if (target->m_hWnd->kind == WindowKind::Dialog && widget->focusWidget()) {
        widget = widget->focusWidget();
    }
    switch (key) {
        case UiKey::Enter:
            SendKey(widget, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
            break;
        case UiKey::Escape:
            SendKey(widget, Qt::Key_Escape, Qt::NoModifier, QString(QChar(0x1B)));
            break;
        case UiKey::Tab:
            SendKey(widget, Qt::Key_Tab, Qt::NoModifier, QStringLiteral("\t"));
            break;
        case UiKey::Space:
            SendKey(widget, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
            break;
        case UiKey::AltSpace:
            SendKey(widget, Qt::Key_Space, Qt::AltModifier, QStringLiteral(" "));
            break;
        case UiKey::Left:
            // Arrows and F1 type nothing, so their text is empty, unlike the keys above.
            SendKey(widget, Qt::Key_Left, Qt::NoModifier, QString());
            break;
        case UiKey::Right:
            SendKey(widget, Qt::Key_Right, Qt::NoModifier, QString());
            break;
        case UiKey::Up:
            SendKey(widget, Qt::Key_Up, Qt::NoModifier, QString());
            break;
        case UiKey::Down:
            SendKey(widget, Qt::Key_Down, Qt::NoModifier, QString());
            break;
        case UiKey::F1:
            SendKey(widget, Qt::Key_F1, Qt::NoModifier, QString());
            break;
    }
}

bool UiTestHasFocus(CWnd* control) {
    HWND hwnd = control ? control->m_hWnd : nullptr;
    // The framework is asked which control has the focus, not Qt. The dialog's own handle is ruled
    // out, as only a control can hold the focus in this sense.
    return hwnd && hwnd->dialog && hwnd != hwnd->dialog && AfxFocusedControl(hwnd->dialog) == hwnd;
}

bool UiTestIsEnabled(CWnd* w) {
    QWidget* widget = WidgetOf(w);
    // Qt also reports a widget as disabled when its parent is.
    return widget && widget->isEnabled();
}

bool UiTestIsVisible(CWnd* w) {
    QWidget* widget = WidgetOf(w);
    // False as well when the window around the control is hidden.
    return widget && widget->isVisible();
}

std::string UiTestSelectedText(CWnd* edit) {
    auto* line = qobject_cast<QLineEdit*>(WidgetOf(edit));
    return line ? line->selectedText().toStdString() : std::string();
}

bool UiTestGrab(CWnd* wnd, std::vector<BYTE>& bgrTopDown, int& width, int& height) {
    QWidget* widget = WidgetOf(wnd);
    if (!widget) {
        return false;
    }
    // Render the whole dialog, so that what it paints into its controls is included, then
    // keep the part the window covers.
    QWidget* top = widget->window();
    const QImage whole = top->grab().toImage().convertToFormat(QImage::Format_RGB32);
    QRect area = AfxClientRect(wnd->m_hWnd);
    // Moves the client rectangle into the coordinates of the top window's image. A 100 x 40
    // control placed at (20, 30) becomes (20, 30, 100 x 40); in an image 200 x 60 the intersection
    // below cuts its height to 30.
    area.moveTopLeft(widget->mapTo(top, area.topLeft()));
    area = area.intersected(whole.rect());
    // Nothing of the window lies inside the image; the outputs are left untouched.
    if (area.isEmpty()) {
        return false;
    }
    width = area.width();
    height = area.height();
    bgrTopDown.resize(static_cast<size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(whole.constScanLine(area.top() + y));
        for (int x = 0; x < width; ++x) {
            const QRgb pixel = row[area.left() + x];
            BYTE* out = &bgrTopDown[(static_cast<size_t>(y) * width + x) * 3];
            out[0] = static_cast<BYTE>(qBlue(pixel));
            out[1] = static_cast<BYTE>(qGreen(pixel));
            out[2] = static_cast<BYTE>(qRed(pixel));
        }
    }
    return true;
}

CWnd* UiTestActiveModal() {
    return AfxActiveModalDialog();
}

std::vector<std::string> UiTestSystemMenuItems(CWnd* dialog) {
    std::vector<std::string> texts;
    HWND hwnd = dialog ? dialog->m_hWnd : nullptr;
    // Handles of controls and dialogs without a system menu give an empty list.
    if (!hwnd || hwnd->kind != WindowKind::Dialog || !hwnd->hasSystemMenu) {
        return texts;
    }
    // Reads the framework's own menu record, so the popup does not have to be open.
    for (const HMENU__::Item& item : hwnd->systemMenu.items) {
        texts.push_back(item.text);
    }
    return texts;
}

bool UiTestSystemMenuShown(CWnd* dialog) {
    HWND hwnd = dialog ? dialog->m_hWnd : nullptr;
    return hwnd && hwnd->systemMenuPopup && hwnd->systemMenuPopup->isVisible();
}

bool UiTestChooseSystemMenuItem(CWnd* dialog, int index) {
    if (!UiTestSystemMenuShown(dialog)) {
        return false;
    }
    QMenu* popup = dialog->m_hWnd->systemMenuPopup;
    const QList<QAction*> actions = popup->actions();
    // Separators take up an index too, so positions match those of UiTestSystemMenuItems as long
    // as the popup lists the same items; choosing a separator is refused.
    if (index < 0 || index >= actions.size() || actions[index]->isSeparator()) {
        return false;
    }
    QAction* action = actions[index];
    // Closed before the action runs, because the command may open a modal dialog or end this one.
    // The popup is not touched after the trigger.
    popup->hide();
    action->trigger();
    return true;
}

std::string UiTestWindowTitle(CWnd* w) {
    QWidget* widget = WidgetOf(w);
    return widget ? widget->windowTitle().toStdString() : std::string();
}
