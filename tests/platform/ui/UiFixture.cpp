// SPDX-License-Identifier: GPL-2.0-or-later
#include "UiFixture.h"

#include <iterator>
#include <memory>

namespace {

// Builds, in memory, the resources the dialog tests run on, and the harness that drives a dialog
// from a script. TestResources gives the framework one table of two dialog templates, a string and
// an icon whose bytes are assembled here, so no resource file is needed. SetUp installs that table
// and a responder that records message boxes; TearDown puts the earlier responder back. RunModal
// posts the script before it enters the modal loop, because DoModal does not return until the
// dialog has ended. The message map at the end routes the controls' notifications to the recording
// handlers of ScriptedDlg.
constexpr DWORD CHILD = WS_CHILD | WS_VISIBLE;

// 151 x 97 dialog units: odd sizes, so that rounding shows.
const DialogItemTemplate TEST_ITEMS[] = {
    {CHILD | BS_PUSHBUTTON | WS_TABSTOP, 0, 0, 2, 80, 30, 14, IDC_FIRST, "button", "First", 0},
    {CHILD | BS_PUSHBUTTON | WS_TABSTOP, 0, 0, 34, 80, 30, 14, IDC_SECOND, "button", "Second", 0},
    {CHILD | BS_PUSHBUTTON | WS_TABSTOP, 0, 0, 66, 80, 30, 14, IDCANCEL, "button", "終", 0},
    {CHILD | SS_LEFT | WS_GROUP, 0, 0, 2, 72, 15, 8, -1, "static", "閾値", 0},
    {CHILD | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, 0, 0, 19, 70, 21, 11, IDC_EDIT, "edit", "",
     0},
    {CHILD | BS_AUTORADIOBUTTON, 0, 0, 44, 71, 20, 8, IDC_RADIO_A, "button", "A", 0},
    {CHILD | BS_AUTORADIOBUTTON, 0, 0, 66, 71, 20, 8, IDC_RADIO_B, "button", "B", 0},
    {CHILD | BS_AUTORADIOBUTTON, 0, 0, 88, 71, 20, 8, IDC_RADIO_C, "button", "C", 0},
    {CHILD | BS_AUTORADIOBUTTON | WS_GROUP, 0, 0, 110, 71, 20, 8, IDC_RADIO_D, "button", "D", 0},
    {CHILD | BS_AUTORADIOBUTTON, 0, 0, 130, 71, 20, 8, IDC_RADIO_E, "button", "E", 0},
    {CHILD | SS_BLACKFRAME, 0, 0, 0, 0, 151, 67, IDC_FRAME, "static", "", 0},
    {CHILD | SS_ICON, 0, 0, 120, 80, 20, 20, -1, "static", "", IDI_TEST},
};

// The item count comes from the array, so a control added to TEST_ITEMS needs no change here.
const DialogTemplate TEST_DIALOG = {IDD_TEST,
                                    true,
                                    WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT,
                                    0,
                                    0,
                                    0,
                                    151,
                                    97,
                                    nullptr,
                                    nullptr,
                                    "Test dialog",
                                    9,
                                    0,
                                    0,
                                    1,
                                    "ＭＳ Ｐゴシック",
                                    TEST_ITEMS,
                                    static_cast<int>(std::size(TEST_ITEMS))};

const DialogItemTemplate PLAIN_ITEMS[] = {
    {CHILD | BS_DEFPUSHBUTTON | WS_TABSTOP, 0, 0, 10, 10, 40, 14, IDOK, "button", "OK", 0},
};

const DialogTemplate PLAIN_DIALOG = {IDD_PLAIN,
                                     false,
                                     WS_POPUP | WS_CAPTION | DS_MODALFRAME | DS_SETFONT,
                                     0,
                                     3,
                                     5,
                                     61,
                                     33,
                                     nullptr,
                                     nullptr,
                                     "Plain",
                                     9,
                                     0,
                                     0,
                                     1,
                                     "ＭＳ Ｐゴシック",
                                     PLAIN_ITEMS,
                                     static_cast<int>(std::size(PLAIN_ITEMS))};

// TestResources passes the length of this array, and that of STRINGS, as plain numbers: an entry
// added here needs its count raised there.
const DialogTemplate* const DIALOGS[] = {&TEST_DIALOG, &PLAIN_DIALOG};

const StringResource STRINGS[] = {{IDS_TEST, "Test & string"}};

// Low byte first, as icon files want it; bits above the sixteenth are cut off by the casts.
void PutU16(std::vector<unsigned char>& out, unsigned value) {
    out.push_back(static_cast<unsigned char>(value));
    out.push_back(static_cast<unsigned char>(value >> 8));
}

// The low half goes first, so 40 becomes 28 00 00 00 in hex.
void PutU32(std::vector<unsigned char>& out, unsigned value) {
    PutU16(out, value & 0xFFFF);
    PutU16(out, value >> 16);
}

// One 4-bit icon image: BITMAPINFOHEADER (height doubled), the standard 16 colours, the
// colour rows and the mask rows, both bottom-up. colourAt and transparentAt take upright
// coordinates.
std::vector<unsigned char> IconImage(int side, const std::function<int(int, int)>& colourAt,
                                     const std::function<bool(int, int)>& transparentAt) {
    // Written as 0xRRGGBB. The test icon uses index 9 (red), 10 (lime) and 12 (blue).
    static const unsigned PALETTE[16] = {0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080,
                                         0x008080, 0xC0C0C0, 0x808080, 0xFF0000, 0x00FF00, 0xFFFF00,
                                         0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};
    std::vector<unsigned char> out;
    PutU32(out, 40);
    PutU32(out, side);
    PutU32(out, side * 2);
    PutU16(out, 1);
    PutU16(out, 4);
    // The six header fields left, all zero: with no colour count given, a 4-bit image has the full
    // 16 palette entries that follow. They bring the header to its 40 bytes.
    for (int i = 0; i < 6; ++i) {
        PutU32(out, 0);
    }
    for (unsigned rgb : PALETTE) {
        out.push_back(static_cast<unsigned char>(rgb));        // blue
        out.push_back(static_cast<unsigned char>(rgb >> 8));   // green
        out.push_back(static_cast<unsigned char>(rgb >> 16));  // red
        out.push_back(0);
    }
    // Rows are padded to whole 32-bit words, so the division must come before the multiplication:
    // 32 pixels take 159 / 32 * 4 = 16 bytes, 16 pixels take 95 / 32 * 4 = 8.
    const int colourStride = (side * 4 + 31) / 32 * 4;
    for (int row = side - 1; row >= 0; --row) {
        std::vector<unsigned char> line(colourStride, 0);
        for (int x = 0; x < side; ++x) {
            // Two pixels share a byte, the left one in the high half: two red pixels side by side
            // give 0x99. The OR relies on the line starting as zeros.
            line[x / 2] |= static_cast<unsigned char>(colourAt(x, row) << (x % 2 ? 0 : 4));
        }
        out.insert(out.end(), line.begin(), line.end());
    }
    // One bit a pixel, padded the same way: both 32 and 16 pixels give 4 bytes, the last two of
    // them unused at 16.
    const int maskStride = (side + 31) / 32 * 4;
    for (int row = side - 1; row >= 0; --row) {
        std::vector<unsigned char> line(maskStride, 0);
        for (int x = 0; x < side; ++x) {
            if (transparentAt(x, row)) {
                // The leftmost pixel is the top bit, and a set bit means transparent: x = 31 sets
                // 0x01 in byte 3.
                line[x / 8] |= static_cast<unsigned char>(0x80 >> (x % 8));
            }
        }
        out.insert(out.end(), line.begin(), line.end());
    }
    return out;
}

// Joins both images into one icon file: a 6-byte header, a 16-byte entry for each image, then the
// images in the order of their entries.
std::vector<unsigned char> MakeTestIcon() {
    // 32x32: blue, a red 2x2 top-left corner, the bottom-right pixel transparent.
    const auto big = IconImage(
        32, [](int x, int y) { return x < 2 && y < 2 ? 9 : 12; },
        [](int x, int y) { return x == 31 && y == 31; });
    // 16x16: lime, the top-left pixel transparent.
    const auto small = IconImage(
        16, [](int, int) { return 10; }, [](int x, int y) { return x == 0 && y == 0; });
    std::vector<unsigned char> out;
    PutU16(out, 0);
    PutU16(out, 1);
    PutU16(out, 2);
    // The first image starts behind the header and two entries, at 38. The 32x32 one takes 40 + 64
    // + 512 + 128 = 744 bytes, so the second starts at 782.
    unsigned offset = 6 + 2 * 16;
    for (const auto* image : {&big, &small}) {
        const int side = image == &big ? 32 : 16;
        out.push_back(static_cast<unsigned char>(side));
        out.push_back(static_cast<unsigned char>(side));
        out.push_back(16);
        out.push_back(0);
        PutU16(out, 1);
        PutU16(out, 4);
        PutU32(out, static_cast<unsigned>(image->size()));
        PutU32(out, offset);
        offset += static_cast<unsigned>(image->size());
    }
    // Must keep the order of the loop above, since the offsets were added up in it.
    out.insert(out.end(), big.begin(), big.end());
    out.insert(out.end(), small.begin(), small.end());
    return out;
}

}  // namespace

// Built on the first call and kept until the program ends; the resource table holds a bare pointer
// into these bytes.
const std::vector<unsigned char>& TestIconBytes() {
    static const std::vector<unsigned char> bytes = MakeTestIcon();
    return bytes;
}

const CResourceTable& TestResources() {
    static const IconResource icons[] = {
        {IDI_TEST, TestIconBytes().data(), TestIconBytes().size()}};
    // Static like the icon list it points to, so the address given to the framework in SetUp stays
    // valid between tests.
    static const CResourceTable table = {0x0411, DIALOGS, 2, STRINGS, 1, icons, 1, nullptr};
    return table;
}

void UiTest::SetUpTestSuite() {
    UiTestStartApplication();
}

void UiTest::SetUp() {
    AfxSetResourceTable(&TestResources());
    // The responder captures this fixture, so it must not stay installed after the test: TearDown
    // replaces it. It answers IDOK whatever buttons the box asked for.
    m_previousResponder = SetMessageBoxResponder([this](const MessageBoxRequest& request) {
        m_boxes.push_back({request.owner, request.text, request.caption, request.type});
        return IDOK;
    });
}

void UiTest::TearDown() {
    SetMessageBoxResponder(m_previousResponder);
}

INT_PTR UiTest::RunModal(CDialog& dialog, std::function<void()> script) {
    // Shared with the watchdog below, which can still be waiting when this function has returned
    // and the dialog is gone. It tests the flag first and so never touches a dead dialog.
    auto running = std::make_shared<bool>(true);
    UiTestPost([script = std::move(script)] { script(); });
    UiTestPost(
        [&dialog, running] {
            if (*running && UiTestActiveModal() == &dialog) {
                ADD_FAILURE() << "the script left the dialog open";
                dialog.EndDialog(-2);
            }
        },
        20000);
    const INT_PTR result = dialog.DoModal();
    *running = false;
    return result;
}

// OnOK and OnCancel need no entry, being virtual overrides. Of the radio buttons only B is mapped,
// so a click on another one adds nothing to m_calls.
BEGIN_MESSAGE_MAP(ScriptedDlg, CDialog)
ON_WM_PAINT()
ON_WM_TIMER()
ON_WM_SYSCOMMAND()
ON_BN_CLICKED(IDC_FIRST, &ScriptedDlg::OnFirst)
ON_BN_CLICKED(IDC_SECOND, &ScriptedDlg::OnSecond)
ON_EN_CHANGE(IDC_EDIT, &ScriptedDlg::OnEditChange)
ON_BN_CLICKED(IDC_RADIO_B, &ScriptedDlg::OnRadioB)
END_MESSAGE_MAP()
