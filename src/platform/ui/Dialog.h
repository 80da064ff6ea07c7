// SPDX-License-Identifier: GPL-2.0-or-later
// CDialog: a modal dialog built from a dialog template of the resource table.
#pragma once

#include "platform/WinTypes.h"
#include "platform/ui/Wnd.h"

class CDialog : public CWnd {
public:
    explicit CDialog(UINT templateId, CWnd* parent = nullptr);
    ~CDialog() override;

    // Builds the dialog, sends WM_INITDIALOG, shows it unless it ended during its
    // initialisation, runs its modal loop and returns the result given to EndDialog; -1 when
    // the dialog could not be created (no template).
    virtual INT_PTR DoModal();

    // The base runs UpdateData(FALSE) and returns TRUE (the framework then gives the focus to
    // the first control that takes Tab).
    virtual BOOL OnInitDialog();

    // Ends the modal loop with the result; the window is destroyed when DoModal returns.
    void EndDialog(int result);

    // Converts a rectangle in this dialog's dialog units to pixels.
    void MapDialogRect(RECT* rect) const;

protected:
    // The OK command: a save exchange and, when it succeeds, EndDialog(IDOK).
    virtual void OnOK();
    // The cancel command: EndDialog(IDCANCEL).
    virtual void OnCancel();

    LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

    DECLARE_MESSAGE_MAP()

private:
    UINT m_nIDTemplate;
    CWnd* m_pParentWnd;
    int m_nModalResult = -1;
    bool m_bEnded = false;
    bool m_bInModalLoop = false;
    void* m_pModalLoop = nullptr;  // the running loop, owned by DoModal

    friend struct HWND__;
};
