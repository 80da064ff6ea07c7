// SPDX-License-Identifier: GPL-2.0-or-later
#include "CaptureApp.h"

#include "CaptureDlg.h"

BEGIN_MESSAGE_MAP(CCaptureApp, CWinApp)
ON_COMMAND(ID_HELP, &CWinApp::OnHelp)
END_MESSAGE_MAP()

// No application name: the framework names the program after its executable file.
CCaptureApp::CCaptureApp() : CWinApp(nullptr) {}

CCaptureApp::~CCaptureApp() = default;

CCaptureApp theApp;

// Runs the capture dialog modally; however it ends, the program ends: FALSE tells the
// framework not to enter a message loop of its own. The dialog's result only decides the
// exit status: IDABORT is its word that capture could not start; an output that failed
// during the show fails the program too.
BOOL CCaptureApp::InitInstance() {
    AfxEnableControlContainer();
    Enable3dControlsStatic();

    CCaptureDlg dlg;
    m_pMainWnd = &dlg;
    const INT_PTR result = dlg.DoModal();
    const bool outputFailed = dlg.FinishOutputs() != 0;
    m_pMainWnd = nullptr;
    m_exitCode = result == IDABORT || result < 0 || outputFailed ? 1 : 0;
    return FALSE;
}

int CCaptureApp::ExitInstance() {
    return m_exitCode;
}
