// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/ui/Dialog.h"

#include <QApplication>
#include <QEventLoop>
#include <cassert>
#include <vector>

#include "platform/ui/DialogUnits.h"
#include "platform/ui/DialogWindow.h"
#include "platform/ui/Resource.h"
#include "platform/ui/Styles.h"
#include "platform/ui/WinApp.h"

namespace {

// The dialogs whose modal loop runs, innermost last.
std::vector<CDialog*>& ModalStack() {
    // A function-local static is built at first use. DoModal pushes and pops it, so nested dialogs
    // leave in reverse order and the last entry is the one taking input.
    static std::vector<CDialog*> stack;
    return stack;
}

// The first enabled, visible control that takes Tab.
HWND FirstTabStop(HWND dialog) {
    for (const auto& control : dialog->controls) {
        // DoModal calls this before the dialog is shown, when isVisible() would be false for every
        // control; isVisibleTo asks whether the control would appear once the dialog does.
        if ((control->style & WS_TABSTOP) && control->widget && control->widget->isEnabled() &&
            control->widget->isVisibleTo(dialog->widget)) {
            return control.get();
        }
    }
    return nullptr;
}

}  // namespace

CDialog* AfxActiveModalDialog() {
    return ModalStack().empty() ? nullptr : ModalStack().back();
}

BEGIN_MESSAGE_MAP(CDialog, CWnd)
ON_COMMAND(IDOK, &CDialog::OnOK)
ON_COMMAND(IDCANCEL, &CDialog::OnCancel)
END_MESSAGE_MAP()

CDialog::CDialog(UINT templateId, CWnd* parent) : m_nIDTemplate(templateId), m_pParentWnd(parent) {}

CDialog::~CDialog() {
    assert(!m_bInModalLoop && "a dialog destroyed while it runs");
}

INT_PTR CDialog::DoModal() {
    assert(qApp && "DoModal needs the application (AfxWinMain)");
    assert(!m_hWnd && "DoModal of a dialog that already has a window");
    const DialogTemplate* dlgTemplate = AfxFindDialogTemplate(m_nIDTemplate);
    if (!qApp || m_hWnd || !dlgTemplate) {
        return -1;
    }
    // A dialog without a parent is owned by the main window, when there is one.
    CWnd* owner = m_pParentWnd;
    if (!owner) {
        CWinApp* app = AfxGetApp();
        // A dialog that is itself the main window must not become its own owner, and a main window
        // without a handle cannot own anything.
        if (app && app->m_pMainWnd != this && app->m_pMainWnd && app->m_pMainWnd->m_hWnd) {
            owner = app->m_pMainWnd;
        }
    }
    std::unique_ptr<HWND__> window =
        AfxCreateDialogWindow(*dlgTemplate, this, owner ? owner->m_hWnd : nullptr);
    // The handle has to be in place before WM_INITDIALOG is sent, since handlers reach the
    // controls through it. The result starts at -1 and stays so unless EndDialog runs.
    m_hWnd = window.get();
    m_bEnded = false;
    m_nModalResult = -1;
    m_bInModalLoop = true;
    ModalStack().push_back(this);

    const LRESULT defaultFocus = SendMessage(WM_INITDIALOG, 0, 0);
    if (!m_bEnded) {
        // A zero result from OnInitDialog means the handler placed the focus itself, so it is left
        // alone.
        if (defaultFocus) {
            AfxFocusControl(FirstTabStop(m_hWnd), true);
        }
        QWidget* widget = m_hWnd->widget;
        widget->show();
        widget->activateWindow();
        QEventLoop loop;
        m_pModalLoop = &loop;
        // Showing and activating can run handlers that call EndDialog. An exit() requested before
        // exec() is forgotten when the loop starts, so without this second test the hidden dialog
        // would wait forever.
        if (!m_bEnded) {
            loop.exec(QEventLoop::DialogExec);
        }
        m_pModalLoop = nullptr;
    }

    ModalStack().pop_back();
    m_bInModalLoop = false;
    AfxDestroyDialogWindow(std::move(window));
    m_hWnd = nullptr;
    return m_nModalResult;
}

BOOL CDialog::OnInitDialog() {
    UpdateData(FALSE);
    return TRUE;
}

void CDialog::EndDialog(int result) {
    assert(m_hWnd && "EndDialog of a dialog without a window");
    m_nModalResult = result;
    // Before the loop exists this flag alone carries the request, and DoModal tests it. The window
    // is only hidden here, so the calling handler can still read its controls.
    m_bEnded = true;
    if (m_hWnd && m_hWnd->widget) {
        m_hWnd->widget->hide();
    }
    if (m_pModalLoop) {
        static_cast<QEventLoop*>(m_pModalLoop)->exit(0);
    }
}

void CDialog::MapDialogRect(RECT* rect) const {
    assert(rect && m_hWnd);
    if (!rect || !m_hWnd) {
        return;
    }
    // Edges are converted separately, so a width may differ from its own conversion: with a base
    // unit of 6, left 1 and right 2 become 2 and 3, one pixel apart, while a width of 1 converts
    // to 2.
    const DialogBaseUnits units{m_hWnd->baseUnitX, m_hWnd->baseUnitY};
    *rect =
        RECT{DialogUnitsToPixelsX(rect->left, units), DialogUnitsToPixelsY(rect->top, units),
             DialogUnitsToPixelsX(rect->right, units), DialogUnitsToPixelsY(rect->bottom, units)};
}

void CDialog::OnOK() {
    if (!UpdateData(TRUE)) {
        return;  // the exchange has shown its message; the dialog stays open
    }
    EndDialog(IDOK);
}

void CDialog::OnCancel() {
    EndDialog(IDCANCEL);
}

LRESULT CDialog::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG:
            return OnInitDialog();
        case WM_CLOSE:
            // Closing a dialog is its cancel command.
            SendMessage(WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
            return 0;
        default:
            return CWnd::DefWindowProc(message, wParam, lParam);
    }
}
