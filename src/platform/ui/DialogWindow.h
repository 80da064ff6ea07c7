// SPDX-License-Identifier: GPL-2.0-or-later
// The framework's side of a window: what an HWND names. Private to the framework (includes
// Qt). A dialog's HWND__ owns its widget tree and the HWND__s of its controls; a control's
// widget is a child of the dialog's widget. CWnd objects only point here.
#pragma once

#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QRegion>
#include <QWidget>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/WinTypes.h"
#include "platform/ui/Menu.h"
#include "platform/ui/Resource.h"

class CWnd;
class CDialog;
class QMenu;

struct HMENU__ {
    struct Item {
        UINT flags;
        UINT_PTR id;
        std::string text;  // UTF-8; empty for a separator
    };
    std::vector<Item> items;
};

struct HICON__ {
    QImage big;    // 32x32, premultiplied ARGB
    QImage small;  // 16x16, premultiplied ARGB
};

enum class WindowKind {
    Dialog,
    PushButton,
    AutoRadioButton,
    GroupBox,
    Text,
    Icon,
    Frame,
    Edit,
    Other
};

struct HWND__ {
    HWND__() = default;
    HWND__(const HWND__&) = delete;
    HWND__& operator=(const HWND__&) = delete;

    QPointer<QWidget> widget;
    CWnd* wnd = nullptr;           // the object messages go to
    std::unique_ptr<CWnd> ownWnd;  // the framework's object for a control nothing is bound to
    HWND dialog = nullptr;         // the dialog the window belongs to (itself for a dialog)
    int id = 0;
    DWORD style = 0;
    WindowKind kind = WindowKind::Other;

    // Timers: the program's id -> Qt's timer id.
    std::map<UINT_PTR, int> timers;

    // Drawing made outside the window's own paint: kept and shown over the window's own look
    // at each of its paints (allocated on first use).
    QImage surface;
    // The part of the surface that pictures were copied into: opaque pixels only, shown
    // without blending. Drawing over opaque pixels keeps them opaque, so the part only grows
    // until the surface is made anew.
    QRegion surfaceOpaque;

    // Dialogs only: the parts invalidated without erasing (InvalidateRect with bErase FALSE)
    // since the last paint on screen. That paint leaves their background as the screen shows
    // it, as a Windows paint does without WM_ERASEBKGND, and erases everything else.
    QRegion keepBackground;

    // Set while the window's paintEvent runs: the region being painted, and the painter that
    // device contexts opened during the paint share (created on first use).
    bool painting = false;
    QRegion paintRegion;
    std::unique_ptr<QPainter> paintPainter;
    // Dialogs: set while a paint runs that only frames' kept surfaces show, put on screen
    // straight from the surfaces (see AfxInvalidateKeepingBackground); device contexts of the
    // dialog itself draw nothing then, since the frames' pictures cover the parts painted. The
    // region of the next such paint, asked for and not yet run.
    bool paintingDirectly = false;
    QRegion directRegion;
    // Dialogs: what such paints put on screen since Qt last painted there. Qt's backing store
    // still holds older pixels there, which an expose of the window would show: it repaints
    // them first.
    QRegion notInBackingStore;
    bool watchesExposes = false;

    // Dialogs only.
    std::vector<std::unique_ptr<HWND__>> controls;  // template order
    std::unique_ptr<QWidget> ownedWidget;           // the dialog's top-level widget
    int baseUnitX = 0, baseUnitY = 0;
    HICON bigIcon = nullptr, smallIcon = nullptr;
    bool hasSystemMenu = false;
    HMENU__ systemMenu;
    CMenu systemMenuObject;
    QPointer<QMenu> systemMenuPopup;
    int exchangeDepth = 0;  // control notifications are ignored while above 0
    // The disabled control that keeps the focus while the dialog's widget holds Qt's focus.
    HWND disabledFocus = nullptr;
};

// The default items of a dialog's system menu.
void AfxResetSystemMenu(HWND__& dialog);

// Builds a dialog's window from its template: the widget tree, one HWND__ per control, the
// font and its base units. owner may be nullptr. Does not show it.
std::unique_ptr<HWND__> AfxCreateDialogWindow(const DialogTemplate& dlgTemplate, CDialog* dialog,
                                              HWND owner);

// Unbinds every object from the dialog's windows and deletes the widget tree.
void AfxDestroyDialogWindow(std::unique_ptr<HWND__> dialog);

// The control of a dialog with this id (the first one for a repeated id); nullptr if none.
HWND AfxFindControl(HWND dialog, int id);

// Texts of edit controls, buttons and statics (UTF-8).
std::string AfxGetWindowText(HWND hwnd);
void AfxSetWindowText(HWND hwnd, const std::string& utf8);

// Check state of a button; setting an auto radio button checked unchecks the other auto radio
// buttons of its group.
bool AfxIsChecked(HWND hwnd);
void AfxSetChecked(HWND hwnd, bool checked);

// Focus to the window; an edit control gets its whole text selected.
void AfxFocusControl(HWND hwnd, bool selectAll);

// The control of the dialog that has the focus (a disabled control keeps it), or nullptr.
HWND AfxFocusedControl(HWND dialog);

// Enables or disables the window; a control disabled while it has the focus keeps it.
void AfxEnableWindow(HWND hwnd, bool enable);

// Opens the dialog's system menu popup at a global position.
void AfxShowSystemMenu(HWND dialog, const QPoint& globalPos);

// The client area's offset inside the widget and its size.
QRect AfxClientRect(HWND hwnd);

// Invalidates the dialog's area (client coordinates of its widget) without erasing: the area
// keeps what the screen shows until its paint. When it lies in a frame whose kept surface
// covers it and can be put on screen directly, the paint runs soon without Qt's repaint: its
// WM_PAINT, then the frames' surfaces go straight to the screen. Otherwise Qt repaints it.
void AfxInvalidateKeepingBackground(HWND dialog, const QRect& area);

// The widget's hooks, called from every framework widget's event handlers.
void AfxWidgetPaint(HWND hwnd, QWidget* widget, const QRegion& region);
bool AfxWidgetTimer(HWND hwnd, int qtTimerId);

// The icon of the resource table's entry, decoded once; nullptr if missing or unreadable.
HICON AfxLoadIcon(UINT id);

// The innermost dialog whose modal loop runs, or nullptr.
CDialog* AfxActiveModalDialog();
