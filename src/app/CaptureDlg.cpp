#include "CaptureDlg.h"

#include <cstdio>

#include "AboutDlg.h"
#include "ShowWnd.h"
#include "platform/ui/TerminationSignals.h"
#include "resource.h"

namespace {

// Timer 0 drives the frame pipeline at about 33 ticks a second.
constexpr UINT_PTR PIPELINE_TIMER_ID = 0;
constexpr UINT PIPELINE_PERIOD_MS = CCaptureDlg::TICK_PERIOD_MS;

constexpr int INITIAL_THRESHOLD = 200;
constexpr int MIN_THRESHOLD = 0;
constexpr int MAX_THRESHOLD = 10000;

// The name the outputs' closing report starts with.
constexpr const char* PROGRAM_NAME = "velmora";

}  // namespace

BEGIN_MESSAGE_MAP(CCaptureDlg, CDialog)
ON_WM_SYSCOMMAND()
ON_WM_PAINT()
ON_WM_QUERYDRAGICON()
ON_BN_CLICKED(IDC_RUN, &CCaptureDlg::OnRun)
ON_WM_TIMER()
ON_BN_CLICKED(IDC_STOP, &CCaptureDlg::OnStop)
ON_BN_CLICKED(IDC_SNAPSHOT, &CCaptureDlg::OnSnapshot)
ON_BN_CLICKED(IDC_GET_BACKGROUND, &CCaptureDlg::OnGetBackground)
ON_EN_CHANGE(IDC_THRESHOLD, &CCaptureDlg::OnChangeThreshold)
END_MESSAGE_MAP()

// The members that OnInitDialog sets are zeroed here as well, so nothing ever holds garbage.
CCaptureDlg::CCaptureDlg(CWnd* pParent)
    : CDialog(IDD_MAIN, pParent),
      m_editThreshold(0),
      m_hIcon(AfxGetApp()->LoadIcon(IDR_MAINFRAME)),
      m_running(0),
      m_pictureRect{},
      m_pictureArea{},
      m_threshold(0),
      m_snapshotTemplate{},
      m_pModeBlue(nullptr),
      m_pModeGreen(nullptr),
      m_pModeTranslucent(nullptr),
      m_pOutput(TakePendingVideoOutput()) {}

// Every way the dialog ends comes here, so the outputs are finished on each of them.
CCaptureDlg::~CCaptureDlg() {
    SetTerminationHandler({});
    if (m_pOutput) {
        m_pOutput->Finish(&m_outputImage, stderr, PROGRAM_NAME);
    }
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

    if (m_capture.Open(1, 0) < 1) {
        // No camera: end before the dialog is ever shown or takes input; IDABORT when that is
        // a failure (no device, or binding failed), not the user's No.
        EndDialog(m_capture.OpenFailed() ? IDABORT : IDCANCEL);
        return TRUE;
    }

    m_outputImage.Create(PICTURE_WIDTH, PICTURE_HEIGHT);
    m_backgroundImage.Create(PICTURE_WIDTH, PICTURE_HEIGHT);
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
    m_pModeBlue->SendMessage(BM_SETCHECK, BST_CHECKED);

    m_threshold = INITIAL_THRESHOLD;
    m_editThreshold = INITIAL_THRESHOLD;
    UpdateData(FALSE);

    if (const ShowSettings& show = CShowWnd::Settings(); show.enabled) {
        m_pShowWnd = std::make_unique<CShowWnd>(*this, m_outputImage, show.scaling);
        if (m_pShowWnd->Open(show.screen) != 0) {
            m_pShowWnd.reset();
        }
    }
    return TRUE;
}

void CCaptureDlg::OnSysCommand(UINT nID, LPARAM lParam) {
    if ((nID & 0xFFF0) == IDM_ABOUTBOX) {
        CAboutDlg dlgAbout;
        dlgAbout.DoModal();
    } else {
        CDialog::OnSysCommand(nID, lParam);
    }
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
    if (m_outputImage.GetSizeImage() <= 0) {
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

    // The image is bottom-up and the source y counts from its bottom row: taking the rows
    // above (imageHeight - h) shows the top-left w x h part of the picture, copied 1:1 from
    // the frame's top-left corner.
    const int imageWidth = m_outputImage.GetWidth();
    const int imageHeight = m_outputImage.GetHeight();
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
    StretchDIBits(pDC->GetSafeHdc(), 0, 0, w, h, 0, sourceY, w, h, m_outputImage.GetBits(),
                  m_outputImage.GetBitmapInfo(), DIB_RGB_COLORS, SRCCOPY);
    m_picture.ReleaseDC(pDC);
    // The show window follows every paint of the picture.
    if (m_pShowWnd) {
        m_pShowWnd->PictureChanged();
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

// Every change of the box's text is applied at once when it reads as a valid threshold; the
// load exchange then rewrites the box in plain decimal form (or puts the last integer back).
void CCaptureDlg::OnChangeThreshold() {
    if (UpdateData(TRUE)) {
        m_threshold = m_editThreshold;
    }
    UpdateData(FALSE);
}

void CCaptureDlg::OnCancel() {
    // The show window goes with the dialog (the object stays: this may run in its key handler).
    if (m_pShowWnd) {
        m_pShowWnd->DestroyWindow();
    }
    CDialog::OnCancel();
}
