// CCaptureDlg: Velmora's main window. A modal dialog built from IDD_MAIN that opens the camera
// when it initialises, ticks its frame pipeline on timer 0 every 30 ms and paints the composite
// into its picture frame; its buttons start and stop the ticks, grab a new background and save
// snapshots, its box sets the threshold and its radio buttons choose the mode.
#pragma once

#include <memory>

#include "FramePipeline.h"
#include "capture/VideoCapture.h"
#include "output/VideoOutput.h"
#include "platform/ui/Afx.h"

class CShowWnd;
class CRemoteControl;
struct RemoteHooks;

class CCaptureDlg : public CDialog {
public:
    explicit CCaptureDlg(CWnd* pParent = nullptr);
    ~CCaptureDlg() override;

    CCaptureDlg(const CCaptureDlg&) = delete;
    CCaptureDlg& operator=(const CCaptureDlg&) = delete;

    // The template capacity: 255 characters and the terminating zero.
    static constexpr int SNAPSHOT_TEMPLATE_SIZE = 256;
    // The template used when velmora.cfg is missing or holds no word.
    static constexpr const char* DEFAULT_SNAPSHOT_TEMPLATE = "snap%03d.bmp";
    // Size of the picture the dialog shows: its pipeline's output.
    static constexpr int PICTURE_WIDTH = CFramePipeline::PICTURE_WIDTH;
    static constexpr int PICTURE_HEIGHT = CFramePipeline::PICTURE_HEIGHT;
    // Time between two ticks of the frame pipeline.
    static constexpr int TICK_PERIOD_MS = 30;

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    void OnCancel() override;

    void OnSysCommand(UINT nID, LPARAM lParam);
    void OnPaint();
    HCURSOR OnQueryDragIcon();
    void OnRun();
    void OnStop();
    void OnChangeThreshold();
    void OnTimer(UINT_PTR nIDEvent);
    void OnGetBackground();
    void OnSnapshot();
    void ReadConfiguration();
    // The mode the radio buttons select.
    Mode SelectedMode() const;

    DECLARE_MESSAGE_MAP()

    CButton m_btnStop;
    CButton m_btnRun;
    CStatic m_picture;
    int m_editThreshold;
    HICON m_hIcon;
    CVideoCapture m_capture;
    int m_running;
    // Every frame's way to the picture: the output image painted, shown, recorded and saved.
    CFramePipeline m_pipeline;
    RECT m_pictureRect;
    // The picture frame in the dialog's client coordinates: what a tick repaints.
    RECT m_pictureArea;
    int m_threshold;
    char m_snapshotTemplate[SNAPSHOT_TEMPLATE_SIZE];
    CWnd* m_pModeBlue;
    CWnd* m_pModeGreen;
    CWnd* m_pModeTranslucent;
    // The show window of --show, or none.
    std::unique_ptr<CShowWnd> m_pShowWnd;
    // The recordings and sinks every tick's output image goes to (none without --record and
    // --output); taken over from main at construction, finished when the dialog is destroyed.
    std::unique_ptr<CVideoOutput> m_pOutput;
    // The Open Sound Control remote of --osc, or none; taken over from main at construction.
    std::unique_ptr<CRemoteControl> m_pRemote;
    // What the remote reaches beyond the dialog's controls.
    RemoteHooks MakeRemoteHooks();
};
