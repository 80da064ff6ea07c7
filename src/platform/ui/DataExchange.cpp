// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/ui/DataExchange.h"

#include <algorithm>
#include <cassert>
#include <climits>
#include <cstdint>
#include <string>

#include "platform/ui/DialogWindow.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/WinApp.h"
#include "platform/ui/Wnd.h"

namespace {

// How many characters of a box the save direction reads.
constexpr int READ_CHARACTERS = 31;

const char* const NOT_AN_INTEGER = "整数を入力してください。";
const char* const INTEGER_OUT_OF_RANGE = "%1 から %2 までの整数を入力してください。";

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// The first count characters (code points) of UTF-8 text.
std::string FirstCharacters(const char* utf8, int count) {
    std::string out;
    for (const char* p = utf8; *p; ++p) {
        const bool startsCharacter = (static_cast<unsigned char>(*p) & 0xC0) != 0x80;
        if (startsCharacter && count-- == 0) {
            // Stops at the lead byte of the character after the last wanted one, so no character
            // is split: with count 1, "あb" gives the three bytes of "あ".
            break;
        }
        out.push_back(*p);
    }
    return out;
}

void ShowValidationMessage(CDataExchange* pDX, const std::string& text) {
    MessageBoxA(pDX->m_pDlgWnd ? pDX->m_pDlgWnd->m_hWnd : nullptr, text.c_str(), AfxGetAppName(),
                MB_OK | MB_ICONEXCLAMATION);
}

}  // namespace

// Accepts blanks, an optional sign, digits and blanks again; value is written only on success.
// Null counts as empty text and fails.
bool AfxParseDecimalInt(const char* utf8Text, int& value) {
    const std::string text = FirstCharacters(utf8Text ? utf8Text : "", READ_CHARACTERS);
    size_t i = 0;
    while (i < text.size() && IsBlank(text[i])) {
        ++i;
    }
    bool negative = false;
    bool signed_ = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        signed_ = true;
        ++i;
    }
    // Accumulate the magnitude, saturating just past the 32-bit range (31 characters hold at
    // most 31 digits, far beyond it).
    constexpr std::int64_t SATURATED = std::int64_t{INT_MAX} + 2;
    std::int64_t magnitude = 0;
    size_t digits = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        // The cap, 2147483649, lies beyond both ends of int, so the clamp below still sees the
        // overflow: 3000000000 becomes 2147483647, and -3000000000 becomes -2147483648. Capping at
        // each digit also keeps the product far inside 64 bits.
        magnitude = std::min(magnitude * 10 + (text[i] - '0'), SATURATED);
        ++digits;
        ++i;
    }
    while (i < text.size() && IsBlank(text[i])) {
        ++i;
    }
    // Anything left after the trailing blanks fails, as in "12 3". A signed zero such as "-0"
    // fails too, while "0" passes.
    if (digits == 0 || i != text.size() || (signed_ && magnitude == 0)) {
        return false;
    }
    const std::int64_t result = negative ? -magnitude : magnitude;
    value = static_cast<int>(std::clamp<std::int64_t>(result, INT_MIN, INT_MAX));
    return true;
}

CDataExchange::CDataExchange(CWnd* dlgWnd, BOOL saveAndValidate)
    : m_bSaveAndValidate(saveAndValidate), m_pDlgWnd(dlgWnd) {}

HWND CDataExchange::PrepareCtrl(int id) {
    HWND control = AfxFindControl(m_pDlgWnd ? m_pDlgWnd->m_hWnd : nullptr, id);
    assert(control && "the dialog has no control with this id");
    // Remembered so that Fail can put the focus on the control exchanged last.
    m_hWndLastControl = control;
    m_bEditLastControl = false;
    return control;
}

HWND CDataExchange::PrepareEditCtrl(int id) {
    HWND control = PrepareCtrl(id);
    // Set after PrepareCtrl, which clears it.
    m_bEditLastControl = true;
    return control;
}

// Never returns: the exception leaves the whole exchange, so the callers need no return after it.
// They show their message first.
void CDataExchange::Fail() {
    AfxFocusControl(m_hWndLastControl, m_bEditLastControl);
    throw CUserException();
}

void DDX_Control(CDataExchange* pDX, int id, CWnd& control) {
    if (control.m_hWnd) {
        return;  // bound by an earlier exchange
    }
    HWND window = pDX->PrepareCtrl(id);
    if (!window) {
        return;
    }
    // Only the window's own wrapper object may be replaced; a second control object for the same
    // window trips the assertion.
    assert((!window->wnd || window->wnd == window->ownWnd.get()) &&
           "the control is bound to another object");
    window->wnd = &control;
    control.m_hWnd = window;
}

void DDX_Text(CDataExchange* pDX, int id, int& value) {
    HWND window = pDX->PrepareEditCtrl(id);
    if (!window) {
        return;
    }
    if (!pDX->m_bSaveAndValidate) {
        const std::string text = std::to_string(value);
        // Text that already matches is not written again, so an unchanged value leaves the box
        // alone.
        if (AfxGetWindowText(window) != text) {
            AfxSetWindowText(window, text);
        }
        return;
    }
    // Parsed into a local, and Fail throws, so value keeps its old number when the text is
    // refused.
    int read = 0;
    if (!AfxParseDecimalInt(AfxGetWindowText(window).c_str(), read)) {
        ShowValidationMessage(pDX, NOT_AN_INTEGER);
        pDX->Fail();
    }
    value = read;
}

// Checks in the save direction only, both limits included. Call it right after the DDX_Text of the
// same control: Fail focuses whichever control was prepared last. The number DDX_Text stored is
// not taken back.
void DDV_MinMaxInt(CDataExchange* pDX, int value, int minVal, int maxVal) {
    if (!pDX->m_bSaveAndValidate || (minVal <= value && value <= maxVal)) {
        return;
    }
    std::string text = INTEGER_OUT_OF_RANGE;
    // The inserted number holds only digits and perhaps a minus, so it cannot disturb the search
    // for %2.
    text.replace(text.find("%1"), 2, std::to_string(minVal));
    text.replace(text.find("%2"), 2, std::to_string(maxVal));
    ShowValidationMessage(pDX, text);
    pDX->Fail();
}
