// SPDX-License-Identifier: GPL-2.0-or-later
// CPopupWnd: a top-level window of the program's own beside its dialogs, such as a picture
// shown on a second screen. It is created without caption or border (WS_POPUP), can cover a
// whole monitor (full screen) or become an ordinary framed, resizable window, and delivers
// its paints, key presses, size changes, timers and the display's changes as messages to the
// derived class's message map.
//
// An owner given at creation keeps the window usable while the owner runs modally, and the
// window goes when its owner's window goes. The derived class paints all of the client area:
// nothing erases it first.
#pragma once

#include "platform/WinTypes.h"
#include "platform/ui/Monitors.h"
#include "platform/ui/Wnd.h"

inline constexpr UINT WM_SIZE = 0x0005;
inline constexpr UINT WM_DISPLAYCHANGE = 0x007E;
inline constexpr UINT WM_KEYDOWN = 0x0100;

inline constexpr int SW_HIDE = 0;
inline constexpr int SW_SHOW = 5;

class CPopupWnd : public CWnd {
public:
    CPopupWnd() = default;
    ~CPopupWnd() override;
    CPopupWnd(const CPopupWnd&) = delete;
    CPopupWnd& operator=(const CPopupWnd&) = delete;

    // Creates the window hidden, borderless, at rect (virtual-screen coordinates), with a
    // title for the window list. A monitor given is the screen the window is made on before
    // it is first shown (on X11 each X screen is a display of its own, which a window can only
    // be made on, not moved to). Returns FALSE when it has a window already or no application
    // runs.
    BOOL CreatePopup(const char* titleUtf8, const RECT& rect, CWnd* owner,
                     HMONITOR monitor = nullptr);
    // Destroys the window; its timers go with it. TRUE when there was one.
    BOOL DestroyWindow();

    BOOL ShowWindow(int showCommand);
    // Gives the window the keyboard focus and raises it.
    BOOL SetForegroundWindow();

    // Full screen on the monitor: no frame, the monitor's whole rectangle, above panels.
    BOOL SetFullScreen(HMONITOR monitor);
    // An ordinary window with the platform's frame, resizable, its client area at rect.
    BOOL SetWindowed(const RECT& rect);
    BOOL IsFullScreen() const;

    // The window's rectangle in virtual-screen coordinates (without the platform's frame).
    void GetWindowRect(RECT* rect) const;

    // Hides (FALSE) or shows (TRUE) the mouse pointer while it is over the window.
    void ShowCursorOverWindow(BOOL show);

    // Paints the part of the window marked for repainting now, rather than when the message
    // loop comes to it.
    BOOL UpdateWindow();

protected:
    // WM_CLOSE (the frame's close box) destroys the window unless the derived class's map
    // takes it; WM_PAINT validates it.
    LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

    DECLARE_MESSAGE_MAP()

private:
    HWND__* m_pWindow = nullptr;  // owned; the same as m_hWnd while the window exists
};

// The key-down, size, close and display-change messages with their typed handlers:
//   void OnKeyDown(UINT nChar, UINT nRepCnt, UINT nFlags)   nChar: the virtual-key code
//   void OnSize(UINT nType, int cx, int cy)                 the new client size
//   void OnClose()                                          the close box, Alt+F4
//   void OnDisplayChange()                                  a screen came, went or changed
#define ON_WM_KEYDOWN()                                                                     \
    {WM_KEYDOWN, 0, 0, 0, [](CCmdTarget* target, WPARAM wParam, LPARAM lParam) -> LRESULT { \
         static_cast<ThisClass*>(target)->OnKeyDown(static_cast<UINT>(wParam),              \
                                                    static_cast<UINT>(lParam & 0xFFFF),     \
                                                    static_cast<UINT>(lParam >> 16));       \
         return 0;                                                                          \
     }},

#define ON_WM_SIZE()                                                                         \
    {WM_SIZE, 0, 0, 0, [](CCmdTarget* target, WPARAM wParam, LPARAM lParam) -> LRESULT {     \
         static_cast<ThisClass*>(target)->OnSize(static_cast<UINT>(wParam),                  \
                                                 static_cast<int>(lParam & 0xFFFF),          \
                                                 static_cast<int>((lParam >> 16) & 0xFFFF)); \
         return 0;                                                                           \
     }},

#define ON_WM_CLOSE()                                                       \
    {WM_CLOSE, 0, 0, 0, [](CCmdTarget* target, WPARAM, LPARAM) -> LRESULT { \
         static_cast<ThisClass*>(target)->OnClose();                        \
         return 0;                                                          \
     }},

#define ON_WM_DISPLAYCHANGE()                                                       \
    {WM_DISPLAYCHANGE, 0, 0, 0, [](CCmdTarget* target, WPARAM, LPARAM) -> LRESULT { \
         static_cast<ThisClass*>(target)->OnDisplayChange();                        \
         return 0;                                                                  \
     }},
