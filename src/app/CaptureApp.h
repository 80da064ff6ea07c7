// CCaptureApp: the application object. The framework calls InitInstance once at start; it runs
// the capture dialog as the one main window and ends the program when that dialog closes.
#pragma once

#include "platform/ui/Afx.h"

class CCaptureApp : public CWinApp {
public:
    CCaptureApp();
    ~CCaptureApp() override;

    BOOL InitInstance() override;

    DECLARE_MESSAGE_MAP()
};

// The one application object; it registers itself with the framework when constructed.
extern CCaptureApp theApp;
