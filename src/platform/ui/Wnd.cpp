// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/ui/Wnd.h"

#include <QAbstractButton>
#include <QIcon>
#include <QPixmap>
#include <cassert>

#include "platform/ui/DC.h"
#include "platform/ui/DataExchange.h"
#include "platform/ui/DeviceContext.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/DialogWindow.h"
#include "platform/ui/Menu.h"
#include "platform/ui/Messages.h"
#include "platform/ui/WinApp.h"

namespace {

// The message being handled, for Default().
struct CurrentMessage {
    CWnd* target = nullptr;
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
};

// All windows share this one slot; SendMessage fills it before a dispatch and puts the outer
// message back afterwards.
CurrentMessage& Current() {
    static CurrentMessage current;
    return current;
}

// Rebuilds the whole icon from both handles, so changing one slot keeps the other's pictures. With
// both null the widget gets an empty icon.
void ApplyWindowIcon(HWND hwnd) {
    if (!hwnd->widget) {
        return;
    }
    QIcon icon;
    for (HICON source : {hwnd->bigIcon, hwnd->smallIcon}) {
        if (source) {
            icon.addPixmap(QPixmap::fromImage(source->big));
            icon.addPixmap(QPixmap::fromImage(source->small));
        }
    }
    hwnd->widget->setWindowIcon(icon);
}

}  // namespace

BEGIN_MESSAGE_MAP(CWnd, CCmdTarget)
END_MESSAGE_MAP()

CWnd::~CWnd() {
    // An object going before its window hands the window back to the framework's own object.
    if (m_hWnd && m_hWnd->wnd == this) {
        // If the object being destroyed is ownWnd itself, the link becomes null instead of
        // pointing at a dead object.
        m_hWnd->wnd = m_hWnd->ownWnd.get() != this ? m_hWnd->ownWnd.get() : nullptr;
    }
}

// Gives nullptr both when no control has the id and when the control has no object attached.
CWnd* CWnd::GetDlgItem(int id) const {
    HWND control = AfxFindControl(m_hWnd, id);
    return control ? control->wnd : nullptr;
}

void CWnd::GetClientRect(RECT* rect) const {
    assert(rect);
    // The client area may start below the widget's corner; only its size is passed on, since
    // client coordinates begin at 0, 0.
    const QRect client = AfxClientRect(m_hWnd);
    *rect = RECT{0, 0, client.width(), client.height()};
}

void CWnd::GetWindowRect(RECT* rect) const {
    assert(rect);
    QWidget* widget = m_hWnd ? m_hWnd->widget.data() : nullptr;
    if (!widget) {
        *rect = RECT{};
        return;
    }
    // Right and bottom lie one past the last pixel: a 200 by 100 widget at (50, 40) gives {50, 40,
    // 250, 140}. A title bar drawn by the window manager is not included.
    const QPoint topLeft = widget->mapToGlobal(QPoint(0, 0));
    *rect = RECT{topLeft.x(), topLeft.y(), topLeft.x() + widget->width(),
                 topLeft.y() + widget->height()};
}

void CWnd::ScreenToClient(RECT* rect) const {
    assert(rect);
    QWidget* widget = m_hWnd ? m_hWnd->widget.data() : nullptr;
    if (!widget) {
        return;
    }
    // Mapping the screen's origin gives the negated widget position, from which the client offset
    // is also taken. With the widget at (100, 50) and the client area at (0, 20) in it, the shift
    // is (-100, -70), so screen point (130, 90) becomes (30, 20).
    const QPoint shift = widget->mapFromGlobal(QPoint(0, 0)) - AfxClientRect(m_hWnd).topLeft();
    *rect = RECT{rect->left + shift.x(), rect->top + shift.y(), rect->right + shift.x(),
                 rect->bottom + shift.y()};
}

BOOL CWnd::InvalidateRect(const RECT* rect, BOOL erase) {
    if (!m_hWnd || !m_hWnd->widget) {
        return FALSE;
    }
    QWidget* widget = m_hWnd->widget;
    // Without a rectangle the whole widget is invalidated, including what lies outside the client
    // area.
    QRect area = widget->rect();
    if (rect) {
        // The caller's rectangle is in client coordinates, while Qt's update wants the widget's.
        const QPoint origin = AfxClientRect(m_hWnd).topLeft();
        area = QRect(origin.x() + rect->left, origin.y() + rect->top, rect->right - rect->left,
                     rect->bottom - rect->top);
    }
    // A dialog erases its own background (see DialogWidget): what is invalidated without
    // erasing keeps it until the next paint, unless erasing is asked for in between; a picture
    // frame's part goes straight to the screen where the display allows it.
    if (m_hWnd->kind == WindowKind::Dialog) {
        if (!erase) {
            AfxInvalidateKeepingBackground(m_hWnd, area);
            return TRUE;
        }
        // Erasing wins over an earlier request to keep the background here, so the area must leave
        // the region before the repaint is queued.
        m_hWnd->keepBackground -= area;
    }
    widget->update(area);
    return TRUE;
}

UINT_PTR CWnd::SetTimer(UINT_PTR id, UINT elapseMs, void* timerProc) {
    assert(!timerProc && "timer procedures are not supported; WM_TIMER carries the id");
    if (!m_hWnd || !m_hWnd->widget || timerProc) {
        return 0;
    }
    // Setting an id again replaces its timer. Otherwise the old Qt timer would keep firing with no
    // entry left to stop it by.
    KillTimer(id);
    // A Qt timer is checked when the event loop is idle and never holds more than one event
    // pending; a late tick is not caught up, so a slow handler makes ticks rarer.
    const int qtId = m_hWnd->widget->startTimer(static_cast<int>(elapseMs), Qt::PreciseTimer);
    if (qtId == 0) {
        return 0;
    }
    // Qt chooses its own timer number, so the map leads from the caller's id to it for KillTimer.
    // The result is 1 whatever the id, which keeps success distinct from 0 even for id 0.
    m_hWnd->timers[id] = qtId;
    return 1;
}

BOOL CWnd::KillTimer(UINT_PTR id) {
    if (!m_hWnd) {
        return FALSE;
    }
    const auto found = m_hWnd->timers.find(id);
    if (found == m_hWnd->timers.end()) {
        return FALSE;
    }
    if (m_hWnd->widget) {
        m_hWnd->widget->killTimer(found->second);
    }
    // The entry goes even when the widget is already gone, as a Qt object's timers end with it.
    m_hWnd->timers.erase(found);
    return TRUE;
}

// Looks for a handler in the object's message map first, then offers dialog commands to the
// application, and falls back to DefWindowProc.
LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    // While the dialog exchanges data, notifications of its controls are not handled: the
    // exchange's own rewriting of a control must not start a handler.
    if (message == WM_COMMAND && lParam != 0 && m_hWnd && m_hWnd->exchangeDepth > 0) {
        return 0;
    }
    // Handlers can send further messages, so the outer one is kept on the stack; without restoring
    // it, a later Default() in the outer handler would act on the wrong message.
    const CurrentMessage saved = Current();
    Current() = CurrentMessage{this, message, wParam, lParam};
    LRESULT result = 0;
    if (const AFX_MSGMAP_ENTRY* entry = AfxFindMessageEntry(GetMessageMap(), message, wParam)) {
        result = entry->pfn(this, wParam, lParam);
    } else if (message == WM_COMMAND && HIWORD(wParam) == 0 && m_hWnd &&
               m_hWnd->kind == WindowKind::Dialog && AfxGetApp() &&
               AfxGetApp()->OnCmdMsg(LOWORD(wParam), 0)) {
        // A command the dialog does not take goes on to the application object.
        result = 0;
    } else {
        result = DefWindowProc(message, wParam, lParam);
    }
    Current() = saved;
    return result;
}

// Repeats the default handling with the parameters as they were sent, not as the handler may have
// changed them. Outside a message of this very object it does nothing.
LRESULT CWnd::Default() {
    const CurrentMessage current = Current();
    if (current.target != this) {
        return 0;
    }
    return DefWindowProc(current.message, current.wParam, current.lParam);
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_SETICON: {
            if (!m_hWnd) {
                return 0;
            }
            // Any wParam other than ICON_BIG addresses the small icon.
            HICON& slot = wParam == ICON_BIG ? m_hWnd->bigIcon : m_hWnd->smallIcon;
            HICON previous = slot;
            slot = reinterpret_cast<HICON>(lParam);
            ApplyWindowIcon(m_hWnd);
            return reinterpret_cast<LRESULT>(previous);
        }
        case WM_ICONERASEBKGND: {
            HDC hdc = reinterpret_cast<HDC>(wParam);
            QPainter* painter = hdc ? AfxPainterOf(hdc) : nullptr;
            if (painter && m_hWnd && m_hWnd->widget) {
                // Returning 1 reports the background as erased; without a painter or widget
                // nothing is filled and the result is 0.
                painter->fillRect(AfxClientRect(m_hWnd),
                                  m_hWnd->widget->palette().color(QPalette::Window));
                return 1;
            }
            return 0;
        }
        case BM_GETCHECK:
            return AfxIsChecked(m_hWnd) ? BST_CHECKED : BST_UNCHECKED;
        case BM_SETCHECK:
            // Any value other than BST_CHECKED unchecks the button.
            AfxSetChecked(m_hWnd, wParam == static_cast<WPARAM>(BST_CHECKED));
            return 0;
        case BM_CLICK:
            if (auto* button = m_hWnd ? qobject_cast<QAbstractButton*>(m_hWnd->widget) : nullptr) {
                button->click();
            }
            return 0;
        case WM_SYSCOMMAND:
            // The low four bits are masked off before comparing: 0xF063 & 0xFFF0 is 0xF060, which
            // is SC_CLOSE.
            if ((wParam & 0xFFF0) == SC_CLOSE) {
                // Sent as a message rather than handled here, so that a WM_CLOSE handler in the
                // message map gets to run.
                SendMessage(WM_CLOSE, 0, 0);
            }
            return 0;
        default:
            return 0;
    }
}

// This and the next two handlers call DefWindowProc directly: SendMessage would search the map
// again and could come straight back here.
void CWnd::OnSysCommand(UINT nID, LPARAM lParam) {
    DefWindowProc(WM_SYSCOMMAND, nID, lParam);
}

void CWnd::OnPaint() {
    DefWindowProc(WM_PAINT, 0, 0);
}

void CWnd::OnTimer(UINT_PTR nIDEvent) {
    DefWindowProc(WM_TIMER, nIDEvent, 0);
}

// Returns the handle that was in the slot before, as the WM_SETICON default handling reports it.
HICON CWnd::SetIcon(HICON icon, BOOL bigIcon) {
    return reinterpret_cast<HICON>(
        SendMessage(WM_SETICON, bigIcon ? ICON_BIG : ICON_SMALL, reinterpret_cast<LPARAM>(icon)));
}

BOOL CWnd::IsIconic() const {
    return m_hWnd && m_hWnd->widget && m_hWnd->widget->isMinimized();
}

CMenu* CWnd::GetSystemMenu(BOOL revert) const {
    if (!m_hWnd || m_hWnd->kind != WindowKind::Dialog || !m_hWnd->hasSystemMenu) {
        return nullptr;
    }
    // Reverting discards the changes and gives no menu; a caller wanting the restored one must ask
    // again with FALSE.
    if (revert) {
        AfxResetSystemMenu(*m_hWnd);
        return nullptr;
    }
    // The menu object belongs to the window, so the caller must not delete it.
    return &m_hWnd->systemMenuObject;
}

BOOL CWnd::EnableWindow(BOOL enable) {
    if (!m_hWnd || !m_hWnd->widget) {
        return FALSE;
    }
    // Read before the change, because the result tells the previous state: TRUE if the window was
    // disabled. Qt also counts a widget as disabled while its parent is.
    const bool wasDisabled = !m_hWnd->widget->isEnabled();
    AfxEnableWindow(m_hWnd, enable != FALSE);
    return wasDisabled ? TRUE : FALSE;
}

// The caller must hand the result to ReleaseDC of this same window, which deletes it.
CDC* CWnd::GetDC() {
    if (!m_hWnd || !m_hWnd->widget) {
        return nullptr;
    }
    auto* dc = new CDC();
    dc->m_hDC = AfxOpenDC(m_hWnd, false);
    return dc;
}

int CWnd::ReleaseDC(CDC* dc) {
    if (!dc) {
        return 0;
    }
    if (AfxWindowOf(dc->m_hDC) != m_hWnd) {
        return 0;  // not this window's context: it stays open
    }
    delete dc;  // closes the context
    return 1;
}

BOOL CWnd::UpdateData(BOOL saveAndValidate) {
    assert(m_hWnd && "UpdateData needs the dialog's window");
    if (!m_hWnd) {
        return FALSE;
    }
    // Held locally so that the count is lowered on the window it was raised on, even if m_hWnd
    // changes during the exchange.
    HWND hwnd = m_hWnd;
    CDataExchange exchange(this, saveAndValidate);
    // A count rather than a flag: when a nested exchange ends, SendMessage still drops control
    // notifications for the outer one.
    ++hwnd->exchangeDepth;
    BOOL ok = TRUE;
    try {
        DoDataExchange(&exchange);
    } catch (const CUserException&) {
        // A CUserException ends the exchange early and becomes FALSE; fields exchanged before it
        // keep their new values.
        ok = FALSE;
    } catch (...) {
        // Other exceptions pass through, but the count must drop first, or the controls'
        // notifications would stay ignored.
        --hwnd->exchangeDepth;
        throw;
    }
    --hwnd->exchangeDepth;
    return ok;
}

// A class with nothing to exchange needs no override; UpdateData then gives TRUE.
void CWnd::DoDataExchange(CDataExchange*) {}
