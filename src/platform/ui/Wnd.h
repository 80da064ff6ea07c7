// SPDX-License-Identifier: GPL-2.0-or-later
// CWnd: a window of the program as its code sees it. A CWnd object is bound to at most one
// window (m_hWnd); the framework owns the window itself and clears m_hWnd when the window goes.
// Messages reach the object's message map through SendMessage, and what the map does not take
// gets the window's default handling.
#pragma once

#include "platform/WinTypes.h"
#include "platform/ui/CmdTarget.h"

class CDC;
class CMenu;
class CDataExchange;

class CWnd : public CCmdTarget {
public:
    CWnd() = default;
    ~CWnd() override;

    HWND m_hWnd = nullptr;

    HWND GetSafeHwnd() const { return m_hWnd; }

    // The child control with this id of a dialog: the object bound to it by DDX_Control, or a
    // framework-owned object valid as long as the window; nullptr when there is none.
    CWnd* GetDlgItem(int id) const;

    // The client area: left and top 0, right and bottom the width and height in pixels.
    void GetClientRect(RECT* rect) const;
    // The whole window, frame included, in screen coordinates.
    void GetWindowRect(RECT* rect) const;
    // A rectangle in screen coordinates to this window's client coordinates.
    void ScreenToClient(RECT* rect) const;

    // Marks the rectangle (the whole client area for nullptr) for repainting.
    BOOL InvalidateRect(const RECT* rect, BOOL erase = TRUE);

    // Starts (or restarts) the window's timer id; WM_TIMER with the id follows every elapseMs
    // while the window exists. No timer procedure is supported: pass nullptr. Returns nonzero
    // on success.
    UINT_PTR SetTimer(UINT_PTR id, UINT elapseMs, void* timerProc);
    BOOL KillTimer(UINT_PTR id);

    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);

    // Sets the big (TRUE) or small (FALSE) icon; returns the previous one.
    HICON SetIcon(HICON icon, BOOL bigIcon);
    BOOL IsIconic() const;

    // The window's system menu, owned by the window; nullptr when it has none or for revert.
    CMenu* GetSystemMenu(BOOL revert) const;

    // Returns nonzero when the window was disabled before the call.
    BOOL EnableWindow(BOOL enable = TRUE);

    // A device context for the client area, to be handed back with ReleaseDC.
    CDC* GetDC();
    int ReleaseDC(CDC* dc);

    // Dialog data exchange: loads the controls (FALSE) or saves and validates them (TRUE).
    // Returns FALSE when validation failed.
    BOOL UpdateData(BOOL saveAndValidate = TRUE);
    virtual void DoDataExchange(CDataExchange* pDX);

protected:
    // The platform's default handling: timers do nothing, paint validates the window, SC_CLOSE
    // closes it (a dialog's close is its cancel command).
    void OnSysCommand(UINT nID, LPARAM lParam);
    void OnPaint();
    void OnTimer(UINT_PTR nIDEvent);

    // The default handling of the message being handled.
    LRESULT Default();

    // The framework's hook for messages no map entry took.
    virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);

    DECLARE_MESSAGE_MAP()

private:
    friend struct HWND__;
};
