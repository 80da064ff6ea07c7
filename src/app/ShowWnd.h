// CShowWnd: the show window. It shows the capture dialog's output picture full screen on a
// screen of its own (a projector, a large screen), scaled to the largest 4:3 rectangle that
// fits and centred on black, and takes the keys of a performance. Every key acts through the
// dialog's own controls (a click of a button, a check of a radio button, a new text in the
// threshold box), so the dialog always shows the true state and keeps its own rules.
//
// The dialog asks for a repaint whenever it paints its picture; the window paints whatever
// the output image holds then, so a stopped picture stays as it was.
#pragma once

#include <string>

#include "imaging/Dib.h"
#include "platform/ui/Afx.h"
#include "platform/ui/DrawingTools.h"
#include "platform/ui/PopupWnd.h"

enum class ShowScaling { Smooth, Pixels };

// What the command line asked for: the process's one setting, read by the capture dialog.
struct ShowSettings {
    bool enabled = false;
    std::string screen;  // a number or name (see FindShowScreen); empty: the default screen
    ShowScaling scaling = ShowScaling::Smooth;
};

class CShowWnd : public CPopupWnd {
public:
    CShowWnd(CDialog& dialog, const CDib& picture, ShowScaling scaling);
    ~CShowWnd() override;

    // The command X sends the dialog: the mirror on or off.
    static constexpr UINT ID_TOGGLE_MIRROR = 0xE140;

    static void SetSettings(const ShowSettings& settings);
    static const ShowSettings& Settings();

    // Opens the window full screen on the screen that screenName gives (a number from
    // --list-screens or a screen's name; empty: the last screen), the key list shown for its
    // first seconds. -1 when there is no such screen or no window could be made.
    int Open(const std::string& screenName);

    // The dialog painted a new picture: repaint the picture's rectangle (the bars and the
    // overlays outside it stay as they are).
    void PictureChanged();

    // The largest 4:3 rectangle that fits the client rectangle, centred.
    static RECT PictureRect(const RECT& client);

    // How long the countdown of C runs before the background is grabbed, and how long the
    // key list stays after the window opens.
    static constexpr UINT COUNTDOWN_STEP_MS = 1000;
    static constexpr int COUNTDOWN_FROM = 3;
    static constexpr UINT HELP_AT_START_MS = 5000;
    static constexpr UINT THRESHOLD_SHOWN_MS = 1500;
    static constexpr UINT SNAPSHOT_FLASH_MS = 250;

    // The overlays showing now: the countdown's number (0 when none), the key list, the
    // threshold, the snapshot's flash.
    int CountdownShown() const { return m_countdown; }
    bool HelpShown() const { return m_helpShown; }
    bool ThresholdShown() const { return m_thresholdShown; }
    bool FlashShown() const { return m_flashShown; }

protected:
    void OnPaint();
    void OnKeyDown(UINT nChar, UINT nRepCnt, UINT nFlags);
    void OnTimer(UINT_PTR nIDEvent);
    void OnDisplayChange();

    DECLARE_MESSAGE_MAP()

private:
    void ClickDialogButton(int id);
    void StepThreshold(int delta);
    void StartCountdown();
    void ToggleFullScreen();
    void LeaveFullScreen();
    void ShowOverlay(bool& shown, UINT_PTR timerId, UINT ms);
    void PaintOverlays(HDC hdc, const RECT& client, const RECT& picture);
    void MakeFonts(int pictureHeight);

    CDialog& m_dialog;
    const CDib& m_picture;
    ShowScaling m_scaling;
    // The screen asked for, found again by its name when the display changes.
    std::string m_screenName;
    RECT m_screenRect = {};

    int m_countdown = 0;
    bool m_helpShown = false;
    bool m_thresholdShown = false;
    bool m_flashShown = false;

    HBRUSH m_black = nullptr;
    HBRUSH m_white = nullptr;
    HBRUSH m_panel = nullptr;
    HFONT m_countdownFont = nullptr;
    HFONT m_textFont = nullptr;
    int m_fontsForHeight = 0;
};
