// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/ui/PopupWnd.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPaintEvent>
#include <QPointer>
#include <QResizeEvent>
#include <QScreen>
#include <QTimerEvent>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <cassert>
#include <vector>

#include "platform/ui/DialogWindow.h"
#include "platform/ui/Keyboard.h"
#include "platform/ui/Messages.h"
#include "platform/ui/Styles.h"

namespace {

// The modifiers of the key message being handled (GetKeyState); outside one, Qt's view.
struct KeyMessageState {
    // Above zero while a key press is being delivered; GetKeyState then answers from modifiers
    // below.
    int depth = 0;
    Qt::KeyboardModifiers modifiers;
};

// One state shared by PopupWidget::keyPressEvent, which sets it, and GetKeyState, which reads it.
KeyMessageState& KeyState() {
    static KeyMessageState state;
    return state;
}

// The popups that exist, for WM_DISPLAYCHANGE.
std::vector<HWND>& Popups() {
    // CreatePopup adds a handle and DestroyWindow takes it off before deleting it, so what is
    // listed here still exists.
    static std::vector<HWND> popups;
    return popups;
}

// Qt numbers letters, digits and function keys in runs, so an offset is enough: Key_C is Key_A + 2
// and gives 'C', with or without Shift. A key without a counterpart gives 0, which keyPressEvent
// takes as "not ours".
UINT VirtualKeyOf(const QKeyEvent& key) {
    const int k = key.key();
    if (k >= Qt::Key_A && k <= Qt::Key_Z) {
        return 'A' + static_cast<UINT>(k - Qt::Key_A);
    }
    if (k >= Qt::Key_0 && k <= Qt::Key_9) {
        return '0' + static_cast<UINT>(k - Qt::Key_0);
    }
    if (k >= Qt::Key_F1 && k <= Qt::Key_F12) {
        return VK_F1 + static_cast<UINT>(k - Qt::Key_F1);
    }
    switch (k) {
        case Qt::Key_Backspace:
            return VK_BACK;
        case Qt::Key_Tab:
            return VK_TAB;
        // Qt tells the main Enter key from the keypad's; the message handlers see one code for
        // both.
        case Qt::Key_Return:
        case Qt::Key_Enter:
            return VK_RETURN;
        case Qt::Key_Shift:
            return VK_SHIFT;
        case Qt::Key_Control:
            return VK_CONTROL;
        case Qt::Key_Alt:
            return VK_MENU;
        case Qt::Key_Escape:
            return VK_ESCAPE;
        case Qt::Key_Space:
            return VK_SPACE;
        case Qt::Key_PageUp:
            return VK_PRIOR;
        case Qt::Key_PageDown:
            return VK_NEXT;
        case Qt::Key_End:
            return VK_END;
        case Qt::Key_Home:
            return VK_HOME;
        case Qt::Key_Left:
            return VK_LEFT;
        case Qt::Key_Up:
            return VK_UP;
        case Qt::Key_Right:
            return VK_RIGHT;
        case Qt::Key_Down:
            return VK_DOWN;
        default:
            return 0;
    }
}

void SendDisplayChange() {
    // A handler may destroy popups: work on a copy and skip those that went meanwhile.
    const std::vector<HWND> popups = Popups();
    for (HWND popup : popups) {
        // The search must come first: DestroyWindow deletes the handle it takes off the list, so
        // popup->wnd may be read only once the handle is known to be listed still.
        if (std::find(Popups().begin(), Popups().end(), popup) != Popups().end() && popup->wnd) {
            popup->wnd->SendMessage(WM_DISPLAYCHANGE, 0, 0);
        }
    }
}

// Turns the application's screen signals into WM_DISPLAYCHANGE, once per application. The
// message is queued: Qt moves the windows of a removed screen after its signal.
void WatchDisplay() {
    // The watcher is a child of the application object and this pointer clears itself when it is
    // deleted, so a later application gets its own connections.
    static QPointer<QObject> watcher;
    if (watcher || !qGuiApp) {
        return;
    }
    watcher = new QObject(qGuiApp);
    auto queue = [] {
        QMetaObject::invokeMethod(
            qGuiApp, [] { SendDisplayChange(); }, Qt::QueuedConnection);
    };
    // With watcher as the context object, the connections end when it does.
    auto watchScreen = [queue](QScreen* screen) {
        QObject::connect(screen, &QScreen::geometryChanged, watcher, queue);
    };
    for (QScreen* screen : QGuiApplication::screens()) {
        watchScreen(screen);
    }
    // A screen that arrives later needs its own geometryChanged connection, besides the message
    // for its arrival.
    QObject::connect(qGuiApp, &QGuiApplication::screenAdded, watcher,
                     [queue, watchScreen](QScreen* screen) {
                         watchScreen(screen);
                         queue();
                     });
    QObject::connect(qGuiApp, &QGuiApplication::screenRemoved, watcher, queue);
    QObject::connect(qGuiApp, &QGuiApplication::primaryScreenChanged, watcher, queue);
}

// The popup's widget: hands every paint, key press, size change, close request and timer to
// the window's object as messages. While it delivers one, the window is deleted later.
class PopupWidget : public QWidget {
public:
    explicit PopupWidget(QWidget* owner) : QWidget(owner, Qt::Window | Qt::FramelessWindowHint) {
        // Tells Qt not to clear the background before a paint, so the WM_PAINT handler has to
        // cover the whole region.
        setAttribute(Qt::WA_OpaquePaintEvent);
        setFocusPolicy(Qt::StrongFocus);
        QPalette black = palette();
        black.setColor(QPalette::Window, Qt::black);
        setPalette(black);
    }

    // Not owned. DestroyWindow sets it to null before the widget goes, so a handler must test it
    // again after sending a message.
    HWND hwnd = nullptr;
    // The number of event handlers of this widget now running; above zero, DestroyWindow leaves
    // the deletion to the event loop.
    int delivering = 0;

protected:
    void paintEvent(QPaintEvent* event) override {
        if (!hwnd || !hwnd->wnd) {
            return;
        }
        const Delivery delivery(this);
        hwnd->painting = true;
        hwnd->paintRegion = event->region();
        hwnd->wnd->SendMessage(WM_PAINT, 0, 0);
        // The WM_PAINT handler may have destroyed the window, and then the handle is already
        // deleted.
        if (hwnd) {
            // Painting on a widget is allowed only inside its paint event, so a painter the
            // handler left behind ends here.
            hwnd->paintPainter.reset();
            hwnd->painting = false;
            hwnd->paintRegion = QRegion();
        }
    }

    void keyPressEvent(QKeyEvent* event) override {
        const UINT vk = VirtualKeyOf(*event);
        if (!hwnd || !hwnd->wnd || vk == 0) {
            QWidget::keyPressEvent(event);
            return;
        }
        const Delivery delivery(this);
        KeyMessageState& state = KeyState();
        // A handler may run an event loop in which another key is pressed. Restoring the copy
        // brings back the outer press's modifiers as well as its depth: 0, 1, 2, then 1 and 0
        // again.
        const KeyMessageState saved = state;
        ++state.depth;
        state.modifiers = event->modifiers();
        // lParam: the repeat count in the low word, bit 30 set for an auto-repeated press.
        const LPARAM flags = 1 | (event->isAutoRepeat() ? LPARAM{1} << 30 : 0);
        hwnd->wnd->SendMessage(WM_KEYDOWN, vk, flags);
        state = saved;
        event->accept();
    }

    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        if (hwnd && hwnd->wnd) {
            const Delivery delivery(this);
            const QSize size = event->size();
            // The height goes in the high word and the width in the low one, as ON_WM_SIZE unpacks
            // them: 800 by 600 is 600 << 16 | 800, or 0x02580320.
            hwnd->wnd->SendMessage(
                WM_SIZE, 0,
                static_cast<LPARAM>((size.height() & 0xFFFF) << 16 | (size.width() & 0xFFFF)));
        }
    }

    void closeEvent(QCloseEvent* event) override {
        // An ignored close event leaves the window open, so the WM_CLOSE handler decides; unless a
        // map takes the message, DefWindowProc destroys the window.
        event->ignore();
        if (hwnd && hwnd->wnd) {
            const Delivery delivery(this);
            hwnd->wnd->SendMessage(WM_CLOSE, 0, 0);
        }
    }

    void timerEvent(QTimerEvent* event) override {
        const Delivery delivery(this);
        // A timer that AfxWidgetTimer does not report as handled goes on to Qt's own handling.
        if (!AfxWidgetTimer(hwnd, event->timerId())) {
            QWidget::timerEvent(event);
        }
    }

private:
    // Counts a delivery for as long as it is in scope. It is a count and not a flag because
    // deliveries nest: a key handler that calls UpdateWindow gets a paint inside the key press,
    // and the end of the paint must not mark the widget as idle.
    struct Delivery {
        explicit Delivery(PopupWidget* w) : widget(w) { ++widget->delivering; }
        ~Delivery() { --widget->delivering; }
        Delivery(const Delivery&) = delete;
        Delivery& operator=(const Delivery&) = delete;
        PopupWidget* widget;
    };
};

// Looks the handle up by address and does not dereference it, so one kept from a screen that has
// since gone gives nullptr.
QScreen* ScreenOf(HMONITOR monitor) {
    auto* screen = reinterpret_cast<QScreen*>(monitor);
    return screen && QGuiApplication::screens().contains(screen) ? screen : nullptr;
}

}  // namespace

// Knows Shift, Ctrl and Alt; other keys read as up. Inside a key message it reports the modifiers
// that came with that press, even if the user has let go of them since.
short GetKeyState(int virtualKey) {
    const KeyMessageState& state = KeyState();
    const Qt::KeyboardModifiers modifiers =
        state.depth > 0 ? state.modifiers
                        : (qGuiApp ? QGuiApplication::queryKeyboardModifiers() : Qt::NoModifier);
    Qt::KeyboardModifier wanted = Qt::NoModifier;
    switch (virtualKey) {
        case static_cast<int>(VK_SHIFT):
            wanted = Qt::ShiftModifier;
            break;
        case static_cast<int>(VK_CONTROL):
            wanted = Qt::ControlModifier;
            break;
        case static_cast<int>(VK_MENU):
            wanted = Qt::AltModifier;
            break;
        default:
            return 0;
    }
    // The high bit means "down" and makes the short negative, so both a test for < 0 and a mask
    // with 0x8000 work.
    return (modifiers & wanted) ? static_cast<short>(0x8000) : 0;
}

BEGIN_MESSAGE_MAP(CPopupWnd, CWnd)
END_MESSAGE_MAP()

CPopupWnd::~CPopupWnd() {
    // Does nothing if the window has gone already. Otherwise the widget is detached before it is
    // hidden, so hiding it sends no messages to an object half destroyed.
    DestroyWindow();
}

BOOL CPopupWnd::CreatePopup(const char* titleUtf8, const RECT& rect, CWnd* owner,
                            HMONITOR monitor) {
    assert(!m_pWindow && "a popup window is created once");
    if (m_pWindow || !qApp) {
        return FALSE;
    }
    // Called for each popup, but connects the signals only once per application.
    WatchDisplay();
    auto* window = new HWND__();
    window->wnd = this;
    window->kind = WindowKind::Other;
    window->style = WS_POPUP;
    QWidget* ownerWidget = owner && owner->m_hWnd ? owner->m_hWnd->widget.data() : nullptr;
    auto* widget = new PopupWidget(ownerWidget);
    widget->hwnd = window;
    widget->setWindowTitle(QString::fromUtf8(titleUtf8 ? titleUtf8 : ""));
    // Without a monitor, or with one that no longer exists, the choice of screen is left to Qt.
    if (QScreen* screen = ScreenOf(monitor)) {
        widget->setScreen(screen);
    }
    // The right and bottom edges lie just outside the window: {100, 50, 900, 650} makes it 800 by
    // 600.
    widget->setGeometry(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
    window->widget = widget;
    m_pWindow = window;
    m_hWnd = window;
    Popups().push_back(window);
    return TRUE;
}

BOOL CPopupWnd::DestroyWindow() {
    if (!m_pWindow) {
        return FALSE;
    }
    HWND window = m_pWindow;
    std::erase(Popups(), window);
    // Qt deletes a child widget with its owner, so there may be no widget left; the handle must be
    // freed all the same.
    if (auto* widget = static_cast<PopupWidget*>(window->widget.data())) {
        widget->hwnd = nullptr;
        widget->hide();
        // A widget whose deletion is put off could still get timer events until then. killTimer
        // wants Qt's id, the second of each pair.
        for (const auto& [id, qtId] : window->timers) {
            widget->killTimer(qtId);
        }
        if (widget->delivering > 0) {
            widget->deleteLater();  // it is inside one of its own event handlers
        } else {
            delete widget;
        }
    }
    window->paintPainter.reset();
    window->wnd = nullptr;
    m_hWnd = nullptr;
    m_pWindow = nullptr;
    delete window;
    return TRUE;
}

// Returns whether the window was visible before, so FALSE is also the normal answer when a hidden
// window is shown. Any command but SW_HIDE shows it.
BOOL CPopupWnd::ShowWindow(int showCommand) {
    QWidget* widget = m_hWnd ? m_hWnd->widget.data() : nullptr;
    if (!widget) {
        return FALSE;
    }
    const bool wasVisible = widget->isVisible();
    if (showCommand == SW_HIDE) {
        widget->hide();
    } else {
        widget->show();
    }
    return wasVisible ? TRUE : FALSE;
}

BOOL CPopupWnd::SetForegroundWindow() {
    QWidget* widget = m_hWnd ? m_hWnd->widget.data() : nullptr;
    if (!widget) {
        return FALSE;
    }
    widget->raise();
    widget->activateWindow();
    widget->setFocus(Qt::ActiveWindowFocusReason);
    return TRUE;
}

BOOL CPopupWnd::SetFullScreen(HMONITOR monitor) {
    QWidget* widget = m_hWnd ? m_hWnd->widget.data() : nullptr;
    QScreen* screen = ScreenOf(monitor);
    if (!widget || !screen) {
        return FALSE;
    }
    // Read before the flags change, since that hides the window and the answer would be lost.
    const bool visible = widget->isVisible();
    const Qt::WindowFlags flags = Qt::Window | Qt::FramelessWindowHint;
    if (widget->windowFlags() != flags) {
        widget->setWindowFlags(flags);  // hides the window
    }
    // On the monitor first: the platform makes a window full screen where it lies.
    widget->setWindowState(widget->windowState() & ~Qt::WindowFullScreen);
    widget->setGeometry(screen->geometry());
    // There is no native window handle until Qt has created the window.
    if (QWindow* handle = widget->windowHandle()) {
        handle->setScreen(screen);
    }
    widget->setWindowState(widget->windowState() | Qt::WindowFullScreen);
    if (visible) {
        widget->show();
    }
    return TRUE;
}

// Leaves full screen before setting the geometry, so that rect applies to the ordinary window.
// Changing the flags hides the window, so it is shown again only if it was visible on entry.
BOOL CPopupWnd::SetWindowed(const RECT& rect) {
    QWidget* widget = m_hWnd ? m_hWnd->widget.data() : nullptr;
    if (!widget) {
        return FALSE;
    }
    const bool visible = widget->isVisible();
    widget->setWindowState(widget->windowState() & ~Qt::WindowFullScreen);
    const Qt::WindowFlags flags = Qt::Window;
    if (widget->windowFlags() != flags) {
        widget->setWindowFlags(flags);  // hides the window
    }
    widget->setGeometry(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
    if (visible) {
        widget->show();
    }
    return TRUE;
}

BOOL CPopupWnd::IsFullScreen() const {
    QWidget* widget = m_hWnd ? m_hWnd->widget.data() : nullptr;
    return widget && (widget->windowState() & Qt::WindowFullScreen) ? TRUE : FALSE;
}

void CPopupWnd::GetWindowRect(RECT* rect) const {
    assert(rect);
    // Adds the width to the left edge because QRect::right() is one less: a screen 1920 wide at 0
    // gives 1920, not 1919. Without a window the result is all zeros.
    QWidget* widget = m_hWnd ? m_hWnd->widget.data() : nullptr;
    const QRect r = widget ? widget->geometry() : QRect();
    *rect = RECT{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
}

// Sets a state and keeps no count: one TRUE undoes any number of FALSE calls.
void CPopupWnd::ShowCursorOverWindow(BOOL show) {
    QWidget* widget = m_hWnd ? m_hWnd->widget.data() : nullptr;
    if (!widget) {
        return;
    }
    if (show) {
        widget->unsetCursor();
    } else {
        widget->setCursor(Qt::BlankCursor);
    }
}

// The paint runs inside this call, so the WM_PAINT handler has finished on return. With no update
// request pending, nothing is painted.
BOOL CPopupWnd::UpdateWindow() {
    QWidget* widget = m_hWnd ? m_hWnd->widget.data() : nullptr;
    if (!widget) {
        return FALSE;
    }
    // The part marked for repainting is painted by the update request Qt has posted.
    QCoreApplication::sendPostedEvents(widget, QEvent::UpdateRequest);
    return TRUE;
}

LRESULT CPopupWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_CLOSE:
            // When this comes from closeEvent, its Delivery is still counted, so the widget
            // outlives the handler.
            DestroyWindow();
            return 0;
        default:
            return CWnd::DefWindowProc(message, wParam, lParam);
    }
}
