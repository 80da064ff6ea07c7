// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/ui/WinApp.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QTranslator>
#include <cassert>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <system_error>

#include "platform/ui/ApplicationSetup.h"
#include "platform/ui/DialogFont.h"
#include "platform/ui/DialogWindow.h"
#include "platform/ui/DisplayCheck.h"
#include "platform/ui/DisplayLoss.h"
#include "platform/ui/IconDecoder.h"
#include "platform/ui/Wnd.h"

namespace {

// The string id of an application title in the string table.
constexpr UINT APP_TITLE_STRING_ID = 57344;

// The pointer starts as null without depending on the order of static construction, so a global
// application object can register before main.
CWinApp*& TheApp() {
    static CWinApp* app = nullptr;
    return app;
}

// The executable's file name without its extension, like a Windows module name.
const std::string& ExecutableName() {
    static const std::string name = [] {
        std::error_code error;
        std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
        if (error || path.empty()) {
            path = program_invocation_name;
        }
        // stem drops the directory and the last extension only: "/opt/a.b.c" gives "a.b".
        return path.stem().string();
    }();
    return name;
}

// An exact square match wins; otherwise the widest image is scaled, the first one on a tie. From
// images 16 and 48 wide, side 16 returns the first as it is and side 32 shrinks the second.
QImage IconImageOfSize(const std::vector<QImage>& images, int side) {
    const QImage* best = nullptr;
    for (const QImage& image : images) {
        if (image.width() == side && image.height() == side) {
            return image;
        }
        if (!best || image.width() > best->width()) {
            best = &image;
        }
    }
    if (!best) {
        return {};
    }
    return best->scaled(side, side, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

}  // namespace

BEGIN_MESSAGE_MAP(CWinApp, CCmdTarget)
END_MESSAGE_MAP()

CWinApp::CWinApp(const char* appName) : m_pszAppName(appName) {
    assert(!TheApp() && "there is one application object");
    TheApp() = this;
}

CWinApp::~CWinApp() {
    // Only the registered object clears the pointer.
    if (TheApp() == this) {
        TheApp() = nullptr;
    }
}

BOOL CWinApp::InitInstance() {
    return TRUE;
}

int CWinApp::ExitInstance() {
    return 0;
}

HICON CWinApp::LoadIcon(UINT id) const {
    return AfxLoadIcon(id);
}

void CWinApp::OnHelp() {}

const char* CWinApp::GetAppName() const {
    if (m_pszAppName) {
        return m_pszAppName;
    }
    if (const StringResource* title = AfxFindString(APP_TITLE_STRING_ID); title && title->text) {
        return title->text;
    }
    return ExecutableName().c_str();
}

CWinApp* AfxGetApp() {
    return TheApp();
}

const char* AfxGetAppName() {
    return TheApp() ? TheApp()->GetAppName() : ExecutableName().c_str();
}

void AfxEnableControlContainer() {}

BOOL Enable3dControlsStatic() {
    return TRUE;
}

HICON AfxLoadIcon(UINT id) {
    // Icons stay for the program's life, as the platform's shared icons do.
    static std::map<const IconResource*, std::unique_ptr<HICON__>> cache;
    const IconResource* resource = AfxFindIcon(id);
    if (!resource) {
        return nullptr;
    }
    // The key is the address of the resource entry, so an equal id in another table gets its own
    // icon. The cache owns the handle; callers must not delete it.
    auto& slot = cache[resource];
    if (!slot) {
        const std::vector<QImage> images = AfxDecodeIco(resource->icoBytes, resource->icoSize);
        if (images.empty()) {
            // The look-up above has already inserted an empty slot. Erasing it leaves only decoded
            // icons in the cache, and slot must not be used afterwards.
            cache.erase(resource);
            return nullptr;
        }
        slot = std::make_unique<HICON__>();
        slot->big = IconImageOfSize(images, 32);
        slot->small = IconImageOfSize(images, 16);
    }
    return slot.get();
}

void AfxSetUpApplication() {
    assert(qApp);
    QCoreApplication::setApplicationName(QString::fromUtf8(ExecutableName()));
    AfxMapDialogFonts();
    static bool translated = false;
    if (!translated) {
        auto* translator = new QTranslator(qApp);
        if (translator->load(QStringLiteral("qtbase_ja"),
                             QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
            QCoreApplication::installTranslator(translator);
        } else {
            delete translator;
        }
        // Set even when loading failed, so repeated set-up calls neither try again nor install a
        // second translator.
        translated = true;
    }
}

int AfxWinMain(int argc, char** argv, const CResourceTable& resources) {
    AfxSetResourceTable(&resources);
    // Qt aborts the process when its display cannot be opened: say so plainly and fail.
    if (const std::string problem = AfxDisplayProblem(); !problem.empty()) {
        std::fprintf(stderr, "%s: %s\n", ExecutableName().c_str(), problem.c_str());
        return 1;
    }
    int qtArgc = argc;
    QApplication application(qtArgc, argv);
    AfxSetUpApplication();
    // Qt ends the process when the display goes away: the program's handler, if it sets one,
    // runs first (see DisplayLoss.h).
    CDisplayLossWatch displayLoss;
    CWinApp* app = AfxGetApp();
    assert(app && "the program defines its application object");
    if (!app) {
        return 1;
    }
    // InitInstance runs the program; TRUE asks for the framework's own loop, which runs as
    // long as the main window has a window.
    if (app->InitInstance() && app->m_pMainWnd && app->m_pMainWnd->m_hWnd) {
        QApplication::exec();
    }
    return app->ExitInstance();
}
