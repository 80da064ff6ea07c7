// SPDX-License-Identifier: GPL-2.0-or-later
// CCaptureDlg: Velmora's main window. A modal dialog built from IDD_MAIN that opens the camera
// when it initialises, ticks its frame pipeline on timer 0 every 30 ms and paints the composite
// into its picture frame; its buttons start and stop the ticks, grab a new background and save
// snapshots, its box sets the threshold and its radio buttons choose the mode.
#pragma once

#include <memory>

#include "FramePipeline.h"
#include "Profile.h"
#include "capture/VideoCapture.h"
#include "output/VideoOutput.h"
#include "platform/ui/Afx.h"
#include "platform/ui/DrawingTools.h"

class CShowWnd;
class CRemoteControl;
struct RemoteHooks;

// How the live dialog starts: the defaults, or what the command line and a show's profile ask.
struct CaptureStart {
    int threshold = 200;
    Mode mode = Mode::BlueTint;
    PictureTurn turn;
    // The show's profile, where the threshold, the mode and the mirror are written back as they
    // change; none without --profile.
    std::unique_ptr<CProfile> profile;
    // The empty scene is kept with the profile: read back at start, written at every grab.
    bool keepBackground = false;
    // The working size of the dialog's frame pipeline (--size).
    PictureSize size;
};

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
    // Size of the picture the dialog shows without --size: its pipeline's output. The picture
    // frame is this size; a picture of another size is shown scaled to fit it.
    static constexpr int PICTURE_WIDTH = CFramePipeline::PICTURE_WIDTH;
    static constexpr int PICTURE_HEIGHT = CFramePipeline::PICTURE_HEIGHT;
    // Time between two ticks of the frame pipeline.
    static constexpr int TICK_PERIOD_MS = 30;
    // The command (WM_COMMAND) that shows the figure mask instead of the mode's picture, and
    // the mode's picture again: in the picture, the show window and the outputs alike.
    static constexpr int ID_TOGGLE_MASK_VIEW = 0x8100;

    // The steady options of the command line, for every dialog made after the call.
    static void SetSteadyOptions(const SteadyOptions& options);
    bool MaskViewShown() const { return m_maskView; }

    // The start of the next dialog made (taken by its constructor; later ones start as
    // always).
    static void SetStart(CaptureStart start);

    // Finishes the outputs once the dialog has ended (the destructor does when nobody has):
    // -1 when one of them failed at any time, 0 otherwise.
    int FinishOutputs();

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    void OnCancel() override;

    void OnSysCommand(UINT nID, LPARAM lParam);
    BOOL OnHelpInfo(HELPINFO* pHelpInfo);
    void OnPaint();
    // Paints a picture of another size than the frame's, scaled to fit the frame's client.
    void PaintFitted(CDC& dc, const RECT& client);
    HCURSOR OnQueryDragIcon();
    void OnRun();
    void OnStop();
    void OnChangeThreshold();
    void OnTimer(UINT_PTR nIDEvent);
    void OnGetBackground();
    void OnSnapshot();
    void OnToggleMaskView();
    void ReadConfiguration();
    // The mode the radio buttons select.
    Mode SelectedMode() const;
    // The display went away: the process ends without returning here (see DisplayLoss.h).
    void OnDisplayLost();
    // The show window's X: the mirror on or off.
    void OnToggleMirror();
    // A click on a mode button.
    void OnModeClicked();
    // Writes the live settings that changed since the last write to the profile, if any.
    void WriteBackProfile();
    // The kept empty scene of the profile becomes the background, when there is one that reads.
    void ReadKeptBackground();
    // Keeps the background with the profile once a grab asked to keep it is complete.
    void KeepGrabbedBackground();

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
    // --output); taken over from main at construction, finished by FinishOutputs.
    std::unique_ptr<CVideoOutput> m_pOutput;
    // How this dialog started; its profile is the one written back to.
    CaptureStart m_start;
    // The live settings as the profile last held them.
    int m_profileThreshold = 0;
    Mode m_profileMode = Mode::None;
    bool m_profileMirror = false;
    // A grab whose background goes to the profile once it is complete.
    bool m_keepBackgroundPending = false;
    // The bars around a working picture of another aspect, made at its first paint.
    HBRUSH m_black = nullptr;
    // The mask view (ID_TOGGLE_MASK_VIEW) is on.
    bool m_maskView = false;
    // What finishing the outputs gave: 0, or -1 when one failed.
    int m_outputResult = 0;
    // The Open Sound Control remote of --osc, or none; taken over from main at construction.
    std::unique_ptr<CRemoteControl> m_pRemote;
    // What the remote reaches beyond the dialog's controls.
    RemoteHooks MakeRemoteHooks();
};
