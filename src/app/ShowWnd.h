// SPDX-License-Identifier: GPL-2.0-or-later
// CShowWnd: the show window. It shows the capture dialog's output picture full screen on a
// screen of its own (a projector, a large screen), scaled to the largest rectangle of its own
// aspect that fits (4:3 for 320x240; 1:1 when it is the screen's size) and centred on black, and
// takes the keys of a performance. Every key acts through the dialog's own controls (a click of a
// button, a check of a radio button, a new text in the threshold box), so the dialog always shows
// the true state and keeps its own rules.
//
// The dialog asks for a repaint whenever it paints its picture; the window paints whatever
// the output image holds then, so a stopped picture stays as it was.
//
// The audience sees the shadow play and nothing else unless asked: what the operator needs to
// know (the threshold, the mode, the recordings, the last snapshot) is the dialog's title, and
// the show window's own title while it is framed. The key list shows only when asked for (H,
// F1). With the overlays setting the key list shows for the first seconds and a threshold
// change shows on the picture, for a single screen where the dialog is out of sight.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "imaging/Dib.h"
#include "platform/ui/Afx.h"
#include "platform/ui/DrawingTools.h"
#include "platform/ui/MemoryDC.h"
#include "platform/ui/PopupWnd.h"

enum class ShowScaling { Smooth, Pixels };

// What the command line asked for: the process's one setting, read by the capture dialog.
struct ShowSettings {
    bool enabled = false;
    std::string screen;  // a number or name (see FindShowScreen); empty: the default screen
    ShowScaling scaling = ShowScaling::Smooth;
    bool overlays = false;                // the key list at start and the threshold on the picture
    std::vector<std::string> recordings;  // the files being recorded, for the operator's title
};

class CShowWnd : public CPopupWnd {
public:
    CShowWnd(CDialog& dialog, const CDib& picture, const ShowSettings& settings);
    ~CShowWnd() override;

    // The command X sends the dialog: the mirror on or off.
    static constexpr UINT ID_TOGGLE_MIRROR = 0xE140;

    static void SetSettings(const ShowSettings& settings);
    static const ShowSettings& Settings();

    // Opens the window full screen on the screen that screenName gives (a number from
    // --list-screens or a screen's name; empty: the last screen), made on that screen before
    // it is first shown; with the overlays the key list shows for its first seconds. -1 when
    // there is no such screen or no window could be made.
    int Open(const std::string& screenName);

    // Shows the window again after its close box hid it, and gives it the keyboard.
    void ShowAgain();

    // The dialog saved (saved) or failed to save a snapshot to fileName (the template when no
    // name could be made of it): the operator's title says so, and after S the edge flashes,
    // red for a failure.
    void SnapshotResult(bool saved, const std::string& fileName);

    // The operator's line: "閾値 250 · blue · REC show.webm · snap000.bmp saved" (the
    // recordings and the last snapshot only when there are any, the snapshot for a few
    // seconds).
    std::string Status() const;
    // Puts the status into the dialog's title and, while the window is framed, its own.
    void UpdateTitles();

    // The dialog painted a new picture: repaint the picture's rectangle (the bars and the
    // overlays outside it stay as they are).
    void PictureChanged();

    // The largest 4:3 rectangle that fits the client rectangle, centred.
    static RECT PictureRect(const RECT& client);
    // The picture (width x height) at the largest whole factor that fits the client rectangle,
    // centred; the largest of its aspect (FitPicture) when not even one pixel per pixel fits.
    static RECT PixelsRect(const RECT& client, int width, int height);

    // How long the countdown of C runs before the background is grabbed, and how long the
    // key list stays after the window opens (with the overlays).
    static constexpr UINT COUNTDOWN_STEP_MS = 1000;
    static constexpr int COUNTDOWN_FROM = 3;
    static constexpr UINT HELP_AT_START_MS = 5000;
    static constexpr UINT THRESHOLD_SHOWN_MS = 1500;
    static constexpr UINT SNAPSHOT_FLASH_MS = 250;
    // The cue at the countdown's end: the empty scene was taken.
    static constexpr UINT TAKEN_CUE_MS = 500;
    // How long the last snapshot stays in the operator's title, and how often the titles
    // follow changes made in the dialog.
    static constexpr UINT SNAPSHOT_TITLE_MS = 5000;
    static constexpr UINT TITLE_PERIOD_MS = 250;

    // The overlays showing now: the countdown's number (0 when none), the key list, the
    // threshold, the snapshot's flash (and whether it is the red one of a failure), the cue
    // that the countdown took the background.
    int CountdownShown() const { return m_countdown; }
    bool HelpShown() const { return m_helpShown; }
    bool ThresholdShown() const { return m_thresholdShown; }
    bool FlashShown() const { return m_flashShown; }
    bool FailureFlash() const { return m_flashShown && !m_lastSnapshotSaved; }
    bool TakenShown() const { return m_takenShown; }
    // How many times an overlay's text was laid out and drawn: once when what it says, the
    // picture's rectangle or the window changes, not at every paint.
    int OverlayDrawings() const { return m_overlayDrawings; }

protected:
    void OnPaint();
    void OnKeyDown(UINT nChar, UINT nRepCnt, UINT nFlags);
    void OnTimer(UINT_PTR nIDEvent);
    void OnDisplayChange();
    void OnClose();

    DECLARE_MESSAGE_MAP()

private:
    void ClickDialogButton(int id);
    void StepThreshold(int delta);
    void StartCountdown();
    void CancelCountdown();
    void ToggleFullScreen();
    void LeaveFullScreen();
    void ShowOverlay(bool& shown, UINT_PTR timerId, UINT ms);
    // The countdown, the threshold and the key list are each drawn once into a kept picture
    // and laid over the show's picture at each paint; drawn again when their key (what they
    // say and where) changes.
    struct KeptOverlay {
        std::string key;
        CMemoryDC image;
    };
    void PaintOverlays(HDC hdc, const RECT& client, const RECT& picture);
    // layout gives the overlay's rectangle (measured on the window's context), draw draws it;
    // both only when the key changed.
    void PaintKept(HDC hdc, KeptOverlay& kept, const std::string& key, const RECT& client,
                   const std::function<RECT(HDC)>& layout, const std::function<void(HDC)>& draw);
    RECT CountdownBox(HDC hdc, const RECT& client, const RECT& picture, int unit) const;
    void DrawCountdown(HDC hdc, const RECT& picture, int unit) const;
    RECT ThresholdPanel(HDC hdc, const RECT& client, const RECT& picture, int unit,
                        const std::string& text) const;
    void DrawThreshold(HDC hdc, const RECT& client, const RECT& picture, int unit,
                       const std::string& text) const;
    RECT KeyListPanel(HDC hdc, const RECT& client, const RECT& picture, int unit, RECT* keys,
                      RECT* actions) const;
    void DrawKeyList(HDC hdc, const RECT& client, const RECT& picture, int unit) const;
    void PaintEdge(HDC hdc, const RECT& picture, int thickness, HBRUSH brush);
    RECT ShownRect(const RECT& client) const;
    void MakeFonts(int pictureHeight);

    CDialog& m_dialog;
    const CDib& m_picture;
    ShowScaling m_scaling;
    bool m_overlays;
    std::vector<std::string> m_recordings;
    // The screen asked for, found again by its name when the display changes.
    std::string m_screenName;
    RECT m_screenRect = {};

    int m_countdown = 0;
    bool m_helpShown = false;
    bool m_thresholdShown = false;
    bool m_flashShown = false;
    bool m_takenShown = false;
    // The last snapshot, while the title shows it.
    bool m_lastSnapshotSaved = true;
    std::string m_lastSnapshot;
    // The titles as last set, so that they are set only when they change.
    std::string m_dialogTitle;
    std::string m_ownTitle;

    HBRUSH m_black = nullptr;
    HBRUSH m_white = nullptr;
    HBRUSH m_panel = nullptr;
    HBRUSH m_red = nullptr;
    HBRUSH m_green = nullptr;
    HFONT m_countdownFont = nullptr;
    HFONT m_textFont = nullptr;
    int m_fontsForHeight = 0;
    KeptOverlay m_countdownImage;
    KeptOverlay m_thresholdImage;
    KeptOverlay m_keyListImage;
    int m_overlayDrawings = 0;
};
