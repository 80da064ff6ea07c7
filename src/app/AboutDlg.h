// SPDX-License-Identifier: GPL-2.0-or-later
// CAboutDlg: the About box that the main dialog's system menu opens: the icon, the version line
// and the maker's notice, closed by OK, Escape or the close box.
#pragma once

#include "platform/ui/Afx.h"

class CAboutDlg : public CDialog {
public:
    CAboutDlg();
    ~CAboutDlg() override;

protected:
    void DoDataExchange(CDataExchange* pDX) override;

    DECLARE_MESSAGE_MAP()
};
