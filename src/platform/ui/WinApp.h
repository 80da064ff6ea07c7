// SPDX-License-Identifier: GPL-2.0-or-later
// CWinApp: the one application object, and the program's start.
#pragma once

#include "platform/WinTypes.h"
#include "platform/ui/CmdTarget.h"
#include "platform/ui/Resource.h"

class CWnd;

inline constexpr UINT ID_HELP = 0xE146;

class CWinApp : public CCmdTarget {
public:
    // The one application object registers itself here (and unregisters on destruction).
    // Without a name, the application is named after the executable's file name without its
    // extension.
    explicit CWinApp(const char* appName = nullptr);
    ~CWinApp() override;

    virtual BOOL InitInstance();
    // Called once as the program ends, after InitInstance and the framework's loop if it ran;
    // the result is the program's exit status (0 here).
    virtual int ExitInstance();

    CWnd* m_pMainWnd = nullptr;

    // The icon resource id, decoded once and kept for the program's life; nullptr if missing.
    HICON LoadIcon(UINT id) const;

    // Help: the program has none, so this shows nothing.
    void OnHelp();

    // The application's name (UTF-8): the caption of the framework's message boxes.
    const char* GetAppName() const;

    DECLARE_MESSAGE_MAP()

private:
    const char* m_pszAppName;
};

CWinApp* AfxGetApp();

// Harmless on this platform: kept for the program's start-up sequence.
void AfxEnableControlContainer();
BOOL Enable3dControlsStatic();

// Creates the Qt application, maps the dialog fonts, loads Qt's Japanese translations, hands
// the resources to the framework and runs InitInstance of the application object. Returns the
// exit status: what the application object's ExitInstance gives.
int AfxWinMain(int argc, char** argv, const CResourceTable& resources);

// The application's name: the application object's, else the executable's file name without
// its extension (UTF-8).
const char* AfxGetAppName();
