// SPDX-License-Identifier: GPL-2.0-or-later
#include "ShowWnd.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "CaptureDlg.h"
#include "PictureFit.h"
#include "ShowScreens.h"
#include "platform/ui/DialogItems.h"
#include "platform/ui/Keyboard.h"
#include "resource.h"

namespace {

// Shows the dialog's picture in a popup window on a chosen screen, centred between black bars,
// with overlays drawn on top. Keys become button clicks, commands and text changes in the dialog,
// which holds the threshold and the mode; titles and overlays read them back from its controls. An
// overlay is a flag that ShowOverlay or a key sets and OnTimer clears, and OnPaint draws whatever
// the flags say at that moment. Overlay images are kept under a text key, so that each is drawn
// anew only when its content or place changes.
constexpr UINT_PTR TIMER_COUNTDOWN = 1;
constexpr UINT_PTR TIMER_HELP = 2;
constexpr UINT_PTR TIMER_THRESHOLD = 3;
constexpr UINT_PTR TIMER_FLASH = 4;
constexpr UINT_PTR TIMER_ACTIVATE = 5;
constexpr UINT_PTR TIMER_TAKEN = 6;
constexpr UINT_PTR TIMER_TITLES = 7;
constexpr UINT_PTR TIMER_SNAPSHOT_TITLE = 8;
constexpr UINT ACTIVATE_AFTER_MS = 300;

constexpr int MIN_THRESHOLD = 0;
constexpr int MAX_THRESHOLD = 10000;
constexpr int THRESHOLD_STEP = 50;
constexpr int THRESHOLD_PAGE = 500;

// The key list: key names and what they do, line by line.
constexpr const char* HELP_KEYS =
    "Space\nB\nC\nS\n1  2  3\nM\nUp  Down\nPgUp  PgDn\nX\nF  F11\nEsc\nH  F1\nCtrl+Q";
// Keys and actions are drawn as two separate text blocks side by side, so line n here has to
// belong to line n of HELP_KEYS. A line added to one of them alone shifts every pair after it.
constexpr const char* HELP_ACTIONS =
    "run / stop\nbackground now\nbackground after 3, 2, 1\nsnapshot\nblue, green, "
    "translucent\nmask / picture\nthreshold +50 / -50\nthreshold +500 / -500\nmirror on / off\n"
    "full screen / "
    "window\nleave full "
    "screen\nthese keys\nquit";

constexpr const char* PROGRAM_TITLE = "Velmora";
constexpr const char* SHOW_TITLE = "Velmora — show";
constexpr const char* TITLE_DASH = " — ";
constexpr const char* STATUS_SEPARATOR = " · ";

// The object is made on the first call and is the same one afterwards, so what SetSettings stores
// is what later calls of Settings return.
ShowSettings& TheSettings() {
    static ShowSettings settings;
    return settings;
}

int Width(const RECT& r) {
    return r.right - r.left;
}

int Height(const RECT& r) {
    return r.bottom - r.top;
}

bool SameRect(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// A framed window of the picture's aspect (4:3 without a picture) on the screen, two thirds of
// its height, centred.
RECT WindowedRect(const RECT& screen, const CDib& picture) {
    const bool sized = picture.GetSizeImage() > 0;
    // On a 1920x1080 screen the height is 720, and a 4:3 picture gives a width of 960. With the
    // screen's origin at 1280,0 the window goes to 1760,180. The product is taken in 64 bits so
    // that a large height times a large width cannot overflow.
    const int height = Height(screen) * 2 / 3;
    const int width = static_cast<int>(std::int64_t{height} * (sized ? picture.GetWidth() : 4) /
                                       (sized ? picture.GetHeight() : 3));
    const int left = screen.left + (Width(screen) - width) / 2;
    const int top = screen.top + (Height(screen) - height) / 2;
    return RECT{left, top, left + width, top + height};
}

}  // namespace

BEGIN_MESSAGE_MAP(CShowWnd, CPopupWnd)
ON_WM_PAINT()
ON_WM_KEYDOWN()
ON_WM_TIMER()
ON_WM_DISPLAYCHANGE()
ON_WM_CLOSE()
END_MESSAGE_MAP()

CShowWnd::CShowWnd(CDialog& dialog, const CDib& picture, const ShowSettings& settings)
    : m_dialog(dialog),
      m_picture(picture),
      m_scaling(settings.scaling),
      m_overlays(settings.overlays),
      m_recordings(settings.recordings),
      m_black(CreateSolidBrush(RGB(0, 0, 0))),
      m_white(CreateSolidBrush(RGB(255, 255, 255))),
      m_panel(CreateSolidBrush(RGB(24, 24, 24))),
      m_red(CreateSolidBrush(RGB(255, 0, 0))),
      m_green(CreateSolidBrush(RGB(0, 200, 0))) {}

// The window goes first, because painting uses the brushes and fonts deleted after it.
CShowWnd::~CShowWnd() {
    DestroyWindow();
    DeleteObject(m_black);
    DeleteObject(m_white);
    DeleteObject(m_panel);
    DeleteObject(m_red);
    DeleteObject(m_green);
    DeleteObject(m_countdownFont);
    DeleteObject(m_textFont);
}

void CShowWnd::SetSettings(const ShowSettings& settings) {
    TheSettings() = settings;
}

const ShowSettings& CShowWnd::Settings() {
    return TheSettings();
}

// Returns 0 once the window is up, or -1 when no screen matches or the window cannot be created;
// in both failures no timer has been started.
int CShowWnd::Open(const std::string& screenName) {
    const std::vector<ShowScreen> screens = ListShowScreens();
    const int index = FindShowScreen(screens, screenName);
    if (index < 0) {
        return -1;
    }
    const ShowScreen& screen = screens[index];
    // The listed name and the rectangle are kept so that OnDisplayChange can recognise this screen
    // after the display's layout has changed.
    m_screenName = screen.name;
    m_screenRect = screen.rect;
    if (!CreatePopup(SHOW_TITLE, screen.rect, &m_dialog, screen.monitor)) {
        return -1;
    }
    // Full screen is set before the window is shown, so it does not first appear in another state.
    SetFullScreen(screen.monitor);
    ShowCursorOverWindow(FALSE);
    ShowWindow(SW_SHOW);
    // Without overlays the key list does not come up by itself, but the H key still shows it.
    if (m_overlays) {
        ShowOverlay(m_helpShown, TIMER_HELP, HELP_AT_START_MS);
    }
    UpdateTitles();
    // The dialog's controls can change without a key passing through this window, so a repeating
    // timer refreshes the titles as well.
    SetTimer(TIMER_TITLES, TITLE_PERIOD_MS, nullptr);
    // The dialog is shown and activated after its initialisation: take the keyboard once
    // both windows are on the screen.
    SetTimer(TIMER_ACTIVATE, ACTIVATE_AFTER_MS, nullptr);
    return 0;
}

// The counterpart of OnClose, which hides the window without destroying it. Nothing happens when
// no window exists.
void CShowWnd::ShowAgain() {
    if (!GetSafeHwnd()) {
        return;
    }
    ShowWindow(SW_SHOW);
    SetForegroundWindow();
}

// The outcome picks the colour of the snapshot frame in PaintOverlays, and the file name joins the
// titles until TIMER_SNAPSHOT_TITLE clears it. A further snapshot within that time restarts the
// timer, so the newer name gets its full period.
void CShowWnd::SnapshotResult(bool saved, const std::string& fileName) {
    m_lastSnapshotSaved = saved;
    m_lastSnapshot = fileName;
    if (GetSafeHwnd()) {
        SetTimer(TIMER_SNAPSHOT_TITLE, SNAPSHOT_TITLE_MS, nullptr);
    }
    UpdateTitles();
}

// Builds the text from the dialog's controls on each call, for example "閾値 500 · blue · REC a.avi,
// b.avi · shot.bmp saved". Parts that do not apply are left out together with their separator.
std::string CShowWnd::Status() const {
    const HWND dialog = m_dialog.GetSafeHwnd();
    BOOL valid = FALSE;
    // GetDlgItemInt returns 0 for text that is not a number, so valid is what tells a real 0 from
    // an unreadable box, shown as "?".
    const int threshold = static_cast<int>(GetDlgItemInt(dialog, IDC_THRESHOLD, &valid, TRUE));
    std::string status = "閾値 " + (valid ? std::to_string(threshold) : std::string("?"));
    const struct {
        int id;
        const char* name;
    } modes[] = {
        {IDC_MODE_BLUE, "blue"}, {IDC_MODE_GREEN, "green"}, {IDC_MODE_TRANSLUCENT, "translucent"}};
    for (const auto& mode : modes) {
        CWnd* button = m_dialog.GetDlgItem(mode.id);
        if (button && button->SendMessage(BM_GETCHECK) == BST_CHECKED) {
            status += STATUS_SEPARATOR;
            status += mode.name;
            break;
        }
    }
    if (!m_recordings.empty()) {
        status += STATUS_SEPARATOR;
        status += "REC";
        for (std::size_t i = 0; i < m_recordings.size(); ++i) {
            status += (i == 0 ? " " : ", ") + m_recordings[i];
        }
    }
    if (!m_lastSnapshot.empty()) {
        status +=
            STATUS_SEPARATOR + m_lastSnapshot + (m_lastSnapshotSaved ? " saved" : " NOT saved");
    }
    return status;
}

void CShowWnd::UpdateTitles() {
    if (!GetSafeHwnd()) {
        return;
    }
    const std::string status = Status();
    const std::string dialogTitle = PROGRAM_TITLE + std::string(TITLE_DASH) + status;
    const std::string ownTitle = IsFullScreen()
                                     ? std::string(SHOW_TITLE)
                                     : SHOW_TITLE + std::string(STATUS_SEPARATOR) + status;
    // Each title is set only when it differs from the last one that was accepted, which spares the
    // window system a change on every timer tick. The text is remembered after success, so a
    // failed attempt is made again at the next update.
    if (dialogTitle != m_dialogTitle &&
        SetWindowTextA(m_dialog.GetSafeHwnd(), dialogTitle.c_str())) {
        m_dialogTitle = dialogTitle;
    }
    if (ownTitle != m_ownTitle && SetWindowTextA(GetSafeHwnd(), ownTitle.c_str())) {
        m_ownTitle = ownTitle;
    }
}

// Invalidates the picture's rectangle alone, so a new frame does not cause the bars to be painted
// again. The background is not erased, since OnPaint covers the area itself and erasing first
// would flicker.
void CShowWnd::PictureChanged() {
    RECT client;
    GetClientRect(&client);
    const RECT picture = ShownRect(client);
    InvalidateRect(&picture, FALSE);
}

// OnPaint and PictureChanged both take the picture's place from here; if they worked it out
// separately, the invalidated area could differ from the painted one. Without a picture the result
// is a 4:3 area, whatever the scaling.
RECT CShowWnd::ShownRect(const RECT& client) const {
    if (m_scaling == ShowScaling::Pixels && m_picture.GetSizeImage() > 0) {
        return PixelsRect(client, m_picture.GetWidth(), m_picture.GetHeight());
    }
    if (m_picture.GetSizeImage() > 0) {
        return FitPicture(client, m_picture.GetWidth(), m_picture.GetHeight());
    }
    return PictureRect(client);
}

// Scales by the largest whole factor that fits both ways, so each source pixel becomes an equal
// square. A 640x480 picture in a 1920x1080 client area allows 3 across and 2 down, so it is shown
// at 1280x960 from 320,60.
RECT CShowWnd::PixelsRect(const RECT& client, int width, int height) {
    if (width <= 0 || height <= 0) {
        return PictureRect(client);
    }
    const int factor = std::min(Width(client) / width, Height(client) / height);
    // The factor is 0 when the picture is larger than the client area in either direction; it is
    // then shrunk to fit instead.
    if (factor < 1) {
        return FitPicture(client, width, height);
    }
    const int w = width * factor;
    const int h = height * factor;
    const int left = client.left + (Width(client) - w) / 2;
    const int top = client.top + (Height(client) - h) / 2;
    return RECT{left, top, left + w, top + h};
}

RECT CShowWnd::PictureRect(const RECT& client) {
    return FitPicture(client, 4, 3);
}

void CShowWnd::OnPaint() {
    // Constructing the paint DC also validates the update region; without it the system would keep
    // sending WM_PAINT.
    CPaintDC dc(this);
    HDC hdc = dc.GetSafeHdc();
    RECT client;
    GetClientRect(&client);
    const RECT picture = ShownRect(client);

    // The bars: above and below, left and right of the picture.
    const RECT bars[] = {
        {client.left, client.top, client.right, picture.top},
        {client.left, picture.bottom, client.right, client.bottom},
        {client.left, picture.top, picture.left, picture.bottom},
        {picture.right, picture.top, client.right, picture.bottom},
    };
    // The side bars run just from the picture's top to its bottom, so no pixel is filled twice. A
    // bar the picture leaves no room for is an empty rectangle and paints nothing.
    for (const RECT& bar : bars) {
        FillRect(hdc, &bar, m_black);
    }
    if (m_picture.GetSizeImage() > 0 && Width(picture) > 0 && Height(picture) > 0) {
        // HALFTONE averages source pixels for a smooth result, while COLORONCOLOR drops or repeats
        // them, which keeps the edges of enlarged pixels sharp.
        SetStretchBltMode(hdc, m_scaling == ShowScaling::Smooth ? HALFTONE : COLORONCOLOR);
        StretchDIBits(hdc, picture.left, picture.top, Width(picture), Height(picture), 0, 0,
                      m_picture.GetWidth(), m_picture.GetHeight(), m_picture.GetBits(),
                      m_picture.GetBitmapInfo(), DIB_RGB_COLORS, SRCCOPY);
    } else {
        FillRect(hdc, &picture, m_black);
    }
    // The overlays come last because the picture would cover them.
    PaintOverlays(hdc, client, picture);
}

// Fonts follow the picture's height and are made again only when it changes. A height of 960 gives
// a countdown font of 480 and a text font of 40; neither goes below 8, so small windows still get
// usable fonts.
void CShowWnd::MakeFonts(int pictureHeight) {
    if (pictureHeight == m_fontsForHeight) {
        return;
    }
    DeleteObject(m_countdownFont);
    DeleteObject(m_textFont);
    m_countdownFont = CreateFontA(std::max(pictureHeight / 2, 8), FW_BOLD, FALSE, nullptr);
    m_textFont = CreateFontA(std::max(pictureHeight / 24, 8), FW_NORMAL, FALSE, nullptr);
    m_fontsForHeight = pictureHeight;
}

void CShowWnd::PaintOverlays(HDC hdc, const RECT& client, const RECT& picture) {
    // Margins, gaps and frame thickness below derive from this unit, so the overlays grow with the
    // picture: 40 for a height of 960.
    const int unit = std::max(Height(picture) / 24, 8);  // the text's height
    // The fonts have to exist before any layout or drawing function below selects them.
    MakeFonts(Height(picture));

    if (m_takenShown) {
        // A green frame: the countdown took the empty scene.
        PaintEdge(hdc, picture, std::max(unit / 2, 4), m_green);
    }
    // Drawn after the green frame and along the same edge, so the snapshot's colour is the one
    // seen when both are showing.
    if (m_flashShown) {
        // A white frame around the picture: the snapshot was taken; a red one: it was not.
        PaintEdge(hdc, picture, std::max(unit / 2, 4), m_lastSnapshotSaved ? m_white : m_red);
    }

    // Where an overlay goes follows from the window and the picture.
    const std::string place = std::to_string(Width(client)) + "x" + std::to_string(Height(client)) +
                              " " + std::to_string(picture.left) + "," +
                              std::to_string(picture.top) + " " + std::to_string(Width(picture)) +
                              "x" + std::to_string(Height(picture));
    // The number is part of the key, so each step of the countdown gives a new image: "3 1920x1080
    // 320,60 1280x960" becomes "2 1920x1080 ..." one step later.
    if (m_countdown > 0) {
        PaintKept(
            hdc, m_countdownImage, std::to_string(m_countdown) + " " + place, client,
            [&](HDC window) { return CountdownBox(window, client, picture, unit); },
            [&](HDC image) { DrawCountdown(image, picture, unit); });
    }
    if (m_thresholdShown) {
        BOOL valid = FALSE;
        // Read from the box at paint time, so a value typed into the dialog while the panel is up
        // is shown at the next paint too.
        const int threshold =
            static_cast<int>(GetDlgItemInt(m_dialog.GetSafeHwnd(), IDC_THRESHOLD, &valid, TRUE));
        const std::string text = "閾値 " + (valid ? std::to_string(threshold) : std::string("?"));
        PaintKept(
            hdc, m_thresholdImage, text + " " + place, client,
            [&](HDC window) { return ThresholdPanel(window, client, picture, unit, text); },
            [&](HDC image) { DrawThreshold(image, client, picture, unit, text); });
    }
    // The list's text is fixed, so its place alone is the key, and an unchanged window reuses the
    // image however often the picture is repainted.
    if (m_helpShown) {
        PaintKept(
            hdc, m_keyListImage, place, client,
            [&](HDC window) {
                // The column sizes are not needed for placing the image, hence the two null
                // pointers.
                return KeyListPanel(window, client, picture, unit, nullptr, nullptr);
            },
            [&](HDC image) { DrawKeyList(image, client, picture, unit); });
    }
}

void CShowWnd::PaintKept(HDC hdc, KeptOverlay& kept, const std::string& key, const RECT& client,
                         const std::function<RECT(HDC)>& layout,
                         const std::function<void(HDC)>& draw) {
    // The image is reused while the key matches. Whatever changes an overlay's look therefore has
    // to be part of its key, or the old image stays on the screen.
    if (kept.key != key || !kept.image.IsCreated()) {
        // Cleared before the attempt, so that a failed Create leaves no matching key and the next
        // paint tries again. The overlay is missing from this paint.
        kept.key.clear();
        const RECT laid = layout(hdc);
        // Cut to the client area, so a panel larger than a small window does not need an image
        // larger than what can be seen.
        const RECT area = {std::max(laid.left, client.left), std::max(laid.top, client.top),
                           std::min(laid.right, client.right),
                           std::min(laid.bottom, client.bottom)};
        if (kept.image.Create(area) != 0) {
            return;
        }
        draw(kept.image.GetSafeHdc());
        kept.image.TrimToDrawn();
        kept.key = key;
        // Counts drawings, not paints: drawing a kept image again leaves it as it is.
        ++m_overlayDrawings;
    }
    kept.image.Draw(hdc);
}

// The number's box centred on the picture, with room for its shadow and its glyphs' reach.
RECT CShowWnd::CountdownBox(HDC hdc, const RECT& client, const RECT& picture, int unit) const {
    const std::string number = std::to_string(m_countdown);
    SelectObject(hdc, m_countdownFont);
    // DT_CALCRECT draws nothing and sets the rectangle to the text's size.
    RECT measure = {0, 0, Width(client), Height(client)};
    DrawTextA(hdc, number.c_str(), -1, &measure, DT_SINGLELINE | DT_CALCRECT);
    // The first part is the shadow's offset, the same expression as in DrawCountdown, and the
    // second is one unit of spare room for glyphs: 6 + 40 = 46 for a unit of 40. Changing the
    // offset in one place alone could cut the shadow off.
    const int margin = std::max(unit / 6, 2) + unit;
    const int left = picture.left + (Width(picture) - Width(measure)) / 2;
    const int top = picture.top + (Height(picture) - Height(measure)) / 2;
    return RECT{left - margin, top - margin, left + Width(measure) + margin,
                top + Height(measure) + margin};
}

// Draws the number twice, a black copy moved right and down and then the white one over it, so
// that it stays readable on a bright picture. The shadow has to come first.
void CShowWnd::DrawCountdown(HDC hdc, const RECT& picture, int unit) const {
    const std::string number = std::to_string(m_countdown);
    SetBkMode(hdc, TRANSPARENT);
    SelectObject(hdc, m_countdownFont);
    const int shadow = std::max(unit / 6, 2);
    RECT shadowRect = {picture.left + shadow, picture.top + shadow, picture.right + shadow,
                       picture.bottom + shadow};
    SetTextColor(hdc, RGB(0, 0, 0));
    DrawTextA(hdc, number.c_str(), -1, &shadowRect, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    RECT area = picture;
    SetTextColor(hdc, RGB(255, 255, 255));
    DrawTextA(hdc, number.c_str(), -1, &area, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
}

RECT CShowWnd::ThresholdPanel(HDC hdc, const RECT& client, const RECT& picture, int unit,
                              const std::string& text) const {
    SelectObject(hdc, m_textFont);
    RECT measure = {0, 0, Width(client), Height(client)};
    DrawTextA(hdc, text.c_str(), -1, &measure, DT_SINGLELINE | DT_NOPREFIX | DT_CALCRECT);
    const int pad = unit / 2;
    // The panel sits in the picture's bottom right corner, one pad from its edges, with one pad
    // around the text. With a pad of 20 and text 200 wide it runs from right - 260 to right - 20,
    // so it is 240 wide.
    return RECT{picture.right - Width(measure) - 3 * pad,
                picture.bottom - Height(measure) - 3 * pad, picture.right - pad,
                picture.bottom - pad};
}

void CShowWnd::DrawThreshold(HDC hdc, const RECT& client, const RECT& picture, int unit,
                             const std::string& text) const {
    // The same function placed the image in PaintKept, so the panel falls inside it. The call also
    // selects the text font into this DC, which the DrawTextA below depends on.
    const RECT panel = ThresholdPanel(hdc, client, picture, unit, text);
    SetBkMode(hdc, TRANSPARENT);
    SetTextColor(hdc, RGB(255, 255, 255));
    FillRect(hdc, &panel, m_panel);
    RECT area = panel;
    DrawTextA(hdc, text.c_str(), -1, &area, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
}

// The key list's panel; keys and actions (when given) get the two columns' measured sizes.
RECT CShowWnd::KeyListPanel(HDC hdc, const RECT& client, const RECT& picture, int unit, RECT* keys,
                            RECT* actions) const {
    SelectObject(hdc, m_textFont);
    // Both columns are measured from the full client size, each on its own, because their widths
    // differ.
    RECT keyBox = {0, 0, Width(client), Height(client)};
    RECT actionBox = keyBox;
    DrawTextA(hdc, HELP_KEYS, -1, &keyBox, DT_NOPREFIX | DT_CALCRECT);
    DrawTextA(hdc, HELP_ACTIONS, -1, &actionBox, DT_NOPREFIX | DT_CALCRECT);
    const int gap = unit;
    const int width = Width(keyBox) + gap + Width(actionBox);
    const int height = std::max(Height(keyBox), Height(actionBox));
    const int left = picture.left + (Width(picture) - width) / 2;
    const int top = picture.top + (Height(picture) - height) / 2;
    if (keys) {
        *keys = keyBox;
    }
    if (actions) {
        *actions = actionBox;
    }
    // One gap surrounds the text and another separates the columns: with a unit of 40 and columns
    // of 200 and 500, the text takes 740 and the panel 820.
    return RECT{left - gap, top - gap, left + width + gap, top + height + gap};
}

void CShowWnd::DrawKeyList(HDC hdc, const RECT& client, const RECT& picture, int unit) const {
    RECT keys;
    RECT actions;
    // Gives the column widths used below and, as a side effect, selects the text font into this
    // DC.
    const RECT panel = KeyListPanel(hdc, client, picture, unit, &keys, &actions);
    SetBkMode(hdc, TRANSPARENT);
    SetTextColor(hdc, RGB(255, 255, 255));
    FillRect(hdc, &panel, m_panel);
    const int gap = unit;
    // Takes the outer gap off again, so the text starts where KeyListPanel measured it.
    const int left = panel.left + gap;
    const int top = panel.top + gap;
    const int height = Height(panel) - 2 * gap;
    RECT keyArea = {left, top, left + Width(keys), top + height};
    DrawTextA(hdc, HELP_KEYS, -1, &keyArea, DT_NOPREFIX);
    RECT actionArea = {left + Width(keys) + gap, top, panel.right - gap, top + height};
    DrawTextA(hdc, HELP_ACTIONS, -1, &actionArea, DT_NOPREFIX);
}

// The frame lies inside the picture's rectangle. The left and right sides leave out the top and
// bottom strips, so the corners are filled once.
void CShowWnd::PaintEdge(HDC hdc, const RECT& picture, int thickness, HBRUSH brush) {
    const int t = thickness;
    const RECT frame[] = {
        {picture.left, picture.top, picture.right, picture.top + t},
        {picture.left, picture.bottom - t, picture.right, picture.bottom},
        {picture.left, picture.top + t, picture.left + t, picture.bottom - t},
        {picture.right - t, picture.top + t, picture.right, picture.bottom - t},
    };
    for (const RECT& side : frame) {
        FillRect(hdc, &side, brush);
    }
}

void CShowWnd::OnKeyDown(UINT nChar, UINT /*nRepCnt*/, UINT /*nFlags*/) {
    // GetKeyState sets the high bit while a key is down, which makes the result negative.
    const bool control = GetKeyState(VK_CONTROL) < 0;
    if (control) {
        if (nChar == 'Q') {
            ClickDialogButton(IDCANCEL);  // 終: the dialog ends the program
        }
        // Other keys held with Ctrl end here, so Ctrl+C does not start a countdown.
        return;
    }
    switch (nChar) {
        case VK_SPACE: {
            CWnd* run = m_dialog.GetDlgItem(IDC_RUN);
            // A disabled run button is taken to mean that the dialog is running, so the same key
            // then presses stop.
            ClickDialogButton(run && IsWindowEnabled(run->GetSafeHwnd()) ? IDC_RUN : IDC_STOP);
            break;
        }
        case 'B':
            ClickDialogButton(IDC_GET_BACKGROUND);
            break;
        case 'C':
            if (m_countdown > 0) {
                CancelCountdown();
            } else {
                StartCountdown();
            }
            break;
        case 'S':
            ClickDialogButton(IDC_SNAPSHOT);  // the dialog tells SnapshotResult how it went
            // The frame appears whether or not m_overlays is set, unlike the threshold panel.
            ShowOverlay(m_flashShown, TIMER_FLASH, SNAPSHOT_FLASH_MS);
            break;
        case '1':
            ClickDialogButton(IDC_MODE_BLUE);
            break;
        case '2':
            ClickDialogButton(IDC_MODE_GREEN);
            break;
        case '3':
            ClickDialogButton(IDC_MODE_TRANSLUCENT);
            break;
        case 'M':
            m_dialog.SendMessage(WM_COMMAND, MAKEWPARAM(CCaptureDlg::ID_TOGGLE_MASK_VIEW, 0), 0);
            break;
        case VK_UP:
            StepThreshold(THRESHOLD_STEP);
            break;
        case VK_DOWN:
            StepThreshold(-THRESHOLD_STEP);
            break;
        case VK_PRIOR:
            StepThreshold(THRESHOLD_PAGE);
            break;
        case VK_NEXT:
            StepThreshold(-THRESHOLD_PAGE);
            break;
        case 'X':
            m_dialog.SendMessage(WM_COMMAND, ID_TOGGLE_MIRROR);
            break;
        case 'F':
        case VK_F11:
            ToggleFullScreen();
            break;
        case VK_ESCAPE:
            // During a countdown Esc cancels just that; leaving full screen takes a second press.
            if (m_countdown > 0) {
                CancelCountdown();
            } else {
                LeaveFullScreen();
            }
            break;
        case 'H':
        case VK_F1:
            // Without this the timer set in Open could hide a list the user has just asked for. A
            // list shown by key stays until the key is pressed again.
            KillTimer(TIMER_HELP);
            m_helpShown = !m_helpShown;
            InvalidateRect(nullptr, FALSE);
            break;
        default:
            break;
    }
    // Shows the effect of the key at once instead of at the next title tick.
    UpdateTitles();
}

// Cases that change something drawn break out to the repaint at the end; those that touch titles
// or activation return, which spares a full repaint.
void CShowWnd::OnTimer(UINT_PTR nIDEvent) {
    switch (nIDEvent) {
        case TIMER_COUNTDOWN:
            // Counting from 3, the ticks show 2, then 1, and the third takes the background.
            --m_countdown;
            if (m_countdown <= 0) {
                m_countdown = 0;
                // Stopped before the click, so that no further tick can arrive while the dialog
                // handles it.
                KillTimer(TIMER_COUNTDOWN);
                ClickDialogButton(IDC_GET_BACKGROUND);
                ShowOverlay(m_takenShown, TIMER_TAKEN, TAKEN_CUE_MS);
            }
            break;
        case TIMER_TAKEN:
            KillTimer(nIDEvent);
            m_takenShown = false;
            break;
        case TIMER_TITLES:
            UpdateTitles();
            return;
        case TIMER_SNAPSHOT_TITLE:
            KillTimer(nIDEvent);
            m_lastSnapshot.clear();
            UpdateTitles();
            return;
        case TIMER_HELP:
            KillTimer(nIDEvent);
            m_helpShown = false;
            break;
        case TIMER_THRESHOLD:
            KillTimer(nIDEvent);
            m_thresholdShown = false;
            break;
        case TIMER_FLASH:
            KillTimer(nIDEvent);
            m_flashShown = false;
            break;
        case TIMER_ACTIVATE:
            KillTimer(nIDEvent);
            SetForegroundWindow();
            return;
        default:
            return;
    }
    InvalidateRect(nullptr, FALSE);
}

// The screen asked for is found again by its name (and, among screens of one name, by its
// place); when it is back and the window is elsewhere, the window goes back to it.
void CShowWnd::OnDisplayChange() {
    const std::vector<ShowScreen> screens = ListShowScreens();
    const ShowScreen* target = nullptr;
    for (const ShowScreen& screen : screens) {
        // The first screen of the name is taken, and a later one replaces it only if it lies
        // exactly where the window's screen was. Among equal names the old place thus wins, and a
        // screen that has moved is still found by name.
        if (screen.name == m_screenName && (!target || SameRect(screen.rect, m_screenRect))) {
            target = &screen;
        }
    }
    if (!target) {
        InvalidateRect(nullptr, FALSE);
        return;  // gone: the window stays where the platform left it
    }
    // Updated only when the screen is found, so that the old place is still known when a missing
    // screen comes back.
    m_screenRect = target->rect;
    if (IsFullScreen()) {
        RECT window;
        GetWindowRect(&window);
        // DEFAULTTONULL gives null for a window outside every monitor, which then counts as being
        // elsewhere. A changed resolution on the same monitor shows in the second test.
        if (MonitorFromWindow(GetSafeHwnd(), MONITOR_DEFAULTTONULL) != target->monitor ||
            !SameRect(window, target->rect)) {
            SetFullScreen(target->monitor);
        }
    } else if (MonitorFromWindow(GetSafeHwnd(), MONITOR_DEFAULTTONULL) != target->monitor) {
        // A framed window still on its screen is left alone, which keeps the place and size the
        // user gave it.
        SetWindowed(WindowedRect(target->rect, m_picture));
    }
    InvalidateRect(nullptr, FALSE);
}

// The close box and Alt+F4 hide the window: the show asked for stays, and the dialog's
// system menu shows it again.
void CShowWnd::OnClose() {
    ShowWindow(SW_HIDE);
}

// SendMessage returns after the dialog has handled the click, so callers can rely on its effects
// in the next statement. An id without a button is ignored.
void CShowWnd::ClickDialogButton(int id) {
    if (CWnd* button = m_dialog.GetDlgItem(id)) {
        button->SendMessage(BM_CLICK);
    }
}

// The box's text is what the threshold is: the new value goes into the box, and the
// dialog's own handling of the change applies it.
void CShowWnd::StepThreshold(int delta) {
    BOOL valid = FALSE;
    const int current =
        static_cast<int>(GetDlgItemInt(m_dialog.GetSafeHwnd(), IDC_THRESHOLD, &valid, TRUE));
    if (!valid) {
        return;
    }
    // A step past an end stops there: 9800 + 500 gives 10000, and 30 - 50 gives 0.
    const int next = std::clamp(current + delta, MIN_THRESHOLD, MAX_THRESHOLD);
    SetDlgItemInt(m_dialog.GetSafeHwnd(), IDC_THRESHOLD, static_cast<UINT>(next), TRUE);
    if (m_overlays) {
        ShowOverlay(m_thresholdShown, TIMER_THRESHOLD, THRESHOLD_SHOWN_MS);
    }
}

// The first number is set at once and lasts a full step, so counting from 3 takes three steps
// until the background is taken.
void CShowWnd::StartCountdown() {
    m_countdown = COUNTDOWN_FROM;
    SetTimer(TIMER_COUNTDOWN, COUNTDOWN_STEP_MS, nullptr);
    InvalidateRect(nullptr, FALSE);
}

void CShowWnd::CancelCountdown() {
    m_countdown = 0;
    KillTimer(TIMER_COUNTDOWN);
    InvalidateRect(nullptr, FALSE);
}

// Setting a timer that is already running restarts it, so with repeated key presses the overlay
// stays until ms after the last one. The flag and the timer have to be a pair that OnTimer clears
// together, or the overlay would not go away.
void CShowWnd::ShowOverlay(bool& shown, UINT_PTR timerId, UINT ms) {
    shown = true;
    SetTimer(timerId, ms, nullptr);
    InvalidateRect(nullptr, FALSE);
}

void CShowWnd::ToggleFullScreen() {
    if (IsFullScreen()) {
        LeaveFullScreen();
        return;
    }
    // Uses the monitor the window is on now, which may differ from the one it was opened on if the
    // user has moved it.
    SetFullScreen(MonitorFromWindow(GetSafeHwnd(), MONITOR_DEFAULTTONEAREST));
    SetForegroundWindow();
}

void CShowWnd::LeaveFullScreen() {
    if (!IsFullScreen()) {
        return;
    }
    HMONITOR monitor = MonitorFromWindow(GetSafeHwnd(), MONITOR_DEFAULTTONEAREST);
    MONITORINFOEXA info{};
    info.cbSize = sizeof info;
    // A fallback for when the monitor cannot be queried. Otherwise the work area is used, which
    // leaves out taskbars and docked panels, so the framed window is sized and centred in the free
    // space.
    RECT screen = m_screenRect;
    if (GetMonitorInfoA(monitor, &info)) {
        screen = info.rcWork;
    }
    SetWindowed(WindowedRect(screen, m_picture));
    SetForegroundWindow();
}
