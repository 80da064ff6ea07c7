// SPDX-License-Identifier: GPL-2.0-or-later
#include "CaptureDlg.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "AboutDlg.h"
#include "PictureFit.h"
#include "ShowWnd.h"
#include "imaging/BmpRead.h"
#include "imaging/SnapshotName.h"
#include "platform/ui/DisplayLoss.h"
#include "platform/ui/DrawingTools.h"
#include "platform/ui/Keyboard.h"
#include "platform/ui/TerminationSignals.h"
#include "remote/RemoteControl.h"
#include "resource.h"

namespace {

// Timer 0 drives the frame pipeline at about 33 ticks a second.
constexpr UINT_PTR PIPELINE_TIMER_ID = 0;
constexpr UINT PIPELINE_PERIOD_MS = CCaptureDlg::TICK_PERIOD_MS;
// The nominal time of one tick, as the outputs are told it.
constexpr std::int64_t TICK_PERIOD_NS = std::int64_t(CCaptureDlg::TICK_PERIOD_MS) * 1'000'000;

constexpr int MIN_THRESHOLD = 0;
constexpr int MAX_THRESHOLD = 10000;

// The name the outputs' closing report starts with.
constexpr const char* PROGRAM_NAME = "velmora";

SteadyOptions& TheSteadyOptions() {
    static SteadyOptions options;
    return options;
}

bool IsChecked(CWnd* pButton) {
    return pButton->SendMessage(BM_GETCHECK) != 0;
}

// The start the next dialog takes.
CaptureStart& PendingStart() {
    static CaptureStart start;
    return start;
}

// The mode as a profile and --mode name it.
const char* ModeName(Mode mode) {
    switch (mode) {
        case Mode::BlueTint:
            return "blue";
        case Mode::GreenTint:
            return "green";
        case Mode::Translucent:
            return "translucent";
        case Mode::Mask:
            return "mask";
        case Mode::None:
            break;
    }
    return nullptr;
}

int ModeButton(Mode mode) {
    switch (mode) {
        case Mode::GreenTint:
            return IDC_MODE_GREEN;
        case Mode::Translucent:
            return IDC_MODE_TRANSLUCENT;
        case Mode::BlueTint:
        case Mode::Mask:
        case Mode::None:
            break;
    }
    return IDC_MODE_BLUE;
}

}  // namespace

BEGIN_MESSAGE_MAP(CCaptureDlg, CDialog)
ON_WM_SYSCOMMAND()
ON_WM_HELPINFO()
ON_WM_PAINT()
ON_WM_QUERYDRAGICON()
ON_BN_CLICKED(IDC_RUN, &CCaptureDlg::OnRun)
ON_WM_TIMER()
ON_BN_CLICKED(IDC_STOP, &CCaptureDlg::OnStop)
ON_BN_CLICKED(IDC_SNAPSHOT, &CCaptureDlg::OnSnapshot)
ON_BN_CLICKED(IDC_GET_BACKGROUND, &CCaptureDlg::OnGetBackground)
ON_EN_CHANGE(IDC_THRESHOLD, &CCaptureDlg::OnChangeThreshold)
ON_BN_CLICKED(IDC_MODE_BLUE, &CCaptureDlg::OnModeClicked)
ON_BN_CLICKED(IDC_MODE_GREEN, &CCaptureDlg::OnModeClicked)
ON_BN_CLICKED(IDC_MODE_TRANSLUCENT, &CCaptureDlg::OnModeClicked)
ON_COMMAND(CShowWnd::ID_TOGGLE_MIRROR, &CCaptureDlg::OnToggleMirror)
ON_COMMAND(CCaptureDlg::ID_TOGGLE_MASK_VIEW, &CCaptureDlg::OnToggleMaskView)
END_MESSAGE_MAP()

void CCaptureDlg::SetStart(CaptureStart start) {
    PendingStart() = std::move(start);
}

// The members that OnInitDialog sets are zeroed here as well, so nothing ever holds garbage.
CCaptureDlg::CCaptureDlg(CWnd* pParent)
    : CDialog(IDD_MAIN, pParent),
      m_editThreshold(0),
      m_hIcon(AfxGetApp()->LoadIcon(IDR_MAINFRAME)),
      m_running(0),
      // Made before m_start takes the pending start, so the size is still there to read.
      m_pipeline(PendingStart().size),
      m_pictureRect{},
      m_pictureArea{},
      m_threshold(0),
      m_snapshotTemplate{},
      m_pModeBlue(nullptr),
      m_pModeGreen(nullptr),
      m_pModeTranslucent(nullptr),
      m_pOutput(TakePendingVideoOutput()),
      m_start(std::exchange(PendingStart(), CaptureStart{})),
      m_pRemote(TakePendingRemoteControl()) {
    m_pipeline.SetSteadyOptions(TheSteadyOptions());
}

void CCaptureDlg::SetSteadyOptions(const SteadyOptions& options) {
    TheSteadyOptions() = options;
}

// Every way the dialog ends comes here, so the outputs are finished on each of them.
CCaptureDlg::~CCaptureDlg() {
    SetTerminationHandler({});
    m_pRemote.reset();
    SetDisplayLostHandler({});
    FinishOutputs();
    if (m_black != nullptr) {
        DeleteObject(m_black);
    }
}

int CCaptureDlg::FinishOutputs() {
    if (m_pOutput) {
        m_outputResult = m_pOutput->Finish(&m_pipeline.Output(), stderr, PROGRAM_NAME);
        m_pOutput.reset();
    }
    return m_outputResult;
}

// The display is gone, and with it every window: the capture stops first (its streaming
// threads end before the process does), then the outputs finish with the last picture, as at
// every other ending. Nothing here touches a window.
void CCaptureDlg::OnDisplayLost() {
    const bool hadOutputs = m_pOutput != nullptr;
    m_capture.Stop();
    FinishOutputs();
    std::fprintf(stderr,
                 hadOutputs ? "%s: the display went away; the recordings are finished\n"
                            : "%s: the display went away\n",
                 PROGRAM_NAME);
}

void CCaptureDlg::DoDataExchange(CDataExchange* pDX) {
    CDialog::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_STOP, m_btnStop);
    DDX_Control(pDX, IDC_RUN, m_btnRun);
    DDX_Control(pDX, IDC_PICTURE, m_picture);
    DDX_Text(pDX, IDC_THRESHOLD, m_editThreshold);
    DDV_MinMaxInt(pDX, m_editThreshold, MIN_THRESHOLD, MAX_THRESHOLD);
}

BOOL CCaptureDlg::OnInitDialog() {
    CDialog::OnInitDialog();

    if (CMenu* pSysMenu = GetSystemMenu(FALSE)) {
        CString aboutMenu;
        aboutMenu.LoadString(IDS_ABOUTBOX);
        if (!aboutMenu.IsEmpty()) {
            pSysMenu->AppendMenu(MF_SEPARATOR);
            pSysMenu->AppendMenu(MF_STRING, IDM_ABOUTBOX, aboutMenu);
        }
    }

    SetIcon(m_hIcon, TRUE);
    SetIcon(m_hIcon, FALSE);

    ReadConfiguration();

    // SIGINT, SIGTERM and SIGHUP end the dialog as its cancel command does, from here on: a
    // signal while the device question is open answers it No, and the dialog then ends.
    SetTerminationHandler(
        [this](int) { SendMessage(WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0); });
    // The display going away ends the program too, without its windows.
    SetDisplayLostHandler([this] { OnDisplayLost(); });

    if (m_capture.Open(1, 0) < 1) {
        // No camera: end before the dialog is ever shown or takes input; IDABORT when that is
        // a failure (no device, or binding failed), not the user's No.
        EndDialog(m_capture.OpenFailed() ? IDABORT : IDCANCEL);
        return TRUE;
    }

    m_pipeline.CreateImages();
    m_pipeline.SetTurn(m_start.turn);
    if (m_start.keepBackground && m_start.profile) {
        ReadKeptBackground();
    }
    m_picture.GetClientRect(&m_pictureRect);
    m_picture.GetWindowRect(&m_pictureArea);
    ScreenToClient(&m_pictureArea);

    SetTimer(PIPELINE_TIMER_ID, PIPELINE_PERIOD_MS, nullptr);
    m_running = 1;
    m_btnRun.EnableWindow(FALSE);
    m_btnStop.EnableWindow(TRUE);

    m_pModeBlue = GetDlgItem(IDC_MODE_BLUE);
    m_pModeGreen = GetDlgItem(IDC_MODE_GREEN);
    m_pModeTranslucent = GetDlgItem(IDC_MODE_TRANSLUCENT);
    GetDlgItem(ModeButton(m_start.mode))->SendMessage(BM_SETCHECK, BST_CHECKED);

    m_threshold = m_start.threshold;
    m_editThreshold = m_start.threshold;
    UpdateData(FALSE);
    m_profileThreshold = m_threshold;
    m_profileMode = SelectedMode();
    m_profileMirror = m_start.turn.mirror;

    if (const ShowSettings& show = CShowWnd::Settings(); show.enabled) {
        m_pShowWnd = std::make_unique<CShowWnd>(*this, m_pipeline.Output(), show);
        if (m_pShowWnd->Open(show.screen) != 0) {
            m_pShowWnd.reset();
        }
    }
    // The show window's close box only hides it: the system menu shows it again.
    CString showMenu;
    showMenu.LoadString(IDS_SHOWWINDOW);
    if (CMenu* pSysMenu = GetSystemMenu(FALSE); pSysMenu && m_pShowWnd && !showMenu.IsEmpty()) {
        pSysMenu->AppendMenu(MF_STRING, IDM_SHOWWINDOW, showMenu);
    }
    if (m_pRemote) {
        m_pRemote->Start(*this, MakeRemoteHooks());
    }
    return TRUE;
}

// The show window's full screen and countdown through its own keys (F, Escape, C); the
// recording's state and the source's name for the state reply; the mirror and the steady
// switches.
RemoteHooks CCaptureDlg::MakeRemoteHooks() {
    RemoteHooks hooks;
    hooks.setShowFullScreen = [this](bool on) {
        if (!m_pShowWnd || !m_pShowWnd->GetSafeHwnd()) {
            return -1;
        }
        if (m_pShowWnd->IsFullScreen() != static_cast<BOOL>(on)) {
            m_pShowWnd->SendMessage(WM_KEYDOWN, on ? 'F' : VK_ESCAPE);
        }
        return 0;
    };
    hooks.startCountdown = [this] {
        if (!m_pShowWnd || !m_pShowWnd->GetSafeHwnd()) {
            return -1;
        }
        m_pShowWnd->SendMessage(WM_KEYDOWN, 'C');
        return 0;
    };
    // The mirror through the show window's X, the way that key takes.
    hooks.setMirror = [this](bool on) {
        if (m_pipeline.Turn().mirror != on) {
            SendMessage(WM_COMMAND, CShowWnd::ID_TOGGLE_MIRROR);
        }
        return 0;
    };
    // The steady switches by their option names; a switch turned on takes the value the start
    // gave it, else the steady set's.
    hooks.setSteady = [this](const std::string& name, bool on) {
        SteadyOptions steady = m_pipeline.Steady();
        const SteadyOptions& start = TheSteadyOptions();
        if (name == "clean-mask") {
            steady.cleanMask = on;
        } else if (name == "shadows") {
            steady.shadows = on;
        } else if (name == "gain-compensation") {
            const GainCompensation given =
                start.gain != GainCompensation::Off ? start.gain : STEADY_SET.gain;
            steady.gain = on ? given : GainCompensation::Off;
        } else if (name == "adapt") {
            steady.adaptRate =
                on ? (start.adaptRate > 0 ? start.adaptRate : STEADY_SET.adaptRate) : 0;
        } else {
            return -1;
        }
        m_pipeline.SetSteadyOptions(steady);
        return 0;
    };
    hooks.status = [this] {
        RemoteStatus status;
        status.recording = m_pOutput && m_pOutput->IsRecording();
        status.droppedFrames = m_pOutput ? m_pOutput->DroppedFrames() : 0;
        if (m_capture.GetDeviceCount() > 0) {
            status.source = m_capture.GetDevice(0).friendlyName;
        }
        return status;
    };
    return hooks;
}

void CCaptureDlg::OnSysCommand(UINT nID, LPARAM lParam) {
    if ((nID & 0xFFF0) == IDM_ABOUTBOX) {
        CAboutDlg dlgAbout;
        dlgAbout.DoModal();
    } else if ((nID & 0xFFF0) == IDM_SHOWWINDOW && m_pShowWnd) {
        m_pShowWnd->ShowAgain();
    } else {
        CDialog::OnSysCommand(nID, lParam);
    }
}

// F1 opens the About box, as the system menu's item does.
BOOL CCaptureDlg::OnHelpInfo(HELPINFO* /*pHelpInfo*/) {
    SendMessage(WM_SYSCOMMAND, IDM_ABOUTBOX);
    return TRUE;
}

void CCaptureDlg::OnPaint() {
    if (IsIconic()) {
        CPaintDC dc(this);
        SendMessage(WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc.GetSafeHdc()), 0);
        RECT rect;
        GetClientRect(&rect);
        const int x = (rect.right - rect.left - GetSystemMetrics(SM_CXICON) + 1) / 2;
        const int y = (rect.bottom - rect.top - GetSystemMetrics(SM_CYICON) + 1) / 2;
        dc.DrawIcon(x, y, m_hIcon);
        return;
    }

    CDialog::OnPaint();
    const CDib& outputImage = m_pipeline.Output();
    if (outputImage.GetSizeImage() <= 0) {
        return;
    }
    CDC* pDC = m_picture.GetDC();
    if (pDC == nullptr) {
        return;
    }
    RECT client;
    m_picture.GetClientRect(&client);
    const int clientWidth = client.right - client.left;
    const int clientHeight = client.bottom - client.top;

    const int imageWidth = outputImage.GetWidth();
    const int imageHeight = outputImage.GetHeight();
    if (imageWidth != PICTURE_WIDTH || imageHeight != PICTURE_HEIGHT) {
        PaintFitted(*pDC, client);
        m_picture.ReleaseDC(pDC);
        if (m_pShowWnd) {
            m_pShowWnd->PictureChanged();
        }
        return;
    }
    // The image is bottom-up and the source y counts from its bottom row: taking the rows
    // above (imageHeight - h) shows the top-left w x h part of the picture, copied 1:1 from
    // the frame's top-left corner.
    const int w = imageWidth < clientWidth ? imageWidth : clientWidth;
    int h = 0;
    int sourceY = 0;
    if (clientHeight > imageHeight) {
        h = imageHeight;
        sourceY = 0;
    } else {
        h = clientHeight;
        sourceY = imageHeight - clientHeight;
    }
    StretchDIBits(pDC->GetSafeHdc(), 0, 0, w, h, 0, sourceY, w, h, outputImage.GetBits(),
                  outputImage.GetBitmapInfo(), DIB_RGB_COLORS, SRCCOPY);
    m_picture.ReleaseDC(pDC);
    // The show window follows every paint of the picture.
    if (m_pShowWnd) {
        m_pShowWnd->PictureChanged();
    }
}

// A working picture of another size than the frame's is scaled smoothly into the largest
// rectangle of its aspect, black around it. Only a paint scales it, so a hidden or minimised
// dialog costs the tick nothing.
void CCaptureDlg::PaintFitted(CDC& dc, const RECT& client) {
    const CDib& outputImage = m_pipeline.Output();
    const RECT fit = FitPicture(client, outputImage.GetWidth(), outputImage.GetHeight());
    const RECT bars[] = {
        {client.left, client.top, client.right, fit.top},
        {client.left, fit.bottom, client.right, client.bottom},
        {client.left, fit.top, fit.left, fit.bottom},
        {fit.right, fit.top, client.right, fit.bottom},
    };
    const HDC hdc = dc.GetSafeHdc();
    if (m_black == nullptr) {
        m_black = CreateSolidBrush(RGB(0, 0, 0));
    }
    for (const RECT& bar : bars) {
        if (bar.right > bar.left && bar.bottom > bar.top) {
            FillRect(hdc, &bar, m_black);
        }
    }
    if (fit.right > fit.left && fit.bottom > fit.top) {
        SetStretchBltMode(hdc, HALFTONE);
        StretchDIBits(hdc, fit.left, fit.top, fit.right - fit.left, fit.bottom - fit.top, 0, 0,
                      outputImage.GetWidth(), outputImage.GetHeight(), outputImage.GetBits(),
                      outputImage.GetBitmapInfo(), DIB_RGB_COLORS, SRCCOPY);
    }
}

HCURSOR CCaptureDlg::OnQueryDragIcon() {
    return m_hIcon;
}

void CCaptureDlg::OnRun() {
    if (m_running != 0) {
        return;
    }
    m_running = 1;
    SetTimer(PIPELINE_TIMER_ID, PIPELINE_PERIOD_MS, nullptr);
    m_btnRun.EnableWindow(FALSE);
    m_btnStop.EnableWindow(TRUE);
}

void CCaptureDlg::OnStop() {
    if (m_running == 0) {
        return;
    }
    KillTimer(PIPELINE_TIMER_ID);
    m_running = 0;
    m_btnRun.EnableWindow(TRUE);
    m_btnStop.EnableWindow(FALSE);
}

// A tick of the pipeline; outputs get the picture at every tick, changed or not (a recording
// holds it), and the picture area is repainted. A tick inside another does nothing.
void CCaptureDlg::OnTimer(UINT_PTR nIDEvent) {
    if (m_pipeline.Tick(m_capture, m_maskView ? Mode::Mask : SelectedMode(), m_threshold)) {
        if (m_pOutput) {
            m_pOutput->PushLive(m_pipeline.Output(), TICK_PERIOD_NS);
        }
        InvalidateRect(&m_pictureArea, FALSE);
        KeepGrabbedBackground();
        if (m_pRemote) {
            m_pRemote->NoteTick();
        }
    }
    // A mode checked without a click (arrow keys among the buttons) is written at the next
    // tick.
    WriteBackProfile();
    CDialog::OnTimer(nIDEvent);
}

// The mode lives in the radio buttons only and is read anew at every tick; the first checked
// button wins.
Mode CCaptureDlg::SelectedMode() const {
    if (IsChecked(m_pModeBlue)) {
        return Mode::BlueTint;
    }
    if (IsChecked(m_pModeGreen)) {
        return Mode::GreenTint;
    }
    if (IsChecked(m_pModeTranslucent)) {
        return Mode::Translucent;
    }
    return Mode::None;
}

void CCaptureDlg::OnGetBackground() {
    // --lock-camera: the camera's automatic settings hold still from this background on.
    if (CVideoCapture::GetCameraSettings().lockAtGrab) {
        m_capture.LockCameraSettings(0);
    }
    m_pipeline.GrabBackground(m_capture);
    m_keepBackgroundPending = m_start.keepBackground && m_start.profile;
    KeepGrabbedBackground();
}

// A grab of several frames ends some ticks after it began: the background is kept once it
// is complete, never the one it replaces.
void CCaptureDlg::KeepGrabbedBackground() {
    if (!m_keepBackgroundPending || m_pipeline.GrabbingBackground()) {
        return;
    }
    m_keepBackgroundPending = false;
    // Kept as the camera sees it, so a later start turned otherwise still matches.
    const std::string file = m_start.profile->BackgroundFileName();
    if (m_pipeline.UnturnedBackground().SaveBmp(file.c_str()) != 0) {
        std::fprintf(stderr, "%s: cannot keep the background in %s\n", PROGRAM_NAME, file.c_str());
    }
}

// The next tick paints the other picture.
void CCaptureDlg::OnToggleMaskView() {
    m_maskView = !m_maskView;
}

void CCaptureDlg::ReadKeptBackground() {
    const std::string file = m_start.profile->BackgroundFileName();
    if (::access(file.c_str(), F_OK) != 0) {
        return;  // nothing kept yet
    }
    CDib kept;
    const PictureSize size = m_pipeline.Size();
    if (ReadBmp24(file.c_str(), size.width, size.height, kept) != 0) {
        std::fprintf(stderr, "%s: the kept background %s does not read; it is ignored\n",
                     PROGRAM_NAME, file.c_str());
        return;
    }
    m_pipeline.SetBackground(kept);
}

void CCaptureDlg::OnToggleMirror() {
    PictureTurn turn = m_pipeline.Turn();
    turn.mirror = !turn.mirror;
    m_pipeline.SetTurn(turn);
    WriteBackProfile();
}

void CCaptureDlg::OnModeClicked() {
    WriteBackProfile();
}

void CCaptureDlg::WriteBackProfile() {
    if (!m_start.profile) {
        return;
    }
    const Mode mode = SelectedMode();
    const bool mirror = m_pipeline.Turn().mirror;
    bool changed = false;
    if (m_threshold != m_profileThreshold) {
        m_start.profile->Set("threshold", std::to_string(m_threshold));
        changed = true;
    }
    if (mode != m_profileMode && mode != Mode::None) {
        m_start.profile->Set("mode", ModeName(mode));
        changed = true;
    }
    if (mirror != m_profileMirror) {
        m_start.profile->SetSwitch("mirror", mirror);
        changed = true;
    }
    if (!changed) {
        return;
    }
    m_profileThreshold = m_threshold;
    m_profileMode = mode == Mode::None ? m_profileMode : mode;
    m_profileMirror = mirror;
    // A failed write is said once; the profile keeps the change, and the next change's write
    // takes it along.
    if (m_start.profile->Write() != 0) {
        std::fprintf(stderr, "%s: cannot write the profile %s\n", PROGRAM_NAME,
                     m_start.profile->FileName().c_str());
    }
}

// With the show window the operator learns how a snapshot went: its title names the file, and
// a file that could not be written is named on standard error.
void CCaptureDlg::OnSnapshot() {
    const int number = m_pipeline.NextSnapshotNumber();
    const bool saved = m_pipeline.SaveSnapshot(m_snapshotTemplate) == 0;
    if (m_pShowWnd) {
        std::string name = FormatDibName(m_snapshotTemplate, number);
        if (!saved) {
            if (name.empty()) {
                name = m_snapshotTemplate;
                std::fprintf(stderr, "%s: snapshot not saved: no file name from template %s\n",
                             PROGRAM_NAME, name.c_str());
            } else {
                std::fprintf(stderr, "%s: snapshot not saved: cannot write %s\n", PROGRAM_NAME,
                             name.c_str());
            }
        }
        m_pShowWnd->SnapshotResult(saved, name);
    }
}

// The template is the first word of velmora.cfg in the current directory, read as "%s\n"
// reads it and cut to 255 characters; without a file or a word the built-in one is used, so
// snapshots work out of the box. Only a regular file counts: a FIFO, a device or a folder of
// that name is no file, and the open never waits for a writer.
void CCaptureDlg::ReadConfiguration() {
    static_assert(SNAPSHOT_TEMPLATE_SIZE == 256, "the scan width below is 255");
    bool haveWord = false;
    const int fd = ::open("velmora.cfg", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st {};
    if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        // The stream takes over the descriptor; a regular file never blocks a read.
        if (std::FILE* fp = ::fdopen(fd, "r")) {
            haveWord = std::fscanf(fp, "%255s\n", m_snapshotTemplate) == 1;
            std::fclose(fp);
        } else {
            ::close(fd);
        }
    } else if (fd >= 0) {
        ::close(fd);
    }
    if (!haveWord) {
        std::strcpy(m_snapshotTemplate, DEFAULT_SNAPSHOT_TEMPLATE);
    }
    // The snapshot button says nothing on stage; a template under which no snapshot could be
    // saved is told to the operator once, by the rules every save applies.
    std::string error;
    if (CheckSnapshotTemplate(m_snapshotTemplate, 0, error) != 0) {
        std::fprintf(stderr, "velmora: snapshot template %s: %s\n", m_snapshotTemplate,
                     error.c_str());
    }
}

// Every change of the box's text is applied at once when it reads as a valid threshold; the
// load exchange then rewrites the box in plain decimal form (or puts the last integer back).
void CCaptureDlg::OnChangeThreshold() {
    if (UpdateData(TRUE)) {
        m_threshold = m_editThreshold;
    }
    UpdateData(FALSE);
    WriteBackProfile();
}

void CCaptureDlg::OnCancel() {
    // The show window goes with the dialog (the object stays: this may run in its key handler).
    if (m_pShowWnd) {
        m_pShowWnd->DestroyWindow();
    }
    CDialog::OnCancel();
}
