#include "CaptureApp.h"

#include "CaptureDlg.h"

BEGIN_MESSAGE_MAP(CCaptureApp, CWinApp)
ON_COMMAND(ID_HELP, &CWinApp::OnHelp)
END_MESSAGE_MAP()

// No application name: the framework names the program after its executable file.
CCaptureApp::CCaptureApp() : CWinApp(nullptr) {}

CCaptureApp::~CCaptureApp() = default;

CCaptureApp theApp;

// Runs the capture dialog modally; however it ends, the program ends, so its result is not
// looked at and FALSE tells the framework not to enter a message loop of its own.
BOOL CCaptureApp::InitInstance() {
    AfxEnableControlContainer();
    Enable3dControlsStatic();

    CCaptureDlg dlg;
    m_pMainWnd = &dlg;
    dlg.DoModal();
    m_pMainWnd = nullptr;
    return FALSE;
}
