// SPDX-License-Identifier: GPL-2.0-or-later
// Dialog windows on Qt Widgets: building the widget tree from a template, and turning the
// widgets' events into the window messages the program's message maps take.
#include "platform/ui/DialogWindow.h"

#include <QAbstractButton>
#include <QApplication>
#include <QBackingStore>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QFrame>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPaintEngine>
#include <QPaintEvent>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QTimerEvent>
#include <QWindow>
#include <cassert>
#include <cstring>
#include <utility>

#include "platform/ui/Dialog.h"
#include "platform/ui/DialogFont.h"
#include "platform/ui/Messages.h"
#include "platform/ui/ShmPresenter.h"
#include "platform/ui/Styles.h"

namespace {

// The text of a control as Windows shows it: "&&" is a literal '&', a single '&' marks the
// access key and is not shown. Qt buttons use the same convention natively.
QString WithoutPrefix(const QString& text) {
    QString shown;
    shown.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('&') && i + 1 < text.size()) {
            ++i;
        }
        shown.append(text[i]);
    }
    return shown;
}

// Every widget the framework creates: paints the window's kept drawing over its own look and
// delivers its timers as WM_TIMER.
template <class Base>
class FrameworkWidget : public Base {
public:
    using Base::Base;
    HWND hwnd = nullptr;

protected:
    void paintEvent(QPaintEvent* event) override {
        Base::paintEvent(event);
        AfxWidgetPaint(hwnd, this, event->region());
    }
    void timerEvent(QTimerEvent* event) override {
        if (!AfxWidgetTimer(hwnd, event->timerId())) {
            Base::timerEvent(event);
        }
    }
};

// SS_BLACKFRAME: a one-pixel frame in the window-frame colour, hollow inside.
class FrameStatic : public FrameworkWidget<QWidget> {
public:
    using FrameworkWidget<QWidget>::FrameworkWidget;

protected:
    void paintEvent(QPaintEvent* event) override {
        {
            // The four edges as one-pixel fills: the same pixels as the outline of a one-pixel
            // pen, without the stroking the outline costs at every paint of a picture frame.
            QPainter painter(this);
            const QRect r = rect();
            painter.fillRect(QRect(r.left(), r.top(), r.width(), 1), Qt::black);
            painter.fillRect(QRect(r.left(), r.bottom(), r.width(), 1), Qt::black);
            painter.fillRect(QRect(r.left(), r.top(), 1, r.height()), Qt::black);
            painter.fillRect(QRect(r.right(), r.top(), 1, r.height()), Qt::black);
        }
        FrameworkWidget<QWidget>::paintEvent(event);
    }
};

void SendCommand(HWND control, UINT code) {
    HWND dialog = control->dialog;
    if (dialog && dialog->wnd) {
        dialog->wnd->SendMessage(
            WM_COMMAND, MAKEWPARAM(static_cast<WORD>(control->id), static_cast<WORD>(code)),
            reinterpret_cast<LPARAM>(control));
    }
}

// The group of a control (its radio buttons are exclusive, arrow keys move within it): from the
// nearest WS_GROUP control at or before it up to the next WS_GROUP control (or the end of the
// template).
std::pair<size_t, size_t> GroupOf(const HWND__& dialog, const HWND__* control) {
    const auto& controls = dialog.controls;
    size_t index = 0;
    while (index < controls.size() && controls[index].get() != control) {
        ++index;
    }
    size_t first = index;
    while (first > 0 && !(controls[first]->style & WS_GROUP)) {
        --first;
    }
    size_t last = index + 1;
    while (last < controls.size() && !(controls[last]->style & WS_GROUP)) {
        ++last;
    }
    return {first, last};
}

// Whether the control can take the focus (statics, frames and group boxes cannot).
bool TakesFocus(const HWND__& control) {
    return control.kind == WindowKind::PushButton || control.kind == WindowKind::AutoRadioButton ||
           control.kind == WindowKind::Edit;
}

bool IsPlainPress(const QKeyEvent* key) {
    return (key->modifiers() & ~(Qt::KeypadModifier | Qt::ShiftModifier)) == Qt::NoModifier;
}

// The dialog's top-level widget. It filters the keys of its whole tree the way a Windows
// dialog does before a control sees them (Enter, Escape, Tab, Alt+Space), turns the close box
// into SC_CLOSE and opens the system menu on a right click on its background.
class DialogWidget : public FrameworkWidget<QWidget> {
public:
    using FrameworkWidget<QWidget>::FrameworkWidget;

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress && hwnd && hwnd->wnd) {
            return HandleKey(qobject_cast<QWidget*>(watched), static_cast<QKeyEvent*>(event));
        }
        return FrameworkWidget<QWidget>::eventFilter(watched, event);
    }

protected:
    // The widget paints its own background (it is made with Qt::WA_OpaquePaintEvent), so
    // that a paint on screen can leave the parts invalidated without erasing as they are.
    // Anything else, a rendering of the widget included, is filled as Qt fills a window.
    void paintEvent(QPaintEvent* event) override {
        {
            QPainter painter(this);
            QRegion erase = event->region();
            QBackingStore* store = backingStore();
            const bool onScreen = hwnd && store && painter.paintEngine() &&
                                  painter.paintEngine()->paintDevice() == store->paintDevice();
            if (onScreen) {
                erase -= hwnd->keepBackground;
                hwnd->keepBackground -= event->region();
                hwnd->notInBackingStore -= event->region();
            }
            painter.setCompositionMode(QPainter::CompositionMode_Source);
            const QBrush background = palette().brush(QPalette::Window);
            for (const QRect& part : erase) {
                painter.fillRect(part, background);
            }
        }
        FrameworkWidget<QWidget>::paintEvent(event);
    }

    void closeEvent(QCloseEvent* event) override {
        event->ignore();
        if (hwnd && hwnd->wnd) {
            hwnd->wnd->SendMessage(WM_SYSCOMMAND, SC_CLOSE, 0);
        }
    }

    void contextMenuEvent(QContextMenuEvent* event) override {
        if (event->reason() == QContextMenuEvent::Mouse && !childAt(event->pos()) && hwnd) {
            AfxShowSystemMenu(hwnd, event->globalPos());
            event->accept();
            return;
        }
        FrameworkWidget<QWidget>::contextMenuEvent(event);
    }

private:
    bool HandleKey(QWidget* target, QKeyEvent* key) {
        switch (key->key()) {
            case Qt::Key_Escape:
                if (!IsPlainPress(key)) {
                    return false;
                }
                hwnd->wnd->SendMessage(WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
                return true;
            case Qt::Key_Return:
            case Qt::Key_Enter:
                if (!IsPlainPress(key)) {
                    return false;
                }
                PressEnter(FocusOf(target));
                return true;
            case Qt::Key_Tab:
            case Qt::Key_Backtab:
                if ((key->modifiers() & (Qt::ControlModifier | Qt::AltModifier)) != 0) {
                    return false;
                }
                MoveFocus(FocusOf(target), key->key() == Qt::Key_Backtab ||
                                               (key->modifiers() & Qt::ShiftModifier) != 0);
                return true;
            case Qt::Key_Left:
            case Qt::Key_Up:
            case Qt::Key_Right:
            case Qt::Key_Down: {
                HWND focus = FocusOf(target);
                // An edit control keeps its arrow keys for its caret.
                if ((key->modifiers() & (Qt::ControlModifier | Qt::AltModifier)) != 0 || !focus ||
                    focus->kind == WindowKind::Edit) {
                    return false;
                }
                MoveInGroup(focus, key->key() == Qt::Key_Left || key->key() == Qt::Key_Up);
                return true;
            }
            case Qt::Key_F1:
                if (key->modifiers() != Qt::NoModifier) {
                    return false;
                }
                SendHelp(FocusOf(target));
                return true;
            case Qt::Key_Space:
                if (key->modifiers() == Qt::AltModifier) {
                    AfxShowSystemMenu(hwnd, mapToGlobal(QPoint(0, 0)));
                    return true;
                }
                return false;
            default:
                return false;
        }
    }

    // F1 asks for help: WM_HELP to the dialog, naming the control that has the focus.
    void SendHelp(HWND focus) {
        HELPINFO info{};
        info.cbSize = sizeof info;
        info.iCtrlId = focus ? focus->id : 0;
        hwnd->wnd->SendMessage(WM_HELP, 0, reinterpret_cast<LPARAM>(&info));
    }

    HWND ControlOf(const QWidget* widget) const {
        for (const auto& control : hwnd->controls) {
            if (control->widget == widget) {
                return control.get();
            }
        }
        return nullptr;
    }

    // The control a key pressed on target is for: the dialog's focus for the dialog itself
    // (which holds Qt's focus while a disabled control keeps it).
    HWND FocusOf(QWidget* target) const {
        return target == this ? AfxFocusedControl(hwnd) : ControlOf(target);
    }

    // Enter clicks the push button that has the focus, and does nothing when that button is
    // disabled; on any other control it is the OK command, unless the dialog's OK button is
    // disabled.
    void PressEnter(HWND focus) {
        if (focus && focus->kind == WindowKind::PushButton) {
            if (focus->widget->isEnabled()) {
                static_cast<QAbstractButton*>(focus->widget.data())->click();
            }
            return;
        }
        HWND ok = AfxFindControl(hwnd, IDOK);
        if (ok && ok->widget && !ok->widget->isEnabled()) {
            return;
        }
        hwnd->wnd->SendMessage(WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    }

    bool CanFocus(const HWND__& control) const {
        return TakesFocus(control) && control.widget && control.widget->isEnabled() &&
               control.widget->isVisibleTo(this);
    }

    // An arrow key moves to the next (or previous) control of the focus's group that can take
    // the focus, wrapping within the group. An automatic radio button it lands on is checked,
    // as a click would, with its BN_CLICKED.
    void MoveInGroup(HWND focus, bool backwards) {
        const auto [first, last] = GroupOf(*hwnd, focus);
        const int size = static_cast<int>(last - first);
        int current = 0;
        while (current < size && hwnd->controls[first + current].get() != focus) {
            ++current;
        }
        for (int step = 1; step < size; ++step) {
            const int offset = ((backwards ? current - step : current + step) % size + size) % size;
            HWND__& candidate = *hwnd->controls[first + offset];
            if (!CanFocus(candidate)) {
                continue;
            }
            AfxFocusControl(&candidate, true);
            if (candidate.kind == WindowKind::AutoRadioButton && !AfxIsChecked(&candidate)) {
                AfxSetChecked(&candidate, true);
                SendCommand(&candidate, BN_CLICKED);
            }
            return;
        }
    }

    // A tab stop: a control with WS_TABSTOP, or the checked automatic radio button of a group
    // (checking one makes it its group's stop, so Tab lands on the choice made).
    static bool IsTabStop(HWND__& control) {
        return (control.style & WS_TABSTOP) ||
               (control.kind == WindowKind::AutoRadioButton && AfxIsChecked(&control));
    }

    // Tab moves to the next enabled, visible tab stop in template order, wrapping.
    void MoveFocus(HWND focus, bool backwards) {
        const auto& controls = hwnd->controls;
        const int count = static_cast<int>(controls.size());
        if (count == 0) {
            return;
        }
        int current = -1;
        for (int i = 0; i < count; ++i) {
            if (controls[i].get() == focus) {
                current = i;
            }
        }
        for (int step = 1; step <= count; ++step) {
            int index = backwards ? current - step : current + step;
            index = ((index % count) + count) % count;
            HWND__& candidate = *controls[index];
            if (IsTabStop(candidate) && CanFocus(candidate)) {
                AfxFocusControl(&candidate, true);
                return;
            }
        }
    }
};

WindowKind KindOf(const DialogItemTemplate& item) {
    const char* windowClass = item.windowClass ? item.windowClass : "";
    if (strcasecmp(windowClass, "button") == 0) {
        switch (item.style & BS_TYPEMASK) {
            case BS_PUSHBUTTON:
            case BS_DEFPUSHBUTTON:
                return WindowKind::PushButton;
            case BS_AUTORADIOBUTTON:
                return WindowKind::AutoRadioButton;
            case BS_GROUPBOX:
                return WindowKind::GroupBox;
            default:
                return WindowKind::Other;
        }
    }
    if (strcasecmp(windowClass, "static") == 0) {
        switch (item.style & SS_TYPEMASK) {
            case SS_LEFT:
                return WindowKind::Text;
            case SS_ICON:
                return WindowKind::Icon;
            case SS_BLACKFRAME:
                return WindowKind::Frame;
            default:
                return WindowKind::Other;
        }
    }
    if (strcasecmp(windowClass, "edit") == 0) {
        return WindowKind::Edit;
    }
    return WindowKind::Other;
}

template <class W>
W* MakeWidget(HWND hwnd, QWidget* parent) {
    auto* widget = new W(parent);
    widget->hwnd = hwnd;
    return widget;
}

QWidget* CreateControlWidget(const DialogItemTemplate& item, HWND hwnd, QWidget* parent) {
    const QString text = QString::fromUtf8(item.text ? item.text : "");
    switch (hwnd->kind) {
        case WindowKind::PushButton: {
            auto* button = MakeWidget<FrameworkWidget<QPushButton>>(hwnd, parent);
            button->setText(text);
            button->setAutoDefault(false);
            QObject::connect(button, &QPushButton::clicked, button,
                             [hwnd] { SendCommand(hwnd, BN_CLICKED); });
            return button;
        }
        case WindowKind::AutoRadioButton: {
            auto* radio = MakeWidget<FrameworkWidget<QRadioButton>>(hwnd, parent);
            radio->setText(text);
            radio->setAutoExclusive(false);
            // A click checks the button (never unchecks it) and unchecks the rest of its group.
            QObject::connect(radio, &QRadioButton::clicked, radio, [hwnd] {
                AfxSetChecked(hwnd, true);
                SendCommand(hwnd, BN_CLICKED);
            });
            return radio;
        }
        case WindowKind::GroupBox: {
            auto* box = MakeWidget<FrameworkWidget<QGroupBox>>(hwnd, parent);
            box->setTitle(text);
            box->setAttribute(Qt::WA_TransparentForMouseEvents);
            return box;
        }
        case WindowKind::Text: {
            auto* label = MakeWidget<FrameworkWidget<QLabel>>(hwnd, parent);
            label->setTextFormat(Qt::PlainText);
            label->setText((item.style & SS_NOPREFIX) ? text : WithoutPrefix(text));
            label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            label->setWordWrap(true);
            label->setAttribute(Qt::WA_TransparentForMouseEvents);
            return label;
        }
        case WindowKind::Icon: {
            auto* label = MakeWidget<FrameworkWidget<QLabel>>(hwnd, parent);
            label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            label->setAttribute(Qt::WA_TransparentForMouseEvents);
            if (HICON icon = AfxLoadIcon(item.iconId)) {
                label->setPixmap(QPixmap::fromImage(icon->big));
            }
            return label;
        }
        case WindowKind::Frame: {
            auto* frame = MakeWidget<FrameStatic>(hwnd, parent);
            frame->setAttribute(Qt::WA_TransparentForMouseEvents);
            return frame;
        }
        case WindowKind::Edit: {
            auto* edit = MakeWidget<FrameworkWidget<QLineEdit>>(hwnd, parent);
            edit->setText(text);
            edit->setFrame((item.style & WS_BORDER) != 0);
            edit->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
            QObject::connect(edit, &QLineEdit::textChanged, edit,
                             [hwnd] { SendCommand(hwnd, EN_CHANGE); });
            return edit;
        }
        case WindowKind::Dialog:
        case WindowKind::Other:
            break;
    }
    auto* other = MakeWidget<FrameworkWidget<QWidget>>(hwnd, parent);
    other->setAttribute(Qt::WA_TransparentForMouseEvents);
    return other;
}

Qt::FocusPolicy FocusPolicyOf(const HWND__& control) {
    switch (control.kind) {
        case WindowKind::PushButton:
        case WindowKind::AutoRadioButton:
        case WindowKind::Edit:
            return (control.style & WS_TABSTOP) ? Qt::StrongFocus : Qt::ClickFocus;
        default:
            return Qt::NoFocus;
    }
}

const char* const CLOSE_ITEM_TEXT = "閉じる(&C)";

}  // namespace

void AfxResetSystemMenu(HWND__& dialog) {
    dialog.systemMenu.items.assign(1, HMENU__::Item{MF_STRING, SC_CLOSE, CLOSE_ITEM_TEXT});
}

std::unique_ptr<HWND__> AfxCreateDialogWindow(const DialogTemplate& dlgTemplate, CDialog* dialog,
                                              HWND owner) {
    auto window = std::make_unique<HWND__>();
    HWND hwnd = window.get();
    hwnd->wnd = dialog;
    hwnd->dialog = hwnd;
    hwnd->id = 0;
    hwnd->style = dlgTemplate.style;
    hwnd->kind = WindowKind::Dialog;
    hwnd->hasSystemMenu = (dlgTemplate.style & WS_SYSMENU) != 0;
    hwnd->systemMenuObject.m_hMenu = &hwnd->systemMenu;
    AfxResetSystemMenu(*hwnd);

    const QFont font = AfxDialogFont(dlgTemplate);
    const DialogBaseUnits units = AfxDialogBaseUnits(font);
    hwnd->baseUnitX = units.x;
    hwnd->baseUnitY = units.y;

    QWidget* ownerWidget = owner ? owner->widget.data() : nullptr;
    Qt::WindowFlags flags =
        ownerWidget && !(dlgTemplate.exStyle & WS_EX_APPWINDOW) ? Qt::Dialog : Qt::Window;
    flags |= Qt::CustomizeWindowHint;
    if ((dlgTemplate.style & WS_CAPTION) == WS_CAPTION) {
        flags |= Qt::WindowTitleHint;
    }
    if (dlgTemplate.style & WS_SYSMENU) {
        flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    }
    auto* widget = new DialogWidget(ownerWidget, flags);
    widget->setAttribute(Qt::WA_OpaquePaintEvent);
    widget->hwnd = hwnd;
    hwnd->ownedWidget.reset(widget);
    hwnd->widget = widget;
    widget->setWindowModality(Qt::ApplicationModal);
    widget->setWindowTitle(QString::fromUtf8(dlgTemplate.caption ? dlgTemplate.caption : ""));
    widget->setFont(font);
    widget->setFixedSize(DialogUnitsToPixelsX(dlgTemplate.cx, units),
                         DialogUnitsToPixelsY(dlgTemplate.cy, units));
    QPoint origin(DialogUnitsToPixelsX(dlgTemplate.x, units),
                  DialogUnitsToPixelsY(dlgTemplate.y, units));
    if (ownerWidget) {
        origin += ownerWidget->mapToGlobal(QPoint(0, 0));
    }
    widget->move(origin);
    widget->installEventFilter(widget);

    for (int i = 0; i < dlgTemplate.itemCount; ++i) {
        const DialogItemTemplate& item = dlgTemplate.items[i];
        auto control = std::make_unique<HWND__>();
        control->dialog = hwnd;
        control->id = item.id;
        control->style = item.style;
        control->kind = KindOf(item);
        control->ownWnd = std::make_unique<CWnd>();
        control->ownWnd->m_hWnd = control.get();
        control->wnd = control->ownWnd.get();

        QWidget* child = CreateControlWidget(item, control.get(), widget);
        control->widget = child;
        child->setFocusPolicy(FocusPolicyOf(*control));
        child->setGeometry(DialogUnitsToPixelsX(item.x, units), DialogUnitsToPixelsY(item.y, units),
                           DialogUnitsToPixelsX(item.cx, units),
                           DialogUnitsToPixelsY(item.cy, units));
        if (control->kind == WindowKind::Icon) {
            child->resize(32, 32);  // an icon static takes the icon's own size
        }
        child->setEnabled(!(item.style & WS_DISABLED));
        child->setVisible((item.style & WS_VISIBLE) != 0);
        child->installEventFilter(widget);
        hwnd->controls.push_back(std::move(control));
    }
    // The first control of a template lies on top, as on Windows: stack in reverse.
    for (const auto& control : hwnd->controls) {
        control->widget->lower();
    }
    return window;
}

void AfxDestroyDialogWindow(std::unique_ptr<HWND__> dialog) {
    if (!dialog) {
        return;
    }
    for (auto& control : dialog->controls) {
        if (control->wnd && control->wnd != control->ownWnd.get()) {
            control->wnd->m_hWnd = nullptr;
        }
        control->wnd = nullptr;
        control->ownWnd->m_hWnd = nullptr;
    }
    if (dialog->wnd) {
        dialog->wnd->m_hWnd = nullptr;
        dialog->wnd = nullptr;
    }
    delete dialog->systemMenuPopup.data();
    dialog->ownedWidget.reset();  // deletes the children and their timers with them
}

HWND AfxFindControl(HWND dialog, int id) {
    if (!dialog || dialog->kind != WindowKind::Dialog) {
        return nullptr;
    }
    for (const auto& control : dialog->controls) {
        if (control->id == id) {
            return control.get();
        }
    }
    return nullptr;
}

std::string AfxGetWindowText(HWND hwnd) {
    QWidget* widget = hwnd ? hwnd->widget.data() : nullptr;
    if (!widget) {
        return {};
    }
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
        return edit->text().toStdString();
    }
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        return button->text().toStdString();
    }
    if (auto* label = qobject_cast<QLabel*>(widget)) {
        return label->text().toStdString();
    }
    if (auto* box = qobject_cast<QGroupBox*>(widget)) {
        return box->title().toStdString();
    }
    return widget->windowTitle().toStdString();
}

void AfxSetWindowText(HWND hwnd, const std::string& utf8) {
    QWidget* widget = hwnd ? hwnd->widget.data() : nullptr;
    if (!widget) {
        return;
    }
    const QString text = QString::fromStdString(utf8);
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
        edit->setText(text);
    } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        button->setText(text);
    } else if (auto* label = qobject_cast<QLabel*>(widget)) {
        label->setText(text);
    } else if (auto* box = qobject_cast<QGroupBox*>(widget)) {
        box->setTitle(text);
    } else {
        widget->setWindowTitle(text);
    }
}

bool AfxIsChecked(HWND hwnd) {
    auto* button = hwnd ? qobject_cast<QAbstractButton*>(hwnd->widget.data()) : nullptr;
    return button && button->isCheckable() && button->isChecked();
}

void AfxSetChecked(HWND hwnd, bool checked) {
    auto* button = hwnd ? qobject_cast<QAbstractButton*>(hwnd->widget.data()) : nullptr;
    if (!button || !button->isCheckable()) {
        return;
    }
    button->setChecked(checked);
    if (!checked || hwnd->kind != WindowKind::AutoRadioButton || !hwnd->dialog) {
        return;
    }
    const auto [first, last] = GroupOf(*hwnd->dialog, hwnd);
    for (size_t i = first; i < last; ++i) {
        HWND__& other = *hwnd->dialog->controls[i];
        if (&other != hwnd && other.kind == WindowKind::AutoRadioButton && other.widget) {
            static_cast<QAbstractButton*>(other.widget.data())->setChecked(false);
        }
    }
}

void AfxFocusControl(HWND hwnd, bool selectAll) {
    QWidget* widget = hwnd ? hwnd->widget.data() : nullptr;
    if (!widget) {
        return;
    }
    if (hwnd->dialog) {
        hwnd->dialog->disabledFocus = nullptr;
    }
    widget->setFocus(Qt::TabFocusReason);
    if (auto* edit = qobject_cast<QLineEdit*>(widget); edit && selectAll) {
        edit->selectAll();
    }
}

HWND AfxFocusedControl(HWND dialog) {
    if (!dialog || dialog->kind != WindowKind::Dialog || !dialog->widget) {
        return nullptr;
    }
    QWidget* focus = dialog->widget->focusWidget();
    if (focus == dialog->widget) {
        return dialog->disabledFocus;
    }
    for (const auto& control : dialog->controls) {
        if (control->widget == focus) {
            return control.get();
        }
    }
    return nullptr;
}

void AfxEnableWindow(HWND hwnd, bool enable) {
    QWidget* widget = hwnd ? hwnd->widget.data() : nullptr;
    if (!widget) {
        return;
    }
    HWND dialog = hwnd->dialog;
    const bool isControl = dialog && dialog != hwnd && dialog->widget;
    if (!enable && isControl && widget->isEnabled() && AfxFocusedControl(dialog) == hwnd) {
        // A disabled control keeps the focus on the platform: Enter on a push button that
        // disabled itself does nothing, and arrows and Tab go on from it. Qt gives no focus to
        // a disabled widget and would pass it on to the next control, so the dialog's own
        // widget holds Qt's focus while the control is remembered as the focus.
        dialog->widget->setFocus(Qt::OtherFocusReason);
        dialog->disabledFocus = hwnd;
    }
    widget->setEnabled(enable);
    if (enable && isControl && dialog->disabledFocus == hwnd &&
        dialog->widget->focusWidget() == dialog->widget) {
        AfxFocusControl(hwnd, false);
    }
}

void AfxShowSystemMenu(HWND dialog, const QPoint& globalPos) {
    if (!dialog || !dialog->hasSystemMenu || !dialog->widget) {
        return;
    }
    delete dialog->systemMenuPopup.data();
    auto* popup = new QMenu(dialog->widget);
    popup->setAttribute(Qt::WA_DeleteOnClose);
    for (const HMENU__::Item& item : dialog->systemMenu.items) {
        if (item.flags & MF_SEPARATOR) {
            popup->addSeparator();
            continue;
        }
        QAction* action = popup->addAction(QString::fromStdString(item.text));
        const UINT_PTR id = item.id;
        QWidget* target = dialog->widget;
        // The command is sent once the popup has closed, as after a Windows menu's tracking.
        QObject::connect(action, &QAction::triggered, target, [target, dialog, id] {
            QMetaObject::invokeMethod(
                target,
                [dialog, id] {
                    if (dialog->wnd) {
                        dialog->wnd->SendMessage(WM_SYSCOMMAND, id, 0);
                    }
                },
                Qt::QueuedConnection);
        });
    }
    dialog->systemMenuPopup = popup;
    popup->popup(globalPos);
}

QRect AfxClientRect(HWND hwnd) {
    QWidget* widget = hwnd ? hwnd->widget.data() : nullptr;
    if (!widget) {
        return {};
    }
    QRect client = widget->rect();
    if (hwnd->kind != WindowKind::Dialog && (hwnd->style & WS_BORDER)) {
        client.adjust(1, 1, -1, -1);
    }
    return client;
}

namespace {

// The frame control whose kept surface can be put on screen and whose widget holds area
// (dialog client coordinates), or nullptr.
HWND PresentingFrame(HWND dialog, const QRect& area) {
    for (const auto& control : dialog->controls) {
        QWidget* widget = control->widget.data();
        if (control->kind == WindowKind::Frame && widget && widget->isVisible() &&
            widget->parentWidget() == dialog->widget.data() && widget->geometry().contains(area) &&
            !control->surface.isNull()) {
            return control.get();
        }
    }
    return nullptr;
}

// Asks Qt for the repaint of an area invalidated without erasing, keeping its background.
void RepaintKeepingBackground(HWND dialog, const QRect& area) {
    dialog->keepBackground += area;
    dialog->widget->update(area);
}

// Before Qt shows an exposed dialog from its backing store, the parts put on screen past it are
// marked for repainting, so that the same pass paints them anew instead of showing older
// pixels.
class ExposeWatcher : public QObject {
public:
    ExposeWatcher(HWND dialog, QWidget* top) : QObject(top), m_dialog(dialog) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Expose && !m_dialog->notInBackingStore.isEmpty()) {
            for (const QRect& area : std::exchange(m_dialog->notInBackingStore, QRegion())) {
                RepaintKeepingBackground(m_dialog, area);
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    HWND m_dialog;
};

// The dialog's paint asked for by PaintDirectly: its WM_PAINT with the region, then each
// frame's opaque surface in the region straight to the screen. A frame that cannot be put
// there is repainted by Qt instead.
void RunDirectPaint(HWND dialog) {
    const QRegion region = std::exchange(dialog->directRegion, QRegion());
    QWidget* top = dialog->widget.data();
    if (region.isEmpty() || !top || !top->isVisible() || !dialog->wnd) {
        return;
    }
    dialog->painting = true;
    dialog->paintingDirectly = true;
    dialog->paintRegion = region;
    dialog->wnd->SendMessage(WM_PAINT, 0, 0);
    dialog->paintingDirectly = false;
    dialog->painting = false;
    dialog->paintRegion = QRegion();
    for (const QRect& area : region) {
        HWND frame = PresentingFrame(dialog, area);
        if (!frame) {
            RepaintKeepingBackground(dialog, area);
            continue;
        }
        QWidget* widget = frame->widget.data();
        const QPoint origin = widget->mapTo(top, AfxClientRect(frame).topLeft());
        const QRegion parts = frame->surfaceOpaque.intersected(QRegion(area).translated(-origin));
        if (!AfxPresentImage(frame->surface, parts, top, origin)) {
            RepaintKeepingBackground(dialog, area);
            continue;
        }
        dialog->notInBackingStore += area;
        if (!dialog->watchesExposes && top->windowHandle()) {
            top->windowHandle()->installEventFilter(new ExposeWatcher(dialog, top));
            dialog->watchesExposes = true;
        }
    }
}

// Runs the paint of AfxInvalidateKeepingBackground's area soon, past Qt's repaint, when the area
// lies in a frame whose kept surface covers part of it and can be put on screen; false when
// that cannot be done.
bool PaintDirectly(HWND dialog, const QRect& area) {
    QWidget* top = dialog ? dialog->widget.data() : nullptr;
    if (!top || !top->isVisible() || top->isMinimized() || top->devicePixelRatio() != 1.0 ||
        !AfxCanPresentDirectly() || area.isEmpty()) {
        return false;
    }
    HWND frame = PresentingFrame(dialog, area);
    if (!frame) {
        return false;
    }
    // Only the parts of the area that the frame's pictures cover are put on screen: the rest
    // is the frame's look and the dialog's background, invalidated without erasing, which the
    // screen already shows. An area no picture covers is left to Qt.
    const QPoint origin = frame->widget->mapTo(top, AfxClientRect(frame).topLeft());
    if (!frame->surfaceOpaque.translated(origin).intersects(area)) {
        return false;
    }
    const bool asked = !dialog->directRegion.isEmpty();
    dialog->directRegion += area;
    if (!asked) {
        QMetaObject::invokeMethod(
            top,
            [guard = QPointer<QWidget>(top), dialog] {
                if (guard) {
                    RunDirectPaint(dialog);
                }
            },
            Qt::QueuedConnection);
    }
    return true;
}

}  // namespace

void AfxInvalidateKeepingBackground(HWND dialog, const QRect& area) {
    if (!PaintDirectly(dialog, area)) {
        RepaintKeepingBackground(dialog, area);
    }
}

void AfxWidgetPaint(HWND hwnd, QWidget* widget, const QRegion& region) {
    if (!hwnd) {
        return;
    }
    hwnd->painting = true;
    hwnd->paintRegion = region;
    if (hwnd->kind == WindowKind::Dialog && hwnd->wnd) {
        hwnd->wnd->SendMessage(WM_PAINT, 0, 0);
    }
    if (!hwnd->surface.isNull()) {
        if (!hwnd->paintPainter) {
            hwnd->paintPainter = std::make_unique<QPainter>(widget);
        }
        QPainter& painter = *hwnd->paintPainter;
        const QPoint at = AfxClientRect(hwnd).topLeft();
        // Copied pictures are opaque: shown without blending; the rest over the window's look.
        painter.save();
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        for (const QRect& part : hwnd->surfaceOpaque) {
            painter.drawImage(at + part.topLeft(), hwnd->surface, part);
        }
        painter.restore();
        const QRegion rest = QRegion(hwnd->surface.rect()).subtracted(hwnd->surfaceOpaque);
        for (const QRect& part : rest) {
            painter.drawImage(at + part.topLeft(), hwnd->surface, part);
        }
    }
    hwnd->paintPainter.reset();
    hwnd->painting = false;
    hwnd->paintRegion = QRegion();
}

bool AfxWidgetTimer(HWND hwnd, int qtTimerId) {
    if (!hwnd) {
        return false;
    }
    for (const auto& [id, qtId] : hwnd->timers) {
        if (qtId == qtTimerId) {
            // The handler may set or kill timers: leave the map before sending.
            const UINT_PTR timerId = id;
            if (hwnd->wnd) {
                hwnd->wnd->SendMessage(WM_TIMER, timerId, 0);
            }
            return true;
        }
    }
    return false;
}
