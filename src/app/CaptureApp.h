// SPDX-License-Identifier: GPL-2.0-or-later
// CCaptureApp: the application object. The framework calls InitInstance once at start; it runs
// the capture dialog as the one main window and ends the program when that dialog closes.
#pragma once

#include "platform/ui/Afx.h"

class CCaptureApp : public CWinApp {
public:
    CCaptureApp();
    ~CCaptureApp() override;

    BOOL InitInstance() override;
    // 1 when the dialog ended because capture could not start (no device, or binding failed)
    // or could not be shown, or when an output failed during the show; 0 when the user ended
    // it or declined every device.
    int ExitInstance() override;

    DECLARE_MESSAGE_MAP()

private:
    int m_exitCode = 0;
};

// The one application object; it registers itself with the framework when constructed.
extern CCaptureApp theApp;
